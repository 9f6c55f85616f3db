// The back end's own SSH sessions (libssh2): set-up directly, through an HTTP or SOCKS5 proxy
// or a jump-host tunnel, host-key checks against known_hosts, password and key login, and
// the remote OS probe.
//
// For users of a session (the SFTP file manager):
//  - `open_ssh_session` blocks until the session is authenticated or has failed; a failure
//    leaves nothing behind (no tunnel, no key file, no socket).
//  - `OpenedSshSession::session` is a shared handle: copy it freely; the last copy to go
//    disconnects and closes the socket. Every call into libssh2 on it must run inside
//    `with(...)` (or under `lock()`), which serialises the threads sharing it.
//  - Every blocking call on a session waits at most `kHostSilenceLimitSeconds` and then fails
//    with `host_silent_text()`; `SshSession::abort()` ends every wait at once.
//  - `OpenedSshSession::close()` (also run by its destructor) ends the tunnel (kill, then
//    wait), deletes the key file and drops this holder's share of the session. Moving
//    `tunnel` and `key_file` out into a record of your own is fine: a `BackgroundProcess`
//    kills and reaps its process when destroyed, so none is ever left running.
#pragma once

#include <libssh2.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/background_process.hpp"
#include "proxy/proxy.hpp"
#include "state/app.hpp"
#include "state/ssh_connection.hpp"

namespace vorla::ssh {

// "[Session(N)] message" from the session's last error; `code` stands in when the session
// has none recorded. Without a session (or a message) the message is "no other error listed".
std::string ssh_error_text(LIBSSH2_SESSION* session, int code = 0);

// How long a blocking call on a session may wait, and how long a connection may stay silent
// while a command runs, before the host counts as not answering.
inline constexpr int kHostSilenceLimitSeconds = 20;
// What a call that ran into the limit answers.
std::string host_silent_text();

// One libssh2 session over its own TCP connection. Blocking, and every blocking call ends
// with LIBSSH2_ERROR_TIMEOUT once it has waited `kHostSilenceLimitSeconds`.
class SshSession {
  public:
    // The session's connection as its receive hook sees it (the library's abstract pointer):
    // when bytes last came in from the host, and the socket, which a call that ran into the
    // limit shuts down.
    struct Clock {
        std::atomic<std::int64_t> last_receive_ms{0};
        int fd = -1;
    };

    SshSession(LIBSSH2_SESSION* session, platform::TcpSocket stream,
               std::unique_ptr<Clock> clock = nullptr)
        : session_(session), stream_(std::move(stream)), clock_(std::move(clock)) {}
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;
    // Disconnects, frees the session and closes the socket.
    ~SshSession();

    // Runs `work(LIBSSH2_SESSION*)` under the session's lock and returns what it returns. The
    // lock is recursive, so helpers that take it may call each other.
    template <class Work>
    decltype(auto) with(Work&& work) {
        std::lock_guard lock(mutex_);
        return std::forward<Work>(work)(session_);
    }
    // For longer stretches: hold this while using `raw()`.
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }
    LIBSSH2_SESSION* raw() const { return session_; }
    // `ssh_error_text` for this session; call it while holding the lock.
    std::string error_text(int code = 0) const { return ssh_error_text(session_, code); }
    // True when the server has closed the connection (or it was reset): nothing sent on this
    // session can arrive any more. A connection that is merely silent counts as open.
    bool peer_closed() const;

    // For loops that poll the session without blocking (a long quiet remote command): asks
    // the host for a sign of life once it has been quiet a few seconds, and fails with
    // `host_silent_text()` once nothing has come for the limit. Call under the lock.
    std::expected<void, std::string> keep_alive();

    // Ends the connection under every call still waiting on it, from any thread and without
    // the lock: those calls fail at once, and nothing waits on the host any more.
    void abort();

  private:
    std::recursive_mutex mutex_;
    LIBSSH2_SESSION* session_;
    platform::TcpSocket stream_;
    std::unique_ptr<Clock> clock_;
    std::atomic<bool> aborted_{false};
    std::int64_t last_keepalive_ms_ = 0;
};

using SshSessionHandle = std::shared_ptr<SshSession>;

// What a set-up hands its caller.
struct OpenedSshSession {
    SshSessionHandle session;
    std::optional<platform::BackgroundProcess> tunnel;  // the jump-host tunnel, when used
    std::optional<std::filesystem::path> key_file;      // a runtime secret file to delete

    OpenedSshSession() = default;
    OpenedSshSession(OpenedSshSession&& other) noexcept;
    OpenedSshSession& operator=(OpenedSshSession&& other) noexcept;
    ~OpenedSshSession() { close(); }

    // Kills and waits for the tunnel, deletes the key file, drops the session. Idempotent.
    void close();
};

// The whole set-up; see the header comment. Errors are the texts the commands answer.
std::expected<OpenedSshSession, std::string> open_ssh_session(
    const state::App& app, const state::SshConnectionConfig& config);

// After the handshake: accepts a matching key, refuses a changed one, records an unknown
// host under `host` (bare for port 22, else "[host]:port") by appending one line.
std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, std::string_view host,
                                                 std::uint16_t port);

// Key text logs in from memory; any other value is a key file's path. No passphrase.
std::expected<void, std::string> authenticate_with_private_key(LIBSSH2_SESSION* session,
                                                               std::string_view username,
                                                               std::string_view key_value);

// The host-key algorithms to offer, best first: those of `supported` that sign with one of
// the key types known_hosts lists for the host, then the rest of `supported` in its order.
// Empty when no known type maps to a supported algorithm (the library's default then holds).
std::string host_key_preference(const std::vector<std::string>& known_types,
                                const std::vector<std::string>& supported);

// The remote shell command of the OS probe.
extern const std::string_view kOsProbeCommand;
// The probe's result from its merged output and exit status.
std::expected<std::string, std::string> judge_os_probe(std::string_view output, int exit_status);

// Opens a session, runs the probe, closes everything: "ID|ID_LIKE" or an error text.
std::expected<std::string, std::string> detect_remote_host_os(
    const state::App& app, const state::SshConnectionConfig& config);

}  // namespace vorla::ssh
