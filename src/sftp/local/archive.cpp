#include "platform/tool_process.hpp"
#include "sftp/local/local.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp::local {

EntryParts split_entry_path(std::string_view path) {
    auto parent = parent_directory(path);
    std::string name = last_component(path).value_or("");
    if (!parent) return {"/", name};
    if (parent->empty()) return {".", name};
    return {*parent, name};
}

namespace {

// A relative name that cannot start with "-" (an option) nor hold a "host:" prefix (tar's
// remote archives).
std::string in_working_directory(std::string_view name) { return "./" + std::string(name); }

}  // namespace

std::vector<std::string> compress_command(std::string_view name) {
    return {"tar", "-czf", in_working_directory(std::string(name) + ".tar.gz"), "--",
            std::string(name)};
}

std::vector<std::string> extract_command(std::string_view name) {
    if (name.size() >= 4 && name.ends_with(".zip"))
        return {"unzip", in_working_directory(unzip_literal_name(name))};
    return {"tar", "-xzf", in_working_directory(name)};
}

namespace {

Status run(const std::vector<std::string>& argv, const std::string& cwd, std::string_view failed) {
    auto code = platform::run_tool(argv, cwd);
    if (!code) return std::unexpected(code.error());
    if (*code != 0) return std::unexpected(std::string(failed));
    return {};
}

}  // namespace

Status compress_local_entry(const std::string& path) {
    auto parts = split_entry_path(path);
    return run(compress_command(parts.name), parts.parent, kFailedToCompress);
}

Status extract_local_entry(const std::string& path) {
    auto parts = split_entry_path(path);
    return run(extract_command(parts.name), parts.parent, kFailedToExtract);
}

}  // namespace vorla::sftp::local
