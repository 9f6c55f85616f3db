/*
 * Wraps blocking socket calls: interrupted ones are retried, and the whole-buffer helpers go on
 * after short sends and receives. TcpSocket owns one descriptor, with -1 for none, and closes it
 * when destroyed or assigned over.
 */
#include "platform/tcp_socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace vorla::platform {

std::expected<void, std::string> send_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::string> send_all(int fd, std::string_view bytes) {
    return send_all(fd,
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// False can come after part of `out` was filled, so its content counts only on true. An empty
// `out` gives true without touching the socket.
std::expected<bool, std::string> recv_exact(int fd, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::recv(fd, out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return false;
        } else if (errno != EINTR) {
            return std::unexpected(os_error_text(errno));
        }
    }
    return true;
}

// The self check keeps a socket from closing the descriptor it is about to keep.
TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

void TcpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Both descriptors refer to one connection, which stays open until the last is closed;
// shutdown_both on either ends it for both.
std::expected<TcpSocket, std::string> TcpSocket::duplicate() const {
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return TcpSocket(fd);
}

std::expected<std::size_t, std::string> TcpSocket::read(std::span<std::uint8_t> buffer) const {
    for (;;) {
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
    }
}

void TcpSocket::shutdown_both() const {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpSocket::set_no_delay() const {
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace vorla::platform
