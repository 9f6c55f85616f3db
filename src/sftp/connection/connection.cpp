/*
 * Opens, pools and ends the SSH connections behind SFTP sessions, and wraps libssh2's SFTP calls
 * so that failures come back as text. Tunnel, key file and SSH session travel together, in a
 * session record or in the idle pool, and are closed together. Remote work goes through a channel;
 * file handles hold a share of it, so it outlives them. Library calls run inside the session's
 * `with`, where error texts are also read, before another command can change the last error.
 * Disconnecting removes the session before it clears the pool, an order that giving connections
 * back relies on.
 */
#include "sftp/connection/connection.hpp"

#include <algorithm>

#include "keychain/runtime_secrets.hpp"
#include "platform/unicode_text.hpp"
#include "sftp/connection/extension_channel.hpp"
#include "sftp/shared/frame.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp {

namespace {

// Serves both record types, which name these three parts alike. Each part is emptied once it is
// ended, so closing the same record again does nothing.
template <class Record>
void close_parts(Record& r) {
    if (r.tunnel_process) {
        r.tunnel_process->kill_and_wait();
        r.tunnel_process.reset();
    }
    if (r.runtime_key_file) {
        keychain::remove_runtime_secret_file(*r.runtime_key_file);
        r.runtime_key_file.reset();
    }
    // A command still waiting on the host fails now instead of holding up the disconnect
    // (or the exit) until the host answers.
    if (r.ssh_session) r.ssh_session->abort();
    // Gives up this record's share only; a channel or command that holds the session keeps the
    // object alive until it lets go.
    r.ssh_session.reset();
}

// libssh2 takes lengths as unsigned beside the pointer, so the views passed with it need no
// terminating 0.
unsigned len(std::string_view s) { return static_cast<unsigned>(s.size()); }

}  // namespace

// A moved-from std::optional still counts as holding a value. The resets leave `opened` visibly
// empty, so the tunnel and key file have one owner afterwards.
SftpAuxiliaryConnection adopt_connection(ssh::OpenedSshSession&& opened) {
    SftpAuxiliaryConnection c;
    c.tunnel_process = std::move(opened.tunnel);
    opened.tunnel.reset();
    c.runtime_key_file = std::move(opened.key_file);
    opened.key_file.reset();
    c.ssh_session = std::move(opened.session);
    opened.session.reset();
    return c;
}

void close_auxiliary_connection(SftpAuxiliaryConnection& connection) { close_parts(connection); }
void close_sftp_session(SftpSession& session) { close_parts(session); }

// Tries idle connections until one is still alive. With A and B pooled and B ended by the server,
// the first pass pops B and closes it, and the second pops A and returns it. Only when nothing is
// left does the caller pay for a new SSH session.
std::expected<SftpAuxiliaryConnection, std::string> take_auxiliary_connection(
    const state::App& app, AuxiliaryPool& pool, const std::string& session_id,
    const state::SshConnectionConfig& config) {
    for (;;) {
        // Popping under the lock means two callers cannot get the same connection. The liveness
        // test and any closing come after the lock is released, so a slow close does not hold up
        // the pool.
        auto taken = pool.with([&](auto& map) -> std::shared_ptr<SftpAuxiliaryConnection> {
            auto it = map.find(session_id);
            if (it == map.end() || it->second.empty()) return nullptr;
            auto c = std::move(it->second.back());
            it->second.pop_back();
            return c;
        });
        // Either the pool could not be accessed or nothing is idle; both lead to a new connection
        // rather than an error.
        if (!taken || !*taken) break;
        // One the server ended while it waited is dropped.
        if (!(*taken)->ssh_session->peer_closed()) return std::move(**taken);
        close_auxiliary_connection(**taken);
    }
    auto opened = ssh::open_ssh_session(app, config);
    if (!opened) return std::unexpected(opened.error());
    return adopt_connection(std::move(*opened));
}

// Takes the connection by value, so the caller is done with it: on return it is in the pool,
// closed, or already in another caller's hands.
void return_auxiliary_connection(AuxiliaryPool& pool, SessionsMap& sessions,
                                 const std::string& session_id,
                                 SftpAuxiliaryConnection connection) {
    auto record = std::make_shared<SftpAuxiliaryConnection>(std::move(connection));
    auto kept = pool.with([&](auto& map) {
        // Creates the list if there is none, even for a session whose list a disconnect has just
        // erased. The check of the session map further down exists for that case.
        auto& list = map[session_id];
        // With two already idle the third is refused here and closed below, outside the lock.
        if (list.size() >= kMaxIdleConnections) return false;
        list.push_back(record);
        return true;
    });
    if (!kept || !*kept) {
        close_auxiliary_connection(*record);
        return;
    }
    // A disconnect that ran before the push has already cleared the pool: nothing would ever
    // close this list again.
    auto registered = sessions.with([&](auto& map) { return map.contains(session_id); });
    // A disconnect removes the session first and clears the pool second. If the push came before
    // the clearing, the clearing closes the connection; if it came after, the session is already
    // gone and this check sees it. From here on `record` is left alone, because another thread may
    // have taken it from the pool and moved its parts out.
    if (!registered || *registered) return;
    // Takes the whole list, since no entry under a removed session will be asked for again, and
    // closes it after the lock is released because ending a tunnel waits.
    auto stale = pool.with([&](auto& map) {
        std::vector<std::shared_ptr<SftpAuxiliaryConnection>> out;
        if (auto it = map.find(session_id); it != map.end()) {
            out = std::move(it->second);
            map.erase(it);
        }
        return out;
    });
    if (stale)
        for (auto& c : *stale) close_auxiliary_connection(*c);
}

// The session has to leave its map before the pool is cleared: `return_auxiliary_connection`
// pushes first and looks the session up second, and would leave a connection behind if the two
// steps here were swapped. An unknown id still goes on to the pool, so leftover idle connections
// are closed too.
std::expected<void, std::string> disconnect_sftp_session(state::TerminalState& state,
                                                         const std::string& session_id) {
    auto removed = state.sftp_sessions->with([&](auto& map) -> std::expected<void, std::string> {
        auto it = map.find(session_id);
        if (it == map.end()) return {};
        auto session = std::move(it->second);
        map.erase(it);
        // Tunnel and key file end under the lock; a command still using the SSH session
        // fails at once.
        close_sftp_session(*session);
        return {};
    });
    if (!removed) return std::unexpected(removed.error());
    // Closing and erasing happen under one hold of the pool's lock, so nobody can take a
    // connection that is being closed.
    auto cleared = state.sftp_auxiliary_sessions->with([&](auto& map) {
        if (auto it = map.find(session_id); it != map.end()) {
            for (auto& c : it->second) close_auxiliary_connection(*c);
            map.erase(it);
        }
    });
    if (!cleared) return std::unexpected(cleared.error());
    return {};
}

// Copies the ids first, because `disconnect_sftp_session` locks the same map and erases from it,
// which must not happen during the loop over it. Errors are ignored so that one failing session
// does not keep the rest open.
void disconnect_all_sftp_sessions(state::TerminalState& state) {
    std::vector<std::string> ids;
    (void)state.sftp_sessions->with([&](auto& map) {
        for (auto& [id, s] : map) ids.push_back(id);
    });
    for (const auto& id : ids) (void)disconnect_sftp_session(state, id);
    (void)state.sftp_auxiliary_sessions->with([&](auto& map) {
        // Picks up lists whose session was no longer registered, which the pass over the ids
        // cannot reach.
        for (auto& [id, list] : map)
            for (auto& c : list) close_auxiliary_connection(*c);
        map.clear();
    });
}

// --- Errors ---------------------------------------------------------------------------------

std::string sftp_error_text(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, int rc) {
    // The session's recorded error wins; `rc` counts only when that is 0. Calls that return a
    // pointer have no code to give and leave `rc` at its default.
    int code = libssh2_session_last_errno(session);
    if (code == 0) code = rc;
    // This code only says that the server answered with a failure status; the status itself is
    // kept on the SFTP channel, so it is fetched from there.
    if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp != nullptr)
        return sftp_status_error_text(libssh2_sftp_last_error(sftp));
    return ssh::ssh_error_text(session, code);
}

// Turns "[SFTP(2)] no such file" into "no such file". Only the first "] " ends the prefix, so
// brackets later in the message survive, and text without a complete prefix comes back unchanged.
std::string without_origin(std::string_view text) {
    if (text.starts_with("[")) {
        auto end = text.find("] ");
        if (end != std::string_view::npos) return std::string(text.substr(end + 2));
    }
    return std::string(text);
}

// --- Handles --------------------------------------------------------------------------------

void RemoteHandle::close() {
    // A null handle marks one that was closed or moved from, which makes closing twice, or
    // destroying after `close_checked`, harmless.
    if (handle_ == nullptr) return;
    channel_->session().with([&](LIBSSH2_SESSION*) { libssh2_sftp_close_handle(handle_); });
    handle_ = nullptr;
    // Dropped after the lock is released: if this was the last share, the channel's destructor
    // runs here and enters the session's `with` itself.
    channel_.reset();
}

// Gives the handle up whatever the server answers. After a failure the destructor therefore does
// not try again, and the returned text is the only trace of it.
std::expected<void, std::string> RemoteHandle::close_checked() {
    if (handle_ == nullptr) return {};
    auto closed =
        channel_->session().with([&](LIBSSH2_SESSION* s) -> std::expected<void, std::string> {
            int rc = libssh2_sftp_close_handle(handle_);
            if (rc != 0) return std::unexpected(sftp_error_text(s, channel_->raw(), rc));
            return {};
        });
    handle_ = nullptr;
    channel_.reset();
    return closed;
}

std::expected<LIBSSH2_SFTP_ATTRIBUTES, std::string> RemoteHandle::attributes() {
    return channel_->session().with(
        [&](LIBSSH2_SESSION* s) -> std::expected<LIBSSH2_SFTP_ATTRIBUTES, std::string> {
            LIBSSH2_SFTP_ATTRIBUTES attrs{};
            // The last argument chooses the direction: 0 fetches the attributes, while the two
            // setters below pass 1 to send them.
            int rc = libssh2_sftp_fstat_ex(handle_, &attrs, 0);
            if (rc != 0) return std::unexpected(sftp_error_text(s, channel_->raw(), rc));
            return attrs;
        });
}

std::expected<void, std::string> RemoteHandle::set_permissions(unsigned long mode) {
    return channel_->session().with([&](LIBSSH2_SESSION* s) -> std::expected<void, std::string> {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        // The flags name the fields that are sent, so size, owner and times stay out of the
        // request.
        attrs.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
        attrs.permissions = mode;
        int rc = libssh2_sftp_fstat_ex(handle_, &attrs, 1);
        if (rc != 0) return std::unexpected(sftp_error_text(s, channel_->raw(), rc));
        return {};
    });
}

std::expected<void, std::string> RemoteHandle::set_owner(unsigned long uid, unsigned long gid) {
    return channel_->session().with([&](LIBSSH2_SESSION* s) -> std::expected<void, std::string> {
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        // One flag covers both ids, so the group cannot be left out when only the owner is to
        // change; the caller has to supply the current value.
        attrs.flags = LIBSSH2_SFTP_ATTR_UIDGID;
        attrs.uid = uid;
        attrs.gid = gid;
        int rc = libssh2_sftp_fstat_ex(handle_, &attrs, 1);
        if (rc != 0) return std::unexpected(sftp_error_text(s, channel_->raw(), rc));
        return {};
    });
}

std::expected<std::size_t, std::string> RemoteHandle::read(char* buffer, std::size_t size) {
    return channel_->session().with(
        [&](LIBSSH2_SESSION* s) -> std::expected<std::size_t, std::string> {
            for (;;) {
                ssize_t n = libssh2_sftp_read(handle_, buffer, size);
                if (n >= 0) return static_cast<std::size_t>(n);
                // Retried at once with the session's lock still held, so other commands on this
                // connection wait until the read has an answer.
                if (n == LIBSSH2_ERROR_EAGAIN) continue;
                return std::unexpected(sftp_error_text(s, channel_->raw(), static_cast<int>(n)));
            }
        });
}

// Holds the session's lock until the whole buffer is accepted, so other commands on the connection
// wait that long. For 100 bytes of which the first call takes 60, the next call starts at byte 60
// with 40 left.
std::expected<void, std::string> RemoteHandle::write_all(const char* data, std::size_t size) {
    return channel_->session().with([&](LIBSSH2_SESSION* s) -> std::expected<void, std::string> {
        while (size > 0) {
            ssize_t n = libssh2_sftp_write(handle_, data, size);
            // Pointer and size stay as they are, because libssh2 expects the same data again after
            // EAGAIN.
            if (n == LIBSSH2_ERROR_EAGAIN) continue;
            if (n < 0)
                return std::unexpected(sftp_error_text(s, channel_->raw(), static_cast<int>(n)));
            // Without this, a write that takes nothing would repeat forever.
            if (n == 0) return std::unexpected(std::string(kFailedToWriteWholeBuffer));
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    });
}

// Returns after the first call that makes progress, which frees the lock between passes. The
// caller must advance by the returned count, not by `size`: if 300 of 1000 bytes are acknowledged,
// the next call begins at byte 300.
std::expected<std::size_t, std::string> RemoteHandle::write_some(const char* data,
                                                                 std::size_t size) {
    return channel_->session().with(
        [&](LIBSSH2_SESSION* s) -> std::expected<std::size_t, std::string> {
            for (;;) {
                ssize_t n = libssh2_sftp_write(handle_, data, size);
                if (n == LIBSSH2_ERROR_EAGAIN) continue;
                if (n < 0)
                    return std::unexpected(
                        sftp_error_text(s, channel_->raw(), static_cast<int>(n)));
                // No progress is an error only when there was something to write; an empty buffer
                // answers 0.
                if (n == 0 && size > 0)
                    return std::unexpected(std::string(kFailedToWriteWholeBuffer));
                return static_cast<std::size_t>(n);
            }
        });
}

// Sets the library's position without asking the server, so there is no result to check; an
// unusable offset shows up in the next read or write.
void RemoteHandle::seek(std::uint64_t offset) {
    channel_->session().with([&](LIBSSH2_SESSION*) { libssh2_sftp_seek64(handle_, offset); });
}

// Each chunk is a separate `read` with its own hold of the lock, so other commands can run in
// between. An error midway discards what was collected.
std::expected<std::vector<std::uint8_t>, std::string> RemoteHandle::read_to_end() {
    std::vector<std::uint8_t> out;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        auto n = read(buffer.data(), buffer.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return out;
        // The size depends on the remote file, so running out of memory while growing is reported
        // as text instead of ending the command with an exception.
        try {
            out.insert(out.end(), buffer.data(), buffer.data() + *n);
        } catch (const std::bad_alloc&) {
            return std::unexpected(std::string(kOutOfMemory));
        }
    }
}

// --- Channel --------------------------------------------------------------------------------

std::expected<std::shared_ptr<SftpChannel>, std::string> SftpChannel::open(
    ssh::SshSessionHandle session) {
    auto sftp = session->with([&](LIBSSH2_SESSION* s) -> std::expected<LIBSSH2_SFTP*, std::string> {
        LIBSSH2_SFTP* sftp = libssh2_sftp_init(s);
        // Tested before the general case so that a dropped connection gets its own message instead
        // of the library's code.
        if (sftp == nullptr && session->peer_closed())
            return std::unexpected(std::string(kConnectionLost));
        if (sftp == nullptr)
            return std::unexpected(ssh::ssh_error_text(s, libssh2_session_last_errno(s)));
        return sftp;
    });
    if (!sftp) return std::unexpected(sftp.error());
    // Shared ownership is required: `open_file` calls `shared_from_this`, which throws on an
    // object that no shared_ptr owns.
    return std::make_shared<SftpChannel>(std::move(session), *sftp);
}

SftpChannel::SftpChannel(ssh::SshSessionHandle session, LIBSSH2_SFTP* sftp)
    : session_(std::move(session)), sftp_(sftp) {}

// The extension channel runs over the same SSH session, so it goes first, while that session is
// still held. No RemoteHandle can be open at this point, as each one holds a share of the channel.
SftpChannel::~SftpChannel() {
    extensions_.reset();
    session_->with([&](LIBSSH2_SESSION*) { libssh2_sftp_shutdown(sftp_); });
}

std::expected<RemoteHandle, std::string> SftpChannel::open_file(std::string_view path,
                                                                unsigned long flags, long mode) {
    if (auto c = check_remote_path(path); !c) return std::unexpected(c.error());
    auto handle =
        session_->with([&](LIBSSH2_SESSION* s) -> std::expected<LIBSSH2_SFTP_HANDLE*, std::string> {
            auto* h = libssh2_sftp_open_ex(sftp_, path.data(), len(path), flags, mode,
                                           LIBSSH2_SFTP_OPENFILE);
            if (h == nullptr) return std::unexpected(sftp_error_text(s, sftp_));
            return h;
        });
    if (!handle) return std::unexpected(handle.error());
    // The handle takes a share of the channel, so the caller may drop its own pointer and go on
    // using the file.
    return RemoteHandle(shared_from_this(), *handle);
}

// Lists under a single hold of the session's lock, so a large directory delays other commands on
// the connection. The handle here is a raw one with no destructor behind it: an added return needs
// its own close.
std::expected<std::vector<RemoteItem>, std::string> SftpChannel::read_directory(
    std::string_view path) {
    if (auto c = check_remote_path(path); !c) return std::unexpected(c.error());
    return session_->with(
        [&](LIBSSH2_SESSION* s) -> std::expected<std::vector<RemoteItem>, std::string> {
            auto* h =
                libssh2_sftp_open_ex(sftp_, path.data(), len(path), 0, 0, LIBSSH2_SFTP_OPENDIR);
            if (h == nullptr) return std::unexpected(sftp_error_text(s, sftp_));
            std::vector<RemoteItem> items;
            std::vector<char> name(4096);
            for (;;) {
                // A fresh item for each pass keeps one entry's attributes from showing up in the
                // next.
                RemoteItem item;
                int n =
                    libssh2_sftp_readdir_ex(h, name.data(), name.size(), nullptr, 0, &item.attrs);
                // The name did not fit; the same entry is asked for again with twice the room,
                // 4096 bytes becoming 8192.
                if (n == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
                    name.resize(name.size() * 2);
                    continue;
                }
                if (n == LIBSSH2_ERROR_EAGAIN) continue;
                if (n < 0) {
                    // The text is built before the close, which is a request of its own and could
                    // replace the recorded error.
                    std::string text = sftp_error_text(s, sftp_, n);
                    libssh2_sftp_close_handle(h);
                    return std::unexpected(text);
                }
                if (n == 0) break;
                item.name.assign(name.data(), static_cast<std::size_t>(n));
                if (item.name == "." || item.name == "..") continue;
                items.push_back(std::move(item));
            }
            libssh2_sftp_close_handle(h);
            return items;
        });
}

// With `follow`, a link to a missing target is an error; without it, the link itself is described.
std::expected<LIBSSH2_SFTP_ATTRIBUTES, std::string> SftpChannel::stat(std::string_view path,
                                                                      bool follow) {
    if (auto c = check_remote_path(path); !c) return std::unexpected(c.error());
    return session_->with(
        [&](LIBSSH2_SESSION* s) -> std::expected<LIBSSH2_SFTP_ATTRIBUTES, std::string> {
            LIBSSH2_SFTP_ATTRIBUTES attrs{};
            int rc = libssh2_sftp_stat_ex(sftp_, path.data(), len(path),
                                          follow ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, &attrs);
            if (rc != 0) return std::unexpected(sftp_error_text(s, sftp_, rc));
            return attrs;
        });
}

// The name the server answers for a realpath or readlink request, as sent, the buffer grown
// while the library says it is too small.
std::expected<std::string, std::string> SftpChannel::path_query(std::string_view path, int kind) {
    // Does not check the path itself; `realpath` and `readlink` do so before calling.
    return session_->with([&](LIBSSH2_SESSION* s) -> std::expected<std::string, std::string> {
        std::vector<char> target(4096);
        for (;;) {
            int n = libssh2_sftp_symlink_ex(sftp_, path.data(), len(path), target.data(),
                                            static_cast<unsigned>(target.size()), kind);
            // The limit bounds the growth: eight doublings take 4096 to 1048576 bytes, and if that
            // is still too small the code falls through to the error below.
            if (n == LIBSSH2_ERROR_BUFFER_TOO_SMALL && target.size() < (1u << 20)) {
                target.resize(target.size() * 2);
                continue;
            }
            if (n < 0) return std::unexpected(sftp_error_text(s, sftp_, n));
            return std::string(target.data(), static_cast<std::size_t>(n));
        }
    });
}

std::expected<std::string, std::string> SftpChannel::realpath(std::string_view path) {
    if (auto c = check_remote_path(path); !c) return std::unexpected(c.error());
    auto resolved = path_query(path, LIBSSH2_SFTP_REALPATH);
    if (!resolved) return resolved;
    // OpenSSH answers a path it cannot resolve with an empty name.
    if (resolved->empty()) return std::unexpected(sftp_status_error_text(LIBSSH2_FX_NO_SUCH_FILE));
    // The answer becomes valid UTF-8 here, so a name with other bytes comes back altered and may
    // no longer match the remote file.
    return lossy_utf8(*resolved);
}

namespace {

// Shared path for requests that answer only with success or failure. `call` runs before this
// returns, which is why the callers' lambdas may capture by reference, and it runs under the lock,
// so the error read afterwards belongs to it.
template <class Call>
std::expected<void, std::string> simple_request(ssh::SshSession& session, LIBSSH2_SFTP* sftp,
                                                Call call) {
    return session.with([&](LIBSSH2_SESSION* s) -> std::expected<void, std::string> {
        int rc = call();
        if (rc != 0) return std::unexpected(sftp_error_text(s, sftp, rc));
        return {};
    });
}

}  // namespace

std::expected<void, std::string> SftpChannel::mkdir(std::string_view path, long mode) {
    if (auto c = check_remote_path(path); !c) return std::unexpected(c.error());
    return simple_request(*session_, sftp_, [&] {
        return libssh2_sftp_mkdir_ex(sftp_, path.data(), len(path), mode);
    });
}

std::expected<void, std::string> SftpChannel::rmdir(std::string_view path) {
    if (auto c = check_remote_path(path); !c) return std::unexpected(c.error());
    return simple_request(*session_, sftp_,
                          [&] { return libssh2_sftp_rmdir_ex(sftp_, path.data(), len(path)); });
}

std::expected<void, std::string> SftpChannel::unlink(std::string_view path) {
    if (auto c = check_remote_path(path); !c) return std::unexpected(c.error());
    return simple_request(*session_, sftp_,
                          [&] { return libssh2_sftp_unlink_ex(sftp_, path.data(), len(path)); });
}

// SFTP version 3, which libssh2 speaks, has no field for these flags, so whether an existing `to`
// is overwritten is up to the server. `replace` is the call that asks for it explicitly.
std::expected<void, std::string> SftpChannel::rename(std::string_view from, std::string_view to) {
    if (auto c = check_remote_path(from); !c) return std::unexpected(c.error());
    if (auto c = check_remote_path(to); !c) return std::unexpected(c.error());
    return simple_request(*session_, sftp_, [&] {
        return libssh2_sftp_rename_ex(sftp_, from.data(), len(from), to.data(), len(to),
                                      LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                          LIBSSH2_SFTP_RENAME_NATIVE);
    });
}

// Both names are copied because the library declares its target parameter as plain char*, the same
// one that receives the answer in `path_query`.
std::expected<void, std::string> SftpChannel::symlink(std::string_view target,
                                                      std::string_view link) {
    if (auto c = check_remote_path(target); !c) return std::unexpected(c.error());
    if (auto c = check_remote_path(link); !c) return std::unexpected(c.error());
    // The library's argument order: the existing path first, then the new link.
    std::string t(target), l(link);
    return simple_request(*session_, sftp_, [&] {
        return libssh2_sftp_symlink_ex(sftp_, t.data(), len(t), l.data(), len(l),
                                       LIBSSH2_SFTP_SYMLINK);
    });
}

// Returns the bytes as sent, unlike `realpath`, so the link can be recreated exactly.
std::expected<std::string, std::string> SftpChannel::readlink(std::string_view path) {
    if (auto c = check_remote_path(path); !c) return std::unexpected(c.error());
    return path_query(path, LIBSSH2_SFTP_READLINK);
}

// `attrs` is a copy because the library takes a non-const pointer; the same function serves
// `stat`, where it fills the struct in.
std::expected<void, std::string> SftpChannel::set_attributes(std::string_view path,
                                                             LIBSSH2_SFTP_ATTRIBUTES attrs) {
    if (auto c = check_remote_path(path); !c) return std::unexpected(c.error());
    return simple_request(*session_, sftp_, [&] {
        return libssh2_sftp_stat_ex(sftp_, path.data(), len(path), LIBSSH2_SFTP_SETSTAT, &attrs);
    });
}

std::expected<void, std::string> SftpChannel::replace(std::string_view from, std::string_view to) {
    if (auto c = check_remote_path(from); !c) return std::unexpected(c.error());
    if (auto c = check_remote_path(to); !c) return std::unexpected(c.error());
    if (!extensions_tried_) {
        // Set before the attempt, so a failed open is not repeated: later calls on this channel go
        // straight to the unsupported error.
        extensions_tried_ = true;
        extensions_ = ExtensionChannel::open(*session_);
    }
    // A missing extension channel and a server without the extension give the same status, so
    // callers have one case to handle.
    if (!extensions_ || !extensions_->offers("posix-rename@openssh.com"))
        return std::unexpected(sftp_status_error_text(LIBSSH2_FX_OP_UNSUPPORTED));
    return extensions_->posix_rename(from, to);
}

// --- Path helpers ---------------------------------------------------------------------------

std::string remote_home_path(const ssh::SshSessionHandle& session) {
    // Uses a channel of its own that is shut down on return. Failure to open it gives "/" instead
    // of an error, so callers cannot tell a real root home from a fallback.
    auto channel = SftpChannel::open(session);
    if (!channel) return "/";
    auto home = (*channel)->realpath(".");
    if (!home || home->empty()) return "/";
    return *home;
}

// `requested` replaces `base` and is not joined to it: " /var " gives "/var", a blank string gives
// `base`, and "docs" is resolved by the server from its own starting directory.
std::expected<std::string, std::string> resolve_remote_path(
    const ssh::SshSessionHandle& session, std::string_view base,
    const std::optional<std::string>& requested) {
    std::string target(base);
    if (requested) {
        auto trimmed = platform::trim_white_space(*requested);
        if (!trimmed.empty()) target = std::string(trimmed);
    }
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    // A path that fails the check is returned as it is, without asking the server; the channel's
    // methods reject it when it is used.
    if (auto c = check_remote_path(target); !c) return target;
    auto canonical = (*channel)->realpath(target);
    // A path the server cannot resolve, such as a missing directory, also comes back as given, so
    // success here does not prove that it exists.
    return canonical ? *canonical : target;
}

}  // namespace vorla::sftp
