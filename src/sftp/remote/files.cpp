// Whole files: text read and write, in-memory download and upload.
#include "platform/utf8.hpp"
#include "sftp/remote/pooled.hpp"
#include "sftp/remote/remote.hpp"
#include "sftp/remote/remote_paths.hpp"
#include "sftp/remote/replace.hpp"
#include "sftp/shared/frame.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp {

namespace {

// The whole of a regular file (a device or a FIFO would never end), at most `limit` bytes:
// `too_large` past that.
Result<std::vector<std::uint8_t>> read_whole_remote_file(const ssh::SshSessionHandle& session,
                                                         const std::string& path,
                                                         std::uint64_t limit = UINT64_MAX,
                                                         std::string_view too_large = {}) {
    // The name, the type and the announced size are all checked before the file is opened, because
    // opening a FIFO can already block.
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    if (auto r = refuse_unclear_name(**channel, path); !r) return std::unexpected(r.error());
    auto attrs = (*channel)->stat(path);
    if (!attrs) return std::unexpected(attrs.error());
    if (auto regular = check_regular_file(path, *attrs); !regular)
        return std::unexpected(regular.error());
    // Refuses a file known to be too large without reading it. The size counts just when the
    // server sent one; otherwise the check in the loop decides.
    if ((attrs->flags & LIBSSH2_SFTP_ATTR_SIZE) && attrs->filesize > limit)
        return std::unexpected(std::string(too_large));
    auto file = (*channel)->open_file(path, kReadFlags, kFileMode);
    if (!file) return std::unexpected(file.error());
    std::vector<std::uint8_t> out;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        auto n = file->read(buffer.data(), buffer.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        // The file may have grown since the stat, or its size was not sent, so the bytes that
        // really arrive are counted too. With a limit of 100 and 90 bytes held, a read of 10 is
        // kept and one of 11 is refused.
        if (out.size() + *n > limit) return std::unexpected(std::string(too_large));
        try {
            out.insert(out.end(), buffer.data(), buffer.data() + *n);
        } catch (const std::bad_alloc&) {
            // Without a limit, the file can be larger than memory; this turns the exception into
            // an ordinary error of the command.
            return std::unexpected(std::string(kOutOfMemory));
        }
    }
}

// The data goes into a replacement, and commit is reached after every byte has been written; an
// earlier failure returns without it.
Status write_whole_remote_file(SftpChannel& channel, const std::string& path, const char* data,
                               std::size_t size) {
    if (auto r = refuse_unclear_name(channel, path); !r) return r;
    auto out = RemoteReplacement::begin(channel, path, std::nullopt);
    if (!out) return std::unexpected(out.error());
    if (auto w = out->file().write_all(data, size); !w) return w;
    return out->commit();
}

}  // namespace

Status check_regular_file(const std::string& path, const LIBSSH2_SFTP_ATTRIBUTES& attrs) {
    // A server need not send permissions. The type is then unknown, and the file is let through
    // instead of being refused on a guess.
    if (!(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) return {};
    // The mask keeps the type bits alone: mode 0100644 gives 0100000, a regular file, while
    // 0040755 gives 0040000, a folder.
    if ((attrs.permissions & LIBSSH2_SFTP_S_IFMT) == LIBSSH2_SFTP_S_IFREG) return {};
    return std::unexpected(remote_not_regular_text(path, attrs.permissions));
}

Result<TextFileContent> read_remote_text_file(const PooledAccess& access, const std::string& path) {
    return on_pooled_connection<TextFileContent>(
        access, [&](const ssh::SshSessionHandle& session) -> Result<TextFileContent> {
            auto bytes = read_whole_remote_file(session, path, kTextFileLimit, kTextFileTooLarge);
            if (!bytes) return std::unexpected(bytes.error());
            std::string text(bytes->begin(), bytes->end());
            // Checked on the complete text and not on each read, since a character of several
            // bytes can be split between two reads.
            if (!platform::is_valid_utf8(text)) return std::unexpected(std::string(kNotUtf8Text));
            return TextFileContent{path, std::move(text)};
        });
}

Status write_remote_text_file(const ssh::SshSessionHandle& session, const std::string& path,
                              const std::string& content) {
    // The content is written as it comes, with neither the size limit nor the UTF-8 check that
    // reading applies.
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    return write_whole_remote_file(**channel, path, content.data(), content.size());
}

Result<FileDownload> download_remote_file(const PooledAccess& access, const std::string& path) {
    return on_pooled_connection<FileDownload>(
        access, [&](const ssh::SshSessionHandle& session) -> Result<FileDownload> {
            // No limit is passed, so the default of UINT64_MAX applies and memory is the actual
            // bound.
            auto bytes = read_whole_remote_file(session, path);
            if (!bytes) return std::unexpected(bytes.error());
            return FileDownload{download_name(path), std::move(*bytes)};
        });
}

Status upload_remote_file(const ssh::SshSessionHandle& session, const std::string& directory,
                          const std::string& file_name, const std::vector<std::uint8_t>& data) {
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    // With the directory "/srv", the name "a/b.txt" gives "/srv/a/b.txt", while "/tmp/x" stays as
    // it is and the directory is ignored.
    std::string target = file_name.starts_with('/') ? file_name : child_path(directory, file_name);
    if (auto parent = remote_parent(target)) {
        // The parent folders must exist before the file can be written. Those made here stay even
        // if the write then fails.
        if (auto r = ensure_remote_directory(**channel, *parent); !r) return r;
    }
    return write_whole_remote_file(**channel, target, reinterpret_cast<const char*>(data.data()),
                                   data.size());
}

}  // namespace vorla::sftp
