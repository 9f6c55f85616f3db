/*
 * Wraps the Linux socket, poll, eventfd, resolver and random-source calls, leaving retries to the
 * caller except in the random fill, which resumes by itself. An outgoing connection runs in steps:
 * resolve a name into copied addresses, begin a non-blocking connect on one, wait until the socket
 * is writable, then ask for the outcome. The listening side binds to loopback at a port the kernel
 * picks, listens, and accepts. Failures come back as errno, an error code or ready-made text,
 * depending on the call; helpers whose failure changes nothing for the caller drop it.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/os_error.hpp"

namespace vorla::platform {

int wait_ready(int fd, Readiness what, int timeout_ms) {
    pollfd p{fd, static_cast<short>(what == Readiness::Input ? POLLIN : POLLOUT), 0};
    return ::poll(&p, 1, timeout_ms);
}

int wait_any(std::span<WaitEntry> entries, int timeout_ms) {
    std::vector<pollfd> fds;
    fds.reserve(entries.size());
    // An entry that asks for neither direction is still polled, since poll reports hang-ups and
    // errors unasked. A negative fd is skipped by poll and comes back with no flag set.
    for (const auto& e : entries)
        fds.push_back(
            pollfd{e.fd, static_cast<short>((e.input ? POLLIN : 0) | (e.output ? POLLOUT : 0)), 0});
    int n = ::poll(fds.data(), fds.size(), timeout_ms);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A timeout or failed poll clears the results too, so flags left from an earlier wait on
        // the same entries can't be taken for new ones.
        short r = n > 0 ? fds[i].revents : 0;
        entries[i].readable = (r & POLLIN) != 0;
        entries[i].writable = (r & POLLOUT) != 0;
        entries[i].failed = (r & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return n;
}

// Non-blocking matters for draining: reading a counter that stands at zero then fails at once
// instead of hanging the thread.
int make_wake_descriptor() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// Adds one to the counter, so several signals before a drain merge into a single wake-up; a waiter
// must look for all pending work, not one item per wake.
void signal_wake(int fd) {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// One read returns the whole count and resets it to zero, however many signals came before.
void drain_wake(int fd) {
    std::uint64_t count;
    (void)!::read(fd, &count, sizeof count);
}

bool peer_hung_up(int fd) {
    // Only POLLRDHUP has to be asked for; poll sets POLLHUP and POLLERR by itself. A hang-up can
    // show while received bytes are still queued, so true doesn't mean there is nothing left to
    // read.
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool is_try_again(int code) { return code == EINTR || code == EAGAIN || code == EWOULDBLOCK; }

long receive_with_flags(int fd, void* buffer, std::size_t size, int flags) {
    return ::recv(fd, buffer, size, flags);
}

// MSG_DONTWAIT covers this one call, so the socket's own blocking mode stays as it is for other
// users of the descriptor.
long receive_now(int fd, void* buffer, std::size_t size, bool peek) {
    return ::recv(fd, buffer, size, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
}

long receive_blocking(int fd, void* buffer, std::size_t size) {
    return ::recv(fd, buffer, size, 0);
}

long send_now(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

long send_blocking(int fd, const void* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

int set_nonblocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    // Changes just the O_NONBLOCK bit and keeps the other status flags; the second fcntl is
    // skipped when the mode is already right.
    int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) return errno;
    return 0;
}

// Turns off Nagle's algorithm so small writes leave at once rather than waiting for earlier data
// to be acknowledged.
void set_no_delay(int fd) {
    int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

namespace {

// Splits the limit because tv_usec must stay below one million: 1,500,000 microseconds become 1
// second and 500,000 microseconds. A zero limit gives an all-zero timeval, which the kernel takes
// as no limit.
int set_limit(int fd, int option, std::chrono::microseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1'000'000);
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : errno;
}

}  // namespace

int set_receive_limit(int fd, std::chrono::microseconds limit) {
    return set_limit(fd, SO_RCVTIMEO, limit);
}

int set_send_limit(int fd, std::chrono::microseconds limit) {
    return set_limit(fd, SO_SNDTIMEO, limit);
}

// The peer sees the end of the stream, while receiving still works here. Neither shutdown frees
// the descriptor; it must still be closed.
void shutdown_writing(int fd) { ::shutdown(fd, SHUT_WR); }
void shutdown_both(int fd) { ::shutdown(fd, SHUT_RDWR); }
void close_descriptor(int fd) {
    if (fd >= 0) ::close(fd);
}

namespace {

// A socket bound to 127.0.0.1 at a port the system picks, and that port.
std::expected<LoopbackListener, std::string> bind_loopback() {
    TcpSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valid()) return std::unexpected(os_error_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(os_error_text(errno));
    // Port 0 made the kernel choose, so the real port is known only by reading the bound address
    // back, in network byte order.
    socklen_t len = sizeof addr;
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return std::unexpected(os_error_text(errno));
    return LoopbackListener{std::move(s), ntohs(addr.sin_port)};
}

}  // namespace

std::expected<LoopbackListener, std::string> listen_on_loopback(bool nonblocking) {
    auto bound = bind_loopback();
    if (!bound) return bound;
    if (::listen(bound->socket.fd(), SOMAXCONN) != 0) return std::unexpected(os_error_text(errno));
    // Affects the listener alone: accept4 gives each accepted socket its own flags, so those block
    // either way.
    if (nonblocking) {
        if (int e = set_nonblocking(bound->socket.fd(), true); e != 0)
            return std::unexpected(os_error_text(e));
    }
    return bound;
}

// Nothing reserves the port once this returns, so a caller must be ready for its own bind to fail.
std::expected<std::uint16_t, std::string> pick_loopback_port() {
    auto bound = bind_loopback();
    if (!bound) return std::unexpected(bound.error());
    return bound->port;
}

int accept_connection(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

namespace {

std::string address_text(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = {};
    // The brackets keep the colons of an IPv6 address apart from the one before the port. Any
    // other family is read as IPv4.
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in4->sin_port));
}

// Points into the address's own bytes, so the result is valid only while that object lives
// unchanged.
const sockaddr* as_sockaddr(const SocketAddress& a) {
    return reinterpret_cast<const sockaddr*>(a.bytes.data());
}

}  // namespace

std::string SocketAddress::text() const { return address_text(as_sockaddr(*this)); }

std::expected<std::vector<SocketAddress>, std::string> resolve_tcp(const std::string& host,
                                                                   std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM only says that the cause is in errno; the other codes have their own text
        // from gai_strerror.
        if (rc == EAI_SYSTEM) return std::unexpected(os_error_text(errno));
        return std::unexpected(std::string(::gai_strerror(rc)));
    }
    // Owns the resolver's list from here on, so it is freed even if building the result throws.
    // The addresses are copied out because they die with the list.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    std::vector<SocketAddress> out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const auto* bytes = reinterpret_cast<const std::byte*>(a->ai_addr);
        out.push_back(SocketAddress{a->ai_family, a->ai_socktype, a->ai_protocol,
                                    std::vector<std::byte>(bytes, bytes + a->ai_addrlen)});
    }
    return out;
}

std::expected<ConnectStart, int> begin_connect(const SocketAddress& address) {
    TcpSocket s(
        ::socket(address.family, address.type | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol));
    if (!s.valid()) return std::unexpected(errno);
    // A failed connect is still a normal result here: the error is kept in code, so the caller
    // must check it. On EINPROGRESS, wait for the socket to become writable before calling
    // connect_outcome.
    int code =
        ::connect(s.fd(), as_sockaddr(address), static_cast<socklen_t>(address.bytes.size())) == 0
            ? 0
            : errno;
    return ConnectStart{std::move(s), code};
}

// Reading SO_ERROR also clears it, so ask once and keep the answer. Asked before the socket is
// writable, 0 may just mean the connect is still under way.
int connect_outcome(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

void poke_loopback_port(std::uint16_t port, bool ipv6, int limit_ms) {
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    int rc;
    if (ipv6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(port);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // Gives a connect under way up to limit_ms to finish before the close below.
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, limit_ms);
    }
    ::close(fd);
}

std::optional<std::string> peer_host(int fd) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr =
        peer.ss_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr)
            : &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
    // Fails for a family other than IPv4 and IPv6, such as a Unix socket, which then yields none.
    if (!inet_ntop(peer.ss_family, addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

std::optional<std::array<std::uint8_t, 4>> ipv4_literal(const std::string& text) {
    std::array<std::uint8_t, 4> out{};
    if (::inet_pton(AF_INET, text.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

// Brackets aren't accepted: "::1" gives fifteen zero bytes and a 1, "[::1]" gives none.
std::optional<std::array<std::uint8_t, 16>> ipv6_literal(const std::string& text) {
    std::array<std::uint8_t, 16> out{};
    if (::inet_pton(AF_INET6, text.c_str(), out.data()) != 1) return std::nullopt;
    return out;
}

std::expected<void, std::string> secure_random(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, so each pass continues after those already
    // written. An empty span succeeds without a call; after an error the buffer may be partly
    // filled.
    while (got < out.size()) {
        ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace vorla::platform
