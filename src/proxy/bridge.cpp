#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/net.hpp"
#include "platform/os_error.hpp"
#include "proxy/proxy.hpp"

namespace vorla::proxy {

namespace {

constexpr std::size_t kRelayChunk = 8192;
constexpr int kPollMillis = 100;

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The relay is over once its session has ended and the local client has closed its side: a
// proxy or server that stays silent, or stops reading, must not keep it (and its thread and
// sockets) for good. While the client is there, the flag alone changes nothing.
struct RelayEnd {
    StopFlag stop_flag;
    int client_fd;
    bool reached() const {
        if (!stop_flag->load()) return false;
        return platform::peer_hung_up(client_fd);
    }
};

// Waits until `fd` is ready for `what` (or failed: the next call says so); false once the
// relay is over.
bool wait_ready(int fd, platform::Readiness what, const RelayEnd& end) {
    for (;;) {
        int n = platform::wait_ready(fd, what, kPollMillis);
        if (n > 0 || (n < 0 && errno != EINTR)) return true;
        if (end.reached()) return false;
    }
}

// Copies until end of stream or any error (which ends this direction like an end of stream).
void copy_stream(int from, int to, const RelayEnd& end) {
    char buf[kRelayChunk];
    for (;;) {
        if (!wait_ready(from, platform::Readiness::Input, end)) return;
        long n = platform::receive_now(from, buf, sizeof buf);
        if (n < 0 && platform::is_try_again(errno)) continue;
        if (n <= 0) return;
        std::size_t sent = 0;
        while (sent < static_cast<std::size_t>(n)) {
            if (!wait_ready(to, platform::Readiness::Output, end)) return;
            long k = platform::send_now(to, buf + sent, static_cast<std::size_t>(n) - sent);
            if (k < 0 && platform::is_try_again(errno)) continue;
            if (k < 0) return;
            sent += static_cast<std::size_t>(k);
        }
    }
}

void proxy_pipe_thread(platform::TcpSocket source, platform::TcpSocket destination, RelayEnd end) {
    copy_stream(source.fd(), destination.fd(), end);
    platform::shutdown_writing(destination.fd());
}

void relay_proxy_connection(platform::TcpSocket accepted, platform::TcpSocket upstream,
                            const StopFlag& stop_flag) {
    auto accepted_copy = accepted.duplicate();
    if (!accepted_copy) return;
    auto upstream_copy = upstream.duplicate();
    if (!upstream_copy) return;
    RelayEnd end{stop_flag, accepted.fd()};
    std::thread pipe;
    try {
        pipe = std::thread(proxy_pipe_thread, std::move(*accepted_copy), std::move(upstream), end);
    } catch (const std::system_error&) {
        return;  // closes every handle still held here
    }
    copy_stream(upstream_copy->fd(), accepted.fd(), end);
    platform::shutdown_writing(accepted.fd());
    pipe.join();
}

void proxy_bridge_thread(state::SshProxyConfig proxy, std::string target_host,
                         std::uint16_t target_port, platform::TcpSocket listener,
                         StopFlag stop_flag, std::shared_ptr<BridgeFailure> failure) {
    platform::TcpSocket accepted;
    while (!stop_flag->load()) {
        int fd = platform::accept_connection(listener.fd());
        if (fd >= 0) {
            accepted = platform::TcpSocket(fd);  // accept4 hands back a blocking socket
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;
        // Waiting in poll instead of a plain sleep lets a client in as soon as it connects.
        platform::wait_ready(listener.fd(), platform::Readiness::Input, kPollMillis);
    }
    if (!accepted.valid()) return;
    auto upstream = connect_through_proxy(proxy, target_host, target_port, stop_flag.get());
    if (!upstream) {
        // The client only sees its connection closed; the session tells the user why.
        if (upstream.error() != kProxyCancelled) failure->set(upstream.error());
        return;
    }
    relay_proxy_connection(std::move(accepted), std::move(*upstream), stop_flag);
}

}  // namespace

std::expected<ProxyBridge, std::string> start_proxy_bridge(state::SshProxyConfig proxy,
                                                           std::string target_host,
                                                           std::uint16_t target_port) {
    auto listener = platform::listen_on_loopback(true);
    if (!listener) return std::unexpected(listener.error());
    ProxyBridge bridge{listener->port, std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<BridgeFailure>()};
    try {
        std::thread(proxy_bridge_thread, std::move(proxy), std::move(target_host), target_port,
                    std::move(listener->socket), bridge.stop_flag, bridge.failure)
            .detach();
    } catch (const std::system_error& e) {
        return std::unexpected(platform::os_error_text(e.code().value()));
    }
    return bridge;
}

}  // namespace vorla::proxy
