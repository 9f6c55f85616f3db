#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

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
        pollfd p{client_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
};

// Waits until `fd` is ready for `events` (or failed: the next call says so); false once the
// relay is over.
bool wait_ready(int fd, short events, const RelayEnd& end) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, kPollMillis);
        if (n > 0 || (n < 0 && errno != EINTR)) return true;
        if (end.reached()) return false;
    }
}

// Copies until end of stream or any error (which ends this direction like an end of stream).
void copy_stream(int from, int to, const RelayEnd& end) {
    char buf[kRelayChunk];
    for (;;) {
        if (!wait_ready(from, POLLIN, end)) return;
        ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return;
        std::size_t sent = 0;
        while (sent < static_cast<std::size_t>(n)) {
            if (!wait_ready(to, POLLOUT, end)) return;
            ssize_t k = ::send(to, buf + sent, static_cast<std::size_t>(n) - sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (k < 0) return;
            sent += static_cast<std::size_t>(k);
        }
    }
}

void proxy_pipe_thread(platform::TcpSocket source, platform::TcpSocket destination, RelayEnd end) {
    copy_stream(source.fd(), destination.fd(), end);
    ::shutdown(destination.fd(), SHUT_WR);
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
    ::shutdown(accepted.fd(), SHUT_WR);
    pipe.join();
}

void proxy_bridge_thread(state::SshProxyConfig proxy, std::string target_host,
                         std::uint16_t target_port, platform::TcpSocket listener,
                         StopFlag stop_flag, std::shared_ptr<BridgeFailure> failure) {
    platform::TcpSocket accepted;
    while (!stop_flag->load()) {
        int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            accepted = platform::TcpSocket(fd);  // accept4 hands back a blocking socket
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;
        // Waiting in poll instead of a plain sleep lets a client in as soon as it connects.
        pollfd p{listener.fd(), POLLIN, 0};
        ::poll(&p, 1, kPollMillis);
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
    platform::TcpSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return std::unexpected(platform::os_error_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::listen(listener.fd(), SOMAXCONN) < 0) {
        return std::unexpected(platform::os_error_text(errno));
    }
    int flags = ::fcntl(listener.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return std::unexpected(platform::os_error_text(errno));
    }
    socklen_t len = sizeof addr;
    if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
        return std::unexpected(platform::os_error_text(errno));
    }
    ProxyBridge bridge{ntohs(addr.sin_port), std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<BridgeFailure>()};
    try {
        std::thread(proxy_bridge_thread, std::move(proxy), std::move(target_host), target_port,
                    std::move(listener), bridge.stop_flag, bridge.failure)
            .detach();
    } catch (const std::system_error& e) {
        return std::unexpected(platform::os_error_text(e.code().value()));
    }
    return bridge;
}

}  // namespace vorla::proxy
