// Whole files: text read and write, in-memory download and upload.
#include "platform/utf8.hpp"
#include "sftp/remote/remote.hpp"
#include "sftp/remote/remote_paths.hpp"
#include "sftp/shared/frame.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp {

namespace {

// Takes a pooled connection, runs `work` on it, gives it back after a success and closes it
// after any failure.
template <class T, class Work>
Result<T> on_pooled_connection(const PooledAccess& access, Work work) {
    auto connection =
        take_auxiliary_connection(*access.app, *access.pool, access.session_id, access.config);
    if (!connection) return std::unexpected(connection.error());
    Result<T> result = work(connection->ssh_session);
    if (result)
        return_auxiliary_connection(*access.pool, *access.sessions, access.session_id,
                                    std::move(*connection));
    else
        close_auxiliary_connection(*connection);
    return result;
}

Result<std::vector<std::uint8_t>> read_whole_remote_file(const ssh::SshSessionHandle& session,
                                                         const std::string& path) {
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    auto file = (*channel)->open_file(path, kReadFlags, kFileMode);
    if (!file) return std::unexpected(file.error());
    return file->read_to_end();
}

Status write_whole_remote_file(SftpChannel& channel, const std::string& path, const char* data,
                               std::size_t size) {
    auto file = channel.open_file(path, kWriteFlags, kFileMode);
    if (!file) return std::unexpected(file.error());
    return file->write_all(data, size);
}

}  // namespace

Result<TextFileContent> read_remote_text_file(const PooledAccess& access, const std::string& path) {
    return on_pooled_connection<TextFileContent>(
        access, [&](const ssh::SshSessionHandle& session) -> Result<TextFileContent> {
            auto bytes = read_whole_remote_file(session, path);
            if (!bytes) return std::unexpected(bytes.error());
            std::string text(bytes->begin(), bytes->end());
            if (!platform::is_valid_utf8(text)) return std::unexpected(std::string(kNotUtf8Text));
            return TextFileContent{path, std::move(text)};
        });
}

Status write_remote_text_file(const ssh::SshSessionHandle& session, const std::string& path,
                              const std::string& content) {
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    return write_whole_remote_file(**channel, path, content.data(), content.size());
}

Result<FileDownload> download_remote_file(const PooledAccess& access, const std::string& path) {
    return on_pooled_connection<FileDownload>(
        access, [&](const ssh::SshSessionHandle& session) -> Result<FileDownload> {
            auto bytes = read_whole_remote_file(session, path);
            if (!bytes) return std::unexpected(bytes.error());
            return FileDownload{download_name(path), std::move(*bytes)};
        });
}

Status upload_remote_file(const ssh::SshSessionHandle& session, const std::string& directory,
                          const std::string& file_name, const std::vector<std::uint8_t>& data) {
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    std::string target = file_name.starts_with('/') ? file_name : child_path(directory, file_name);
    if (auto parent = remote_parent(target)) {
        if (auto r = ensure_remote_directory(**channel, *parent); !r) return r;
    }
    return write_whole_remote_file(**channel, target, reinterpret_cast<const char*>(data.data()),
                                   data.size());
}

}  // namespace vorla::sftp
