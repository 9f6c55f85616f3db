// Remove, copy and sizes: walks over remote trees with an explicit stack, so a deep tree
// cannot overflow a thread's stack. Each folder is listed whole and its handle closed before
// its entries are acted on.
#include "platform/utf8.hpp"
#include "sftp/remote/remote.hpp"
#include "sftp/remote/remote_paths.hpp"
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

Status copy_file(SftpChannel& channel, const std::string& source, const std::string& target,
                 bool ensure_parent) {
    if (ensure_parent) {
        if (auto parent = remote_parent(target)) {
            if (auto r = ensure_remote_directory(channel, *parent); !r) return r;
        }
    }
    auto in = channel.open_file(source, kReadFlags, kFileMode);
    if (!in) return std::unexpected(in.error());
    auto out = channel.open_file(target, kWriteFlags, kFileMode);
    if (!out) return std::unexpected(out.error());
    std::vector<char> buffer(kCopyBufferSize);
    for (;;) {
        auto n = in->read(buffer.data(), buffer.size());
        if (!n) return std::unexpected(without_origin(n.error()));
        if (*n == 0) break;
        if (auto w = out->write_all(buffer.data(), *n); !w)
            return std::unexpected(without_origin(w.error()));
    }
    out->close();
    in->close();
    return {};
}

Status copy_tree(SftpChannel& channel, const std::string& source, const std::string& target) {
    std::vector<Frame> stack;
    auto open_folder = [&](std::string from, std::string to) -> Status {
        if (auto r = ensure_remote_directory(channel, to); !r) return r;
        // Listed after the target is made: a target inside the source would be among the
        // entries, which is why copying a folder into itself is refused beforehand.
        auto items = list_for_walk(channel, from, true);
        if (!items) return std::unexpected(items.error());
        stack.push_back({std::move(from), std::move(to), std::move(*items)});
        return {};
    };
    if (auto r = open_folder(source, target); !r) return r;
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
            if (auto r = open_folder(std::move(from), std::move(to)); !r) return r;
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

Status refuse_copy_onto_itself(SftpChannel& channel, const std::string& from, const std::string& to,
                               bool is_directory) {
    auto source = channel.realpath(from);
    if (!source) return {};  // a missing source fails in the copy itself
    std::string real_source = lexically_normal(*source);
    std::string target = resolved_on_server(channel, to);
    if (is_directory) {
        if (is_same_or_inside(target, real_source))
            return std::unexpected(std::string(kCopyFolderIntoItself));
    } else if (target == real_source) {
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
    if (!is_directory) return (*channel)->unlink(path);
    return remove_tree(**channel, path);
}

Status copy_remote_entry(const ssh::SshSessionHandle& session, const std::string& from,
                         const std::string& to, bool is_directory) {
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    if (auto c = check_remote_path(from); !c) return c;
    if (auto c = check_remote_path(to); !c) return c;
    if (auto r = refuse_copy_onto_itself(**channel, from, to, is_directory); !r) return r;
    if (is_directory) return copy_tree(**channel, from, to);
    return copy_file(**channel, from, to, true);
}

Result<std::vector<EntrySize>> resolve_remote_entry_sizes(const PooledAccess& access,
                                                          const std::vector<std::string>& paths) {
    auto connection =
        take_auxiliary_connection(*access.app, *access.pool, access.session_id, access.config);
    if (!connection) return std::unexpected(connection.error());
    auto work = [&]() -> Result<std::vector<EntrySize>> {
        auto channel = SftpChannel::open(connection->ssh_session);
        if (!channel) return std::unexpected(channel.error());
        std::vector<EntrySize> sizes;
        for (const auto& path : paths) {
            auto size = directory_size(**channel, path);
            if (!size) return std::unexpected(size.error());
            sizes.push_back({path, *size});
        }
        return sizes;
    };
    auto result = work();
    if (result)
        return_auxiliary_connection(*access.pool, *access.sessions, access.session_id,
                                    std::move(*connection));
    else
        close_auxiliary_connection(*connection);
    return result;
}

}  // namespace vorla::sftp
