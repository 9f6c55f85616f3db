// Names that are not UTF-8 text reach the page with U+FFFD in place of their odd bytes, so a
// row's path can equal another entry's real name. Such a path is refused rather than let it
// act on the wrong entry.
#include "platform/utf8.hpp"
#include "sftp/remote/remote.hpp"
#include "sftp/remote/remote_paths.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp {

Status refuse_unclear_name(SftpChannel& channel, const std::string& path) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    auto name = last_component(path);
    if (!name || name->find(kReplacement) == std::string::npos) return {};
    auto parent = remote_parent(path);
    auto items = channel.read_directory(parent ? *parent : ".");
    if (!items) return {};  // the command's own request reports what is wrong
    for (const auto& item : *items)
        if (!platform::is_valid_utf8(item.name) && lossy_utf8(item.name) == *name)
            return std::unexpected("'" + *name + "' stands for more than one entry in " +
                                   (parent ? *parent : std::string(".")) +
                                   ": a name there is not UTF-8 text and reads the same; "
                                   "rename it on the server first");
    return {};
}

}  // namespace vorla::sftp
