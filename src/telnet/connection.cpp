/*
 * Wraps a connected socket descriptor with single ownership and turns system call failures into
 * error text. Connecting is left to the proxy module, whose descriptor is moved into a Socket.
 */
#include "telnet/connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/os_error.hpp"
#include "proxy/proxy.hpp"

namespace vorla::telnet {

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        // The old descriptor is closed before the new one is taken, or it would leak.
        close();
        fd_ = o.release();
    }
    return *this;
}

void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::expected<Socket, std::string> Socket::duplicate() const {
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(platform::os_error_text(errno));
    return Socket(fd);
}

std::expected<void, std::string> Socket::write_all(std::span<const std::uint8_t> bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the data, so done marks where to resume. MSG_NOSIGNAL turns a
        // closed peer into an EPIPE error; a SIGPIPE would by default end the process.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::os_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<std::size_t, std::string> Socket::read(std::span<std::uint8_t> buffer) const {
    for (;;) {
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(platform::os_error_text(errno));
    }
}

void Socket::shutdown_both() const {
    // Shutdown acts on the connection, not the descriptor, so it also wakes a thread blocked in
    // read on a duplicate.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Socket::set_no_delay() const {
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::expected<Socket, std::string> connect_tcp(std::string_view host, std::uint16_t port) {
    auto stream = proxy::connect_tcp(host, port);
    if (!stream) return std::unexpected(stream.error());
    return Socket(stream->release());
}

}  // namespace vorla::telnet
