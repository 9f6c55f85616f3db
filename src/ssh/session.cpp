#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "keychain/keychain.hpp"
#include "known_hosts/known_hosts.hpp"
#include "platform/net.hpp"
#include "platform/os_error.hpp"
#include "ssh/ssh.hpp"
#include "ssh_client/ssh_client.hpp"

namespace vorla::ssh {

namespace {

using platform::os_error_text;

constexpr int kTunnelProbes = 40;
constexpr auto kTunnelProbePause = std::chrono::milliseconds(100);

void init_library_once() {
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

bool blank(const std::optional<std::string>& v) { return !v || keychain::is_blank(*v); }

// Binds 127.0.0.1:0 and hands back the port the system chose; the listener is closed again.
std::expected<std::uint16_t, std::string> free_local_port() {
    return platform::pick_loopback_port();
}

// Everything a failed set-up must undo, in the order the caller closes a session.
struct SetUp {
    OpenedSshSession opened;
    std::expected<OpenedSshSession, std::string> fail(std::string text) {
        opened.close();
        return std::unexpected(std::move(text));
    }
};

std::expected<void, std::string> start_jump_tunnel(const state::App& app,
                                                   const state::SshConnectionConfig& config,
                                                   const ssh_client::ProxyRoute& route,
                                                   OpenedSshSession& opened,
                                                   std::uint16_t& local_port) {
    auto port = free_local_port();
    if (!port) return std::unexpected(port.error());
    local_port = *port;

    ssh_client::ClientSetUp setup;
    if (config.auth_method == "key" && !blank(config.private_key)) {
        // Key text goes to a private runtime file: the client only takes a key by path.
        auto key = setup.add_key_file(app, {*config.private_key, "jump-key"});
        if (!key) return std::unexpected(key.error());
    }
    auto line = ssh_client::tunnel_line(local_port, config, route);
    line.key_file = setup.key_file();
    auto process = platform::BackgroundProcess::spawn(ssh_client::client_argv(line));
    if (!process) return std::unexpected(process.error());
    opened.tunnel.emplace(std::move(*process));
    if (!setup.secret_files().empty()) opened.key_file = setup.secret_files().front();
    setup.release();  // the session deletes the key file when it closes

    for (int attempt = 0; attempt < kTunnelProbes; ++attempt) {
        if (proxy::connect_tcp("127.0.0.1", local_port)) return {};
        // A client that has already given up will not bring the forward up.
        if (!opened.tunnel->running()) break;
        std::this_thread::sleep_for(kTunnelProbePause);
    }
    return std::unexpected("failed to establish proxy tunnel. Make sure the jump host " +
                           route.jump + " can be reached without interactive prompts.");
}

std::expected<void, std::string> log_in(LIBSSH2_SESSION* session,
                                        const state::SshConnectionConfig& config) {
    const std::string& user = config.username;
    if (config.auth_method == "key") {
        auto pick = keychain::pick_session_private_key(config);
        if (!pick) return std::unexpected(pick.error());
        if (!*pick) return std::unexpected("private key is required for this connection");
        return authenticate_with_private_key(session, user, (*pick)->value);
    }
    if (config.auth_method == "password") {
        auto password = keychain::resolve_secret(config.password, config.password_ref);
        if (!password) return std::unexpected(password.error());
        if (!*password || (*password)->empty())
            return std::unexpected("password is required for this connection");
        int rc = libssh2_userauth_password_ex(
            session, user.data(), static_cast<unsigned>(user.size()), (*password)->data(),
            static_cast<unsigned>((*password)->size()), nullptr);
        if (rc < 0) return std::unexpected(ssh_error_text(session, rc));
        return {};
    }
    return std::unexpected("unsupported authentication method");
}

// Offers first the host-key algorithms known_hosts already holds keys of for this host, so
// a host recorded by the external client with one key type is not met with another.
void prefer_known_host_keys(LIBSSH2_SESSION* session, const state::SshConnectionConfig& config) {
    auto path = known_hosts::known_hosts_path();
    if (!path) return;
    auto text = known_hosts::read_known_hosts_bytes(*path);
    if (!text || !*text) return;
    auto known = known_hosts::known_key_types(**text, config.host, config.port);
    if (known.empty()) return;
    const char** algs = nullptr;
    int n = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &algs);
    if (n <= 0) return;
    std::vector<std::string> supported(algs, algs + n);
    libssh2_free(session, algs);
    auto pref = host_key_preference(known, supported);
    if (!pref.empty()) libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, pref.c_str());
}

constexpr long kHandshakeLimitMs = 20000;
constexpr long kGoodbyeLimitMs = 2000;
// A quiet connection is asked for a sign of life after this long.
constexpr std::int64_t kKeepAliveAfterMs = 5000;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The library's own receive, plus a note of when the host last sent anything.
ssize_t receive_and_note(libssh2_socket_t fd, void* buffer, size_t length, int flags,
                         void** abstract) {
    ssize_t n = platform::receive_with_flags(fd, buffer, length, flags);
    if (n < 0) return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    if (n > 0 && abstract && *abstract)
        static_cast<SshSession::Clock*>(*abstract)->last_receive_ms.store(now_ms());
    return n;
}

}  // namespace

std::string host_silent_text() {
    return "the host did not answer within " + std::to_string(kHostSilenceLimitSeconds) + " s";
}

std::string ssh_error_text(LIBSSH2_SESSION* session, int code) {
    char* message = nullptr;
    int last = session ? libssh2_session_last_error(session, &message, nullptr, 0) : 0;
    if (last != 0) code = last;
    if (code == LIBSSH2_ERROR_TIMEOUT) {
        // The host has stopped answering: every later call on the connection (closing a
        // handle or a channel, the goodbye) would wait the whole limit again, so it ends now.
        if (void** abstract = session ? libssh2_session_abstract(session) : nullptr;
            abstract && *abstract) {
            int fd = static_cast<SshSession::Clock*>(*abstract)->fd;
            if (fd >= 0) platform::shutdown_both(fd);
        }
        return host_silent_text();
    }
    if (code == 0) code = LIBSSH2_ERROR_SOCKET_NONE;
    std::string text = message && *message ? message : "no other error listed";
    return "[Session(" + std::to_string(code) + ")] " + text;
}

namespace {
std::string handshake_error_text(LIBSSH2_SESSION* session, int code) {
    if (code == LIBSSH2_ERROR_TIMEOUT)
        return "the host accepted the connection but did not answer as an SSH server within " +
               std::to_string(kHandshakeLimitMs / 1000) + " s";
    return ssh_error_text(session, code);
}
}  // namespace

bool SshSession::peer_closed() const {
    char byte;
    for (;;) {
        long n = platform::receive_now(stream_.fd(), &byte, 1, true);
        if (n > 0) return false;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

SshSession::~SshSession() {
    if (session_) {
        // A host that stopped reading must not hold up the goodbye for the whole limit.
        libssh2_session_set_timeout(session_, kGoodbyeLimitMs);
        if (!aborted_.load()) libssh2_session_disconnect(session_, "closed");
        libssh2_session_free(session_);
    }
}

std::expected<void, std::string> SshSession::keep_alive() {
    if (aborted_.load()) return std::unexpected(std::string("the connection was closed"));
    if (!clock_) return {};
    std::int64_t now = now_ms();
    std::int64_t quiet = now - clock_->last_receive_ms.load();
    if (quiet >= std::int64_t{kHostSilenceLimitSeconds} * 1000) {
        abort();  // closing the channel would wait on the silent host too
        return std::unexpected(host_silent_text());
    }
    if (quiet < kKeepAliveAfterMs || now - last_keepalive_ms_ < kKeepAliveAfterMs) return {};
    // The library sends only while an interval is set; it is set for this one send, since a
    // standing interval would cut the blocking calls' waits short.
    libssh2_keepalive_config(session_, 1, 2);
    int next = 0;
    int rc = libssh2_keepalive_send(session_, &next);
    libssh2_keepalive_config(session_, 1, 0);
    last_keepalive_ms_ = now;
    if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN) return std::unexpected(ssh_error_text(session_, rc));
    return {};
}

void SshSession::abort() {
    aborted_.store(true);
    if (stream_.valid()) platform::shutdown_both(stream_.fd());
}

OpenedSshSession::OpenedSshSession(OpenedSshSession&& other) noexcept
    : session(std::move(other.session)),
      tunnel(std::move(other.tunnel)),
      key_file(std::move(other.key_file)) {
    other.tunnel.reset();
    other.key_file.reset();
}

OpenedSshSession& OpenedSshSession::operator=(OpenedSshSession&& other) noexcept {
    if (this != &other) {
        close();
        session = std::move(other.session);
        tunnel = std::move(other.tunnel);
        key_file = std::move(other.key_file);
        other.tunnel.reset();
        other.key_file.reset();
    }
    return *this;
}

void OpenedSshSession::close() {
    if (tunnel) {
        tunnel->kill_and_wait();
        tunnel.reset();
    }
    if (key_file) {
        keychain::remove_runtime_secret_file(*key_file);
        key_file.reset();
    }
    session.reset();
}

std::expected<void, std::string> authenticate_with_private_key(LIBSSH2_SESSION* session,
                                                               std::string_view username,
                                                               std::string_view key_value) {
    auto key = keychain::normalize_private_key(key_value);
    if (!key) return std::unexpected("private key is required for this connection");
    std::string user(username);
    int rc;
    if (keychain::is_private_key_text(*key)) {
        rc = libssh2_userauth_publickey_frommemory(session, user.data(), user.size(), nullptr, 0,
                                                   key->data(), key->size(), nullptr);
    } else {
        if (key->find('\0') != std::string::npos)
            return std::unexpected("private key path must not contain NUL characters");
        rc = libssh2_userauth_publickey_fromfile_ex(session, user.data(),
                                                    static_cast<unsigned>(user.size()), nullptr,
                                                    key->c_str(), nullptr);
    }
    if (rc < 0) return std::unexpected(ssh_error_text(session, rc));
    return {};
}

std::expected<OpenedSshSession, std::string> open_ssh_session(
    const state::App& app, const state::SshConnectionConfig& config) {
    SetUp setup;
    std::optional<platform::TcpSocket> stream;
    std::string tcp_host = config.host;
    std::uint16_t tcp_port = config.port;

    auto route = ssh_client::choose_proxy_route(config.proxy);
    if (!route) return std::unexpected(route.error());
    if (route->kind == ssh_client::ProxyRoute::Kind::Bridge) {
        // The own sessions go through the proxy in process, with no bridge.
        auto proxy = keychain::proxy_with_secret(*config.proxy);
        if (!proxy) return std::unexpected(proxy.error());
        auto s = proxy::connect_through_proxy(*proxy, config.host, config.port);
        if (!s) return std::unexpected(s.error());
        stream.emplace(std::move(*s));
    } else if (route->kind == ssh_client::ProxyRoute::Kind::Jump) {
        std::uint16_t local_port = 0;
        if (auto t = start_jump_tunnel(app, config, *route, setup.opened, local_port); !t)
            return setup.fail(t.error());
        tcp_host = "127.0.0.1";
        tcp_port = local_port;
    }
    if (!stream) {
        auto s = proxy::connect_tcp(tcp_host, tcp_port);
        if (!s) return setup.fail(s.error());
        stream.emplace(std::move(*s));
    }

    init_library_once();
    auto clock = std::make_unique<SshSession::Clock>();
    clock->last_receive_ms.store(now_ms());
    LIBSSH2_SESSION* raw = libssh2_session_init_ex(nullptr, nullptr, nullptr, clock.get());
    if (raw == nullptr) return setup.fail(ssh_error_text(nullptr, LIBSSH2_ERROR_ALLOC));
    libssh2_session_callback_set(raw, LIBSSH2_CALLBACK_RECV,
                                 reinterpret_cast<void*>(&receive_and_note));
    int fd = stream->fd();
    clock->fd = fd;
    auto session = std::make_shared<SshSession>(raw, std::move(*stream), std::move(clock));
    setup.opened.session = session;

    // Nobody else holds the session yet, so its lock is not needed here.
    prefer_known_host_keys(raw, config);
    // A peer that accepts the connection but never speaks SSH must not hold the start for
    // good: each wait of the handshake and the login has a limit, and so has every later
    // blocking call. A remote command that prints nothing for minutes is polled without
    // blocking and kept alive instead (`keep_alive`).
    libssh2_session_set_timeout(raw, kHandshakeLimitMs);
    if (int rc = libssh2_session_handshake(raw, fd); rc < 0)
        return setup.fail(handshake_error_text(raw, rc));
    if (auto v = verify_host_key(raw, config.host, config.port); !v) return setup.fail(v.error());
    if (auto l = log_in(raw, config); !l) return setup.fail(l.error());
    if (!libssh2_userauth_authenticated(raw)) return setup.fail("authentication failed");
    libssh2_session_set_timeout(raw, long{kHostSilenceLimitSeconds} * 1000);
    return std::move(setup.opened);
}

}  // namespace vorla::ssh
