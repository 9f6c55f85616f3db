#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/os_error.hpp"
#include "proxy/io.hpp"
#include "proxy/protocol.hpp"
#include "proxy/proxy.hpp"

namespace vorla::proxy {

std::expected<std::string, std::string> read_exact(int fd, std::size_t n) {
    std::string out(n, '\0');
    auto full = platform::recv_exact(
        fd, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    if (!full) return std::unexpected(full.error());
    if (!*full) return std::unexpected(std::string("failed to fill whole buffer"));
    return out;
}

namespace {

// A connect cut short by a signal goes on in the background; wait for its outcome.
int finish_interrupted_connect(int fd) {
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

// Gathers the answer head without consuming what follows it: the proxy may send the
// target's first bytes (an SSH banner) in the same segment, and they belong to the caller.
std::expected<std::string, std::string> read_http_answer(int fd) {
    std::string gathered;
    char buf[kHttpReadChunk];
    while (gathered.size() < kHttpAnswerLimit) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::os_error_text(errno));
        }
        if (n == 0) break;
        std::string combined = gathered + std::string(buf, static_cast<std::size_t>(n));
        std::size_t take = static_cast<std::size_t>(n);
        auto head = http_head_length(combined);
        if (head) take = *head - gathered.size();
        auto consumed = read_exact(fd, take);
        if (!consumed) return std::unexpected(consumed.error());
        gathered += *consumed;
        if (head) break;
    }
    return gathered;
}

std::expected<void, std::string> http_connect(int fd, const state::SshProxyConfig& proxy,
                                              std::string_view host, std::uint16_t port) {
    if (auto w = platform::send_all(fd, build_http_connect_request(proxy, host, port)); !w)
        return w;
    auto answer = read_http_answer(fd);
    if (!answer) return std::unexpected(answer.error());
    return check_http_answer(*answer);
}

std::expected<void, std::string> socks5_connect(int fd, const state::SshProxyConfig& proxy,
                                                std::string_view host, std::uint16_t port) {
    if (auto w = platform::send_all(fd, socks5_greeting(proxy)); !w) return w;
    auto choice = read_exact(fd, 2);
    if (!choice) return std::unexpected(choice.error());
    auto method = socks5_method_choice(*choice);
    if (!method) return std::unexpected(method.error());
    if (*method == Socks5Method::UsernamePassword) {
        auto request = socks5_auth_request(proxy);
        if (!request) return std::unexpected(request.error());
        if (auto w = platform::send_all(fd, *request); !w) return w;
        auto reply = read_exact(fd, 2);
        if (!reply) return std::unexpected(reply.error());
        if (auto ok = socks5_auth_reply(*reply); !ok) return ok;
    }
    auto request = socks5_connect_request(host, port);
    if (!request) return std::unexpected(request.error());
    if (auto w = platform::send_all(fd, *request); !w) return w;
    auto head = read_exact(fd, 4);
    if (!head) return std::unexpected(head.error());
    auto bound = socks5_connect_reply(*head);
    if (!bound) return std::unexpected(bound.error());
    std::size_t rest = bound->fixed;
    if (bound->length_prefixed) {
        auto len = read_exact(fd, 1);
        if (!len) return std::unexpected(len.error());
        rest = static_cast<unsigned char>((*len)[0]) + 2u;
    }
    auto discarded = read_exact(fd, rest);
    if (!discarded) return std::unexpected(discarded.error());
    return {};
}

}  // namespace

std::expected<platform::TcpSocket, std::string> connect_tcp(std::string_view host,
                                                            std::uint16_t port) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(std::string(host).c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) return std::unexpected(platform::os_error_text(errno));
        return std::unexpected(std::string(::gai_strerror(rc)));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    std::string last = "could not resolve to any addresses";
    for (addrinfo* a = found; a; a = a->ai_next) {
        platform::TcpSocket s(
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!s.valid()) {
            last = platform::os_error_text(errno);
            continue;
        }
        int r = ::connect(s.fd(), a->ai_addr, a->ai_addrlen);
        int err = r == 0 ? 0 : errno;
        if (err == EINTR) err = finish_interrupted_connect(s.fd());
        if (err == 0) return s;
        last = platform::os_error_text(err);
    }
    return std::unexpected(last);
}

std::expected<platform::TcpSocket, std::string> connect_through_proxy(
    const state::SshProxyConfig& proxy, std::string_view target_host, std::uint16_t target_port) {
    bool http = proxy.kind == "http";
    if (!http && proxy.kind != "socket") {
        return std::unexpected("unsupported proxy type: " + proxy.kind);
    }
    if (http) {
        if (auto ok = check_http_target_host(target_host); !ok) {
            return std::unexpected(ok.error());
        }
    }
    auto stream = connect_tcp(proxy.host, proxy.port);
    if (!stream) return std::unexpected(stream.error());
    auto ok = http ? http_connect(stream->fd(), proxy, target_host, target_port)
                   : socks5_connect(stream->fd(), proxy, target_host, target_port);
    if (!ok) return std::unexpected(ok.error());  // the stream closes on the way out
    return std::move(*stream);
}

}  // namespace vorla::proxy
