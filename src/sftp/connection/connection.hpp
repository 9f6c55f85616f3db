// SFTP sessions: the session records, the pool of idle extra connections per session, the
// SFTP channel and file handles every remote command works through, and their error texts.
//
// Every libssh2 call on a session runs under that session's lock (`SshSession::with`), so
// commands sharing one connection interleave call by call.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/background_process.hpp"
#include "ssh/ssh.hpp"
#include "state/app.hpp"
#include "state/ssh_connection.hpp"
#include "state/terminal_state.hpp"

namespace vorla::sftp {

// One registered SFTP session (the value of `sftp_sessions`).
struct SftpSession {
    std::optional<platform::BackgroundProcess> tunnel_process;
    state::SshConnectionConfig connection_config;
    std::string home_path;
    std::optional<std::filesystem::path> runtime_key_file;
    ssh::SshSessionHandle ssh_session;
};

// One idle pooled connection (an element of a list in `sftp_auxiliary_sessions`).
struct SftpAuxiliaryConnection {
    std::optional<platform::BackgroundProcess> tunnel_process;
    std::optional<std::filesystem::path> runtime_key_file;
    ssh::SshSessionHandle ssh_session;
};

using AuxiliaryPool = state::SessionMap<std::vector<std::shared_ptr<SftpAuxiliaryConnection>>>;
using SessionsMap = state::SessionMap<std::shared_ptr<SftpSession>>;

inline constexpr std::size_t kMaxIdleConnections = 2;

// The three parts of a freshly opened connection, moved out of what the set-up returned.
SftpAuxiliaryConnection adopt_connection(ssh::OpenedSshSession&& opened);

// Ends the tunnel (kill, wait), deletes the key file, drops the session share. Never fails.
void close_auxiliary_connection(SftpAuxiliaryConnection& connection);
void close_sftp_session(SftpSession& session);

// The last connection given back for `session_id`, else a new one.
std::expected<SftpAuxiliaryConnection, std::string> take_auxiliary_connection(
    const state::App& app, AuxiliaryPool& pool, const std::string& session_id,
    const state::SshConnectionConfig& config);

// Keeps the connection idle when fewer than two are; closes it otherwise, and also when the
// session has been disconnected meanwhile (`sessions` is checked after the push, so a
// disconnect that ran in between cannot leave it behind).
void return_auxiliary_connection(AuxiliaryPool& pool, SessionsMap& sessions,
                                 const std::string& session_id, SftpAuxiliaryConnection connection);

// Removes the session and its idle connections; an unknown id is no error.
std::expected<void, std::string> disconnect_sftp_session(state::TerminalState& state,
                                                         const std::string& session_id);
// Every session and every idle connection (shut-down).
void disconnect_all_sftp_sessions(state::TerminalState& state);

// --- Errors ---------------------------------------------------------------------------------

// "[SFTP(N)] message" when the server answered a status, else "[Session(N)] message". Call
// under the session's lock, right after the failed call.
std::string sftp_error_text(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, int rc = 0);
// The message without its "[origin] " prefix.
std::string without_origin(std::string_view text);

// --- Channels and handles -------------------------------------------------------------------

class SftpChannel;
class ExtensionChannel;

// An open remote file or directory; closed (errors ignored) when dropped.
class RemoteHandle {
  public:
    RemoteHandle(std::shared_ptr<SftpChannel> channel, LIBSSH2_SFTP_HANDLE* handle)
        : channel_(std::move(channel)), handle_(handle) {}
    RemoteHandle(RemoteHandle&& o) noexcept : channel_(std::move(o.channel_)), handle_(o.handle_) {
        o.handle_ = nullptr;
    }
    RemoteHandle(const RemoteHandle&) = delete;
    RemoteHandle& operator=(const RemoteHandle&) = delete;
    RemoteHandle& operator=(RemoteHandle&&) = delete;
    ~RemoteHandle() { close(); }
    void close();
    // Closes and says whether the server took the close (it may report a late write error).
    std::expected<void, std::string> close_checked();

    // Up to `size` bytes, 0 at the end, or the SFTP library's error text.
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size);
    // Every byte, continuing short writes; "failed to write whole buffer" when none is taken.
    std::expected<void, std::string> write_all(const char* data, std::size_t size);
    // One pass of the library's pipelined write: it sends what of `data` it has not sent yet
    // (the bytes after those already in flight) and answers how many from the start the
    // server has acknowledged. The next call starts right after those, with the rest of what
    // is in flight and possibly more behind it.
    std::expected<std::size_t, std::string> write_some(const char* data, std::size_t size);
    // The whole rest of the file, in memory.
    std::expected<std::vector<std::uint8_t>, std::string> read_to_end();
    // Where the next read or write goes; reads already requested ahead are dropped.
    void seek(std::uint64_t offset);
    // fstat of the open file.
    std::expected<LIBSSH2_SFTP_ATTRIBUTES, std::string> attributes();
    // fsetstat of the permission bits alone (no umask applies).
    std::expected<void, std::string> set_permissions(unsigned long mode);
    // fsetstat of the owner and group.
    std::expected<void, std::string> set_owner(unsigned long uid, unsigned long gid);

  private:
    std::shared_ptr<SftpChannel> channel_;
    LIBSSH2_SFTP_HANDLE* handle_;
};

// One entry of a directory read: its name's bytes and the attributes sent with it.
struct RemoteItem {
    std::string name;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    bool is_directory() const {
        return (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
               (attrs.permissions & LIBSSH2_SFTP_S_IFMT) == LIBSSH2_SFTP_S_IFDIR;
    }
    bool is_symlink() const {
        return (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
               (attrs.permissions & LIBSSH2_SFTP_S_IFMT) == LIBSSH2_SFTP_S_IFLNK;
    }
    std::uint64_t size() const {
        return (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? attrs.filesize : 0;
    }
};

inline constexpr unsigned long kReadFlags = LIBSSH2_FXF_READ;
inline constexpr unsigned long kWriteFlags =
    LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;
inline constexpr long kFileMode = LIBSSH2_SFTP_S_IFREG | 0644;
inline constexpr long kDirectoryMode = LIBSSH2_SFTP_S_IFDIR | 0755;

// An SFTP subsystem channel on one SSH session, shut down when the last holder drops it.
// Every path is checked for a 0 byte before it goes to the library.
class SftpChannel : public std::enable_shared_from_this<SftpChannel> {
  public:
    static std::expected<std::shared_ptr<SftpChannel>, std::string> open(
        ssh::SshSessionHandle session);
    SftpChannel(ssh::SshSessionHandle session, LIBSSH2_SFTP* sftp);
    SftpChannel(const SftpChannel&) = delete;
    SftpChannel& operator=(const SftpChannel&) = delete;
    ~SftpChannel();

    ssh::SshSession& session() { return *session_; }
    LIBSSH2_SFTP* raw() const { return sftp_; }

    std::expected<RemoteHandle, std::string> open_file(std::string_view path, unsigned long flags,
                                                       long mode = kFileMode);
    // The whole directory ("." and ".." left out), its handle closed before it answers.
    std::expected<std::vector<RemoteItem>, std::string> read_directory(std::string_view path);
    // stat (follows links) or lstat.
    std::expected<LIBSSH2_SFTP_ATTRIBUTES, std::string> stat(std::string_view path,
                                                             bool follow = true);
    std::expected<std::string, std::string> realpath(std::string_view path);
    std::expected<void, std::string> mkdir(std::string_view path, long mode = kDirectoryMode);
    std::expected<void, std::string> rmdir(std::string_view path);
    std::expected<void, std::string> unlink(std::string_view path);
    std::expected<void, std::string> rename(std::string_view from, std::string_view to);
    std::expected<void, std::string> symlink(std::string_view target, std::string_view link);
    // What the link at `path` points to, as stored.
    std::expected<std::string, std::string> readlink(std::string_view path);
    // setstat with the given attributes (their flags say which are set).
    std::expected<void, std::string> set_attributes(std::string_view path,
                                                    LIBSSH2_SFTP_ATTRIBUTES attrs);

    // Renames `from` over an existing `to` in one step, with the server's
    // posix-rename@openssh.com; fails when the server does not offer it.
    std::expected<void, std::string> replace(std::string_view from, std::string_view to);

  private:
    // realpath (LIBSSH2_SFTP_REALPATH) or readlink (LIBSSH2_SFTP_READLINK) of `path`.
    std::expected<std::string, std::string> path_query(std::string_view path, int kind);

    ssh::SshSessionHandle session_;
    LIBSSH2_SFTP* sftp_;
    // A second SFTP channel for the requests the library does not make; opened on first use.
    std::unique_ptr<ExtensionChannel> extensions_;
    bool extensions_tried_ = false;
};

// --- Path helpers ---------------------------------------------------------------------------

// The server's canonical ".", "/" when it cannot tell.
std::string remote_home_path(const ssh::SshSessionHandle& session);
// `requested` trimmed (else `base`), canonicalised by the server when it can; fails only when
// no SFTP channel opens.
std::expected<std::string, std::string> resolve_remote_path(
    const ssh::SshSessionHandle& session, std::string_view base,
    const std::optional<std::string>& requested);

}  // namespace vorla::sftp
