// Listing, create, rename.
#include "sftp/remote/remote.hpp"
#include "sftp/remote/remote_paths.hpp"
#include "sftp/shared/listing_order.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp {

// Resolves the folder first, then reads it whole over a channel of its own, so a failure at any of
// these steps gives an error and no partial listing.
Result<DirectoryListing> list_remote_directory(const ssh::SshSessionHandle& session,
                                               const std::string& home_path,
                                               const std::optional<std::string>& path) {
    auto current = resolve_remote_path(session, home_path, path);
    if (!current) return std::unexpected(current.error());
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    auto items = (*channel)->read_directory(*current);
    if (!items) return std::unexpected(items.error());

    DirectoryListing listing;
    listing.current_path = *current;
    listing.home_path = home_path;
    listing.entries.reserve(items->size());
    for (const auto& item : *items) {
        FileEntry e;
        e.path = child_path(*current, lossy_utf8(item.name));
        // An entry whose joined path has no last component is left out of the listing as a whole,
        // not shown with an empty name.
        auto name = last_component(e.path);
        if (!name) continue;
        e.name = std::move(*name);
        e.is_directory = item.is_directory();
        // The extension counts for folders alone; a plain file with the same ending stays a file.
        e.is_package = e.is_directory && is_package_extension(e.path);
        e.size = item.size();
        // A server announces in `flags` which attributes it sent. Without the bit the field holds
        // nothing meaningful, so the entry's own default stays.
        if (item.attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) e.modified = item.attrs.mtime;
        if (item.attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
            e.permissions = static_cast<std::uint32_t>(item.attrs.permissions);
        listing.entries.push_back(std::move(e));
    }
    // SFTP promises no order for directory entries, so they are sorted once all are collected.
    sort_directory_entries(listing.entries);
    return listing;
}

// Goes from the top down because mkdir makes one level at a time: the pieces "/", "a", "b" are
// tried as "/", "/a", "/a/b". Levels made before a failure stay on the host.
Status ensure_remote_directory(SftpChannel& channel, std::string_view path) {
    std::string accumulated;
    for (const auto& piece : directory_pieces(path)) {
        if (piece == "/") {
            accumulated.assign(1, '/');
            continue;
        }
        // A relative path has no "/" piece, so its first piece stands alone and gets no leading
        // slash.
        accumulated = accumulated.empty() ? piece : child_path(accumulated, piece);
        if (channel.stat(accumulated)) continue;
        auto made = channel.mkdir(accumulated);
        if (made) continue;
        // Someone else may have made it meanwhile.
        if (channel.stat(accumulated)) continue;
        return std::unexpected("failed to create remote directory " + accumulated + ": " +
                               made.error());
    }
    return {};
}

Status create_remote_file(const ssh::SshSessionHandle& session, const std::string& path) {
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    if (auto r = refuse_unclear_name(**channel, path); !r) return r;
    // A new empty file only: a name in use (a link too) keeps what it holds.
    auto file = (*channel)->open_file(
        path, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL, kFileMode);
    if (!file) {
        // The stat after the failed open tells a name in use from other causes, which keep the
        // error of the open.
        if ((*channel)->stat(path, false)) return std::unexpected("'" + path + "' already exists");
        return std::unexpected(file.error());
    }
    return {};
}

Status create_remote_directory(const ssh::SshSessionHandle& session, const std::string& path) {
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    // A folder that already exists is a success here, and missing parents are made too, unlike a
    // new file, whose name must be free.
    return ensure_remote_directory(**channel, path);
}

Status rename_remote_entry(const ssh::SshSessionHandle& session, const std::string& from,
                           const std::string& to) {
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    // Both names are checked before the rename is sent, so a refusal of either leaves the host as
    // it was.
    if (auto r = refuse_unclear_name(**channel, from); !r) return r;
    if (auto r = refuse_unclear_name(**channel, to); !r) return r;
    return (*channel)->rename(from, to);
}

}  // namespace vorla::sftp
