/*
 * Moves whole local files in and out of memory, as UTF-8 text or as raw bytes. Both writers make
 * the missing parent folders first and then hand the full content to one platform call, and both
 * readers load the file completely before looking at it.
 */
#include "platform/local_fs.hpp"
#include "platform/utf8.hpp"
#include "sftp/local/local.hpp"
#include "sftp/shared/frame.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp::local {

Result<TextFileContent> read_local_text_file(const std::string& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    // Tested on the whole content, so one invalid byte refuses the file rather than returning part
    // of it.
    if (!platform::is_valid_utf8(*bytes)) return std::unexpected(std::string(kNotUtf8Text));
    return TextFileContent{path, std::move(*bytes)};
}

Status write_local_text_file(const std::string& path, std::string_view content) {
    if (auto p = ensure_parent_directory(path); !p) return p;
    return platform::write_whole_file(path, content);
}

Status upload_local_file(const std::string& directory, const std::string& file_name,
                         const std::vector<std::uint8_t>& data) {
    std::string target = join_path(directory, file_name);
    if (auto p = ensure_parent_directory(target); !p) return p;
    return platform::write_whole_file(
        target, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Result<FileDownload> download_local_file(const std::string& path) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    // The bytes are copied into a second buffer while the first is still held, so a large file
    // needs about twice its size; running out here becomes an ordinary error.
    try {
        return FileDownload{download_name(path),
                            std::vector<std::uint8_t>(bytes->begin(), bytes->end())};
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(kOutOfMemory));
    }
}

}  // namespace vorla::sftp::local
