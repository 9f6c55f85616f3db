// The TCP connection of a Telnet session: connect, more handles of it, whole writes, shutdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorla::telnet {

// One owned descriptor of a connected socket (close-on-exec).
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(o.release()) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void close();

    // Another handle of the same connection.
    std::expected<Socket, std::string> duplicate() const;
    // Writes every byte (retrying short writes); the socket's error text on failure.
    std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) const;
    // Up to buffer.size() bytes; 0 at end of stream.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) const;
    // Both directions; failures are ignored.
    void shutdown_both() const;
    void set_no_delay() const;

  private:
    int fd_ = -1;
};

// Resolves "host:port" and tries each address in turn with a blocking connect. The error is
// the last attempt's (or the lookup's) text.
std::expected<Socket, std::string> connect_tcp(std::string_view host, std::uint16_t port);

}  // namespace vorla::telnet
