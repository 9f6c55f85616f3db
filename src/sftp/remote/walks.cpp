// Remove, copy and sizes: walks over remote trees with an explicit stack, so a deep tree
// cannot overflow a thread's stack. Each folder is listed whole and its handle closed before
// its entries are acted on.
#include "platform/utf8.hpp"
#include "sftp/remote/pooled.hpp"
#include "sftp/remote/remote.hpp"
#include "sftp/remote/remote_paths.hpp"
#include "sftp/remote/replace.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp {

namespace {

constexpr std::size_t kCopyBufferSize = 65536;

// A listed name that would reach outside its folder (or is not text) stops the walk.
Status check_listed_names(std::string_view folder, const std::vector<RemoteItem>& items,
                          bool require_text) {
    for (const auto& item : items) {
        if (!is_plain_child_name(item.name))
            return std::unexpected("the server listed an invalid name in " + std::string(folder) +
                                   ": " + lossy_utf8(item.name));
        if (require_text && !platform::is_valid_utf8(item.name))
            return std::unexpected("a name in " + std::string(folder) + " is not valid UTF-8 text");
    }
    return {};
}

Result<std::vector<RemoteItem>> list_for_walk(SftpChannel& channel, const std::string& folder,
                                              bool require_text) {
    auto items = channel.read_directory(folder);
    if (!items) return std::unexpected(items.error());
    if (auto ok = check_listed_names(folder, *items, require_text); !ok)
        return std::unexpected(ok.error());
    return items;
}

struct Frame {
    std::string path;
    std::string target;  // copies only
    std::vector<RemoteItem> items;
    std::size_t next = 0;
    std::uint64_t total = 0;  // sizes only
};

Status remove_tree(SftpChannel& channel, const std::string& root) {
    std::vector<Frame> stack;
    auto items = list_for_walk(channel, root, true);
    if (!items) return std::unexpected(items.error());
    stack.push_back({root, {}, std::move(*items)});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.items.size()) {
            if (auto r = channel.rmdir(f.path); !r) return r;
            stack.pop_back();
            continue;
        }
        const RemoteItem& item = f.items[f.next++];
        std::string child = child_path(f.path, item.name);
        if (item.is_directory()) {
            auto sub = list_for_walk(channel, child, true);
            if (!sub) return std::unexpected(sub.error());
            stack.push_back({std::move(child), {}, std::move(*sub)});
        } else if (auto r = channel.unlink(child); !r) {
            return r;
        }
    }
    return {};
}

// A folder made for a copy takes its source's permission bits; an existing one is merged into.
Status make_folder(SftpChannel& channel, const std::string& path, unsigned long source_mode) {
    if (channel.stat(path)) return {};
    if (auto parent = remote_parent(path)) {
        if (auto r = ensure_remote_directory(channel, *parent); !r) return r;
    }
    auto made = channel.mkdir(path, LIBSSH2_SFTP_S_IFDIR | (source_mode & kPermissionBits));
    if (made || channel.stat(path)) return {};
    return std::unexpected("failed to create remote directory " + path + ": " + made.error());
}

Status copy_file(SftpChannel& channel, const std::string& source, const std::string& target,
                 bool ensure_parent) {
    if (ensure_parent) {
        if (auto parent = remote_parent(target)) {
            if (auto r = ensure_remote_directory(channel, *parent); !r) return r;
        }
    }
    // Opening a FIFO or a device would hang the server's side or never end.
    auto kind = channel.stat(source);
    if (!kind) return std::unexpected(kind.error());
    if (auto regular = check_regular_file(source, *kind); !regular) return regular;
    auto in = channel.open_file(source, kReadFlags, kFileMode);
    if (!in) return std::unexpected(in.error());
    std::optional<unsigned long> mode;
    if (auto attrs = in->attributes(); attrs && (attrs->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS))
        mode = attrs->permissions;
    auto out = RemoteReplacement::begin(channel, target, mode);
    if (!out) return std::unexpected(out.error());
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        auto n = in->read(buffer.data(), buffer.size());
        if (!n) return std::unexpected(without_origin(n.error()));
        if (*n == 0) break;
        if (auto w = out->file().write_all(buffer.data(), *n); !w)
            return std::unexpected(without_origin(w.error()));
    }
    in->close();
    return out->commit();
}

// A link is copied as a link with the same text; what it points to is never read.
Status copy_link(SftpChannel& channel, const std::string& source, const std::string& target) {
    auto pointed = channel.readlink(source);
    if (!pointed) return std::unexpected(pointed.error());
    auto made = channel.symlink(*pointed, target);
    if (!made && !channel.stat(target, false))
        return std::unexpected("failed to create remote symlink " + target + " -> " +
                               lossy_utf8(*pointed) + ": " + made.error());
    return {};
}

Status copy_tree(SftpChannel& channel, const std::string& source, const std::string& target) {
    std::vector<Frame> stack;
    auto open_folder = [&](std::string from, std::string to, unsigned long mode) -> Status {
        if (auto r = make_folder(channel, to, mode); !r) return r;
        // Listed after the target is made: a target inside the source would be among the
        // entries, which is why copying a folder into itself is refused beforehand.
        auto items = list_for_walk(channel, from, true);
        if (!items) return std::unexpected(items.error());
        stack.push_back({std::move(from), std::move(to), std::move(*items)});
        return {};
    };
    auto top = channel.stat(source);
    if (!top) return std::unexpected(top.error());
    unsigned long top_mode =
        (top->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) ? top->permissions : kDirectoryMode;
    if (auto r = open_folder(source, target, top_mode); !r) return r;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.items.size()) {
            stack.pop_back();
            continue;
        }
        const RemoteItem& item = f.items[f.next++];
        std::string from = child_path(f.path, item.name);
        std::string to = child_path(f.target, item.name);
        if (item.is_directory()) {
            if (auto r = open_folder(std::move(from), std::move(to), item.attrs.permissions); !r)
                return r;
        } else if (item.is_symlink()) {
            if (auto r = copy_link(channel, from, to); !r) return r;
        } else if (auto r = copy_file(channel, from, to, false); !r) {
            return r;
        }
    }
    return {};
}

// Where `path` leads on the server: the canonical form of its deepest existing ancestor with
// the rest appended (a target usually does not exist yet).
std::string resolved_on_server(SftpChannel& channel, std::string_view path) {
    std::string head(path);
    std::string tail;
    for (;;) {
        if (auto real = channel.realpath(head))
            return lexically_normal(tail.empty() ? *real : child_path(*real, tail));
        std::string name = head;
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        auto cut = name.rfind('/');
        std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
        tail = tail.empty() ? last : child_path(last, tail);
        auto parent = remote_parent(head);
        if (!parent) {
            auto cwd = channel.realpath(".");
            return lexically_normal(child_path(cwd ? *cwd : "/", tail));
        }
        head = *parent;
    }
}

// SFTP sends no inode numbers, so a hard link of the source is told by attributes first and
// then by a probe: the source's access time moved by a second shows up on the same file only.
bool same_file_elsewhere(SftpChannel& channel, const std::string& from, const std::string& to) {
    auto a = channel.stat(from);
    auto b = channel.stat(to);
    if (!a || !b) return false;
    constexpr unsigned long kAll = LIBSSH2_SFTP_ATTR_SIZE | LIBSSH2_SFTP_ATTR_UIDGID |
                                   LIBSSH2_SFTP_ATTR_PERMISSIONS | LIBSSH2_SFTP_ATTR_ACMODTIME;
    if ((a->flags & kAll) != kAll || (b->flags & kAll) != kAll) return false;
    if (a->filesize != b->filesize || a->uid != b->uid || a->gid != b->gid ||
        a->permissions != b->permissions || a->mtime != b->mtime || a->atime != b->atime)
        return false;
    LIBSSH2_SFTP_ATTRIBUTES moved{};
    moved.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
    moved.atime = a->atime ^ 1;
    moved.mtime = a->mtime;
    // Not the owner: no probe, and the copy goes on (it replaces the target whole anyway).
    if (!channel.set_attributes(from, moved)) return false;
    auto seen = channel.stat(to);
    LIBSSH2_SFTP_ATTRIBUTES back{};
    back.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
    back.atime = a->atime;
    back.mtime = a->mtime;
    (void)channel.set_attributes(from, back);
    return seen && seen->atime == moved.atime;
}

Status refuse_copy_onto_itself(SftpChannel& channel, const std::string& from, const std::string& to,
                               bool is_directory) {
    auto source = channel.realpath(from);
    if (!source) return {};  // a missing source fails in the copy itself
    std::string real_source = lexically_normal(*source);
    std::string target = resolved_on_server(channel, to);
    if (is_directory) {
        if (is_same_or_inside(target, real_source))
            return std::unexpected(std::string(kCopyFolderIntoItself));
    } else if (target == real_source || same_file_elsewhere(channel, from, to)) {
        return std::unexpected(std::string(kCopyFileOntoItself));
    }
    return {};
}

Result<std::uint64_t> directory_size(SftpChannel& channel, const std::string& root) {
    std::vector<Frame> stack;
    auto items = list_for_walk(channel, root, false);
    if (!items) return std::unexpected(items.error());
    stack.push_back({root, {}, std::move(*items)});
    for (;;) {
        Frame& f = stack.back();
        if (f.next == f.items.size()) {
            std::uint64_t total = f.total;
            stack.pop_back();
            if (stack.empty()) return total;
            stack.back().total += total;
            continue;
        }
        const RemoteItem& item = f.items[f.next++];
        if (item.is_symlink()) continue;
        if (item.is_directory()) {
            std::string child = child_path(f.path, item.name);
            auto sub = list_for_walk(channel, child, false);
            if (!sub) return std::unexpected(sub.error());
            stack.push_back({std::move(child), {}, std::move(*sub)});
        } else {
            f.total += item.size();
        }
    }
}

}  // namespace

Status remove_remote_entry(const ssh::SshSessionHandle& session, const std::string& path,
                           bool is_directory) {
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    if (auto r = refuse_unclear_name(**channel, path); !r) return r;
    if (!is_directory) return (*channel)->unlink(path);
    // A link to a folder is removed itself; the folder it leads to is never walked.
    if (auto own = (*channel)->stat(path, false);
        own && (own->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
        (own->permissions & LIBSSH2_SFTP_S_IFMT) == LIBSSH2_SFTP_S_IFLNK)
        return (*channel)->unlink(path);
    return remove_tree(**channel, path);
}

Status copy_remote_entry(const ssh::SshSessionHandle& session, const std::string& from,
                         const std::string& to, bool is_directory) {
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    if (auto c = check_remote_path(from); !c) return c;
    if (auto c = check_remote_path(to); !c) return c;
    if (auto r = refuse_unclear_name(**channel, from); !r) return r;
    if (auto r = refuse_unclear_name(**channel, to); !r) return r;
    if (auto r = refuse_copy_onto_itself(**channel, from, to, is_directory); !r) return r;
    if (is_directory) return copy_tree(**channel, from, to);
    return copy_file(**channel, from, to, true);
}

Result<std::vector<EntrySize>> resolve_remote_entry_sizes(const PooledAccess& access,
                                                          const std::vector<std::string>& paths) {
    return on_pooled_connection<std::vector<EntrySize>>(
        access, [&](const ssh::SshSessionHandle& session) -> Result<std::vector<EntrySize>> {
            auto channel = SftpChannel::open(session);
            if (!channel) return std::unexpected(channel.error());
            std::vector<EntrySize> sizes;
            for (const auto& path : paths) {
                auto size = directory_size(**channel, path);
                if (!size) return std::unexpected(size.error());
                sizes.push_back({path, *size});
            }
            return sizes;
        });
}

}  // namespace vorla::sftp
