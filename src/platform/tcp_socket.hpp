// An owned, close-on-exec socket in blocking mode, and whole sends and receives on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorla::platform {

// Sends every byte (no SIGPIPE, interrupted calls retried) or fails with the system's text.
std::expected<void, std::string> send_all(int fd, std::span<const std::uint8_t> bytes);
std::expected<void, std::string> send_all(int fd, std::string_view bytes);
// Fills `out` completely; false when the peer ended the stream first.
std::expected<bool, std::string> recv_exact(int fd, std::span<std::uint8_t> out);

class TcpSocket {
  public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : fd_(fd) {}
    TcpSocket(TcpSocket&& other) noexcept : fd_(other.release()) {}
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket() { close(); }

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives up ownership; the caller closes the descriptor.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void close();

    // Another handle of the same connection.
    std::expected<TcpSocket, std::string> duplicate() const;
    std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) const {
        return send_all(fd_, bytes);
    }
    // Up to buffer.size() bytes; 0 at end of stream.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) const;
    // Both directions; failures are ignored.
    void shutdown_both() const;
    void set_no_delay() const;

  private:
    int fd_ = -1;
};

}  // namespace vorla::platform
