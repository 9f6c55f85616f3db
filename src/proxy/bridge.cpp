#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/os_error.hpp"
#include "proxy/io.hpp"
#include "proxy/proxy.hpp"

namespace vorla::proxy {

namespace {

constexpr std::size_t kRelayChunk = 8192;
constexpr int kPollMillis = 100;

// Copies until end of stream or any error (which ends this direction like an end of stream).
void copy_stream(int from, int to) {
    char buf[kRelayChunk];
    for (;;) {
        ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (!platform::send_all(to, std::string_view(buf, static_cast<std::size_t>(n)))) return;
    }
}

void proxy_pipe_thread(platform::TcpSocket source, platform::TcpSocket destination) {
    copy_stream(source.fd(), destination.fd());
    ::shutdown(destination.fd(), SHUT_WR);
}

void relay_proxy_connection(platform::TcpSocket accepted, platform::TcpSocket upstream) {
    auto accepted_copy = accepted.duplicate();
    if (!accepted_copy) return;
    auto upstream_copy = upstream.duplicate();
    if (!upstream_copy) return;
    std::thread pipe;
    try {
        pipe = std::thread(proxy_pipe_thread, std::move(*accepted_copy), std::move(upstream));
    } catch (const std::system_error&) {
        return;  // closes every handle still held here
    }
    copy_stream(upstream_copy->fd(), accepted.fd());
    ::shutdown(accepted.fd(), SHUT_WR);
    pipe.join();
}

void proxy_bridge_thread(state::SshProxyConfig proxy, std::string target_host,
                         std::uint16_t target_port, platform::TcpSocket listener,
                         std::shared_ptr<std::atomic<bool>> stop_flag) {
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
    auto upstream = connect_through_proxy(proxy, target_host, target_port);
    if (!upstream) return;  // the client sees its connection closed and reports it itself
    relay_proxy_connection(std::move(accepted), std::move(*upstream));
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
    ProxyBridge bridge{ntohs(addr.sin_port), std::make_shared<std::atomic<bool>>(false)};
    try {
        std::thread(proxy_bridge_thread, std::move(proxy), std::move(target_host), target_port,
                    std::move(listener), bridge.stop_flag)
            .detach();
    } catch (const std::system_error& e) {
        return std::unexpected(platform::os_error_text(e.code().value()));
    }
    return bridge;
}

}  // namespace vorla::proxy
