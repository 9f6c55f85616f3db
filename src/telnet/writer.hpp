// The session's writer: every byte the user types and every prompt answer goes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/tcp_socket.hpp"
#include "state/guarded.hpp"

namespace vorla::telnet {

// What a session sends: typed input, prompt answers, protocol replies and window-size
// reports, in the order they were sent. A send never waits for the server to read: what the
// connection cannot take now waits here, and the session's reader passes it on as the server
// reads, so a server that stops reading holds up none of the session's requests.
class OutputQueue {
  public:
    OutputQueue() = default;
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Takes the connection's sending handle. When the reader's wake-up cannot be made, fails
    // and so does every send.
    std::expected<void, std::string> open(platform::TcpSocket socket);
    // Sends what the connection takes now and keeps the rest after what waits already. Fails
    // with the socket's error, once `kPendingLimit` bytes wait, and after `close`.
    std::expected<void, std::string> send(std::span<const std::uint8_t> bytes);
    // For the reader: bytes wait for the connection to take them.
    bool waiting() const { return !pending_.empty(); }
    // For the reader, once the connection can take more.
    void flush();
    // Readable when bytes start to wait, so the reader watches the connection for room.
    int wake_fd() const { return wake_; }
    // The session ended: what waits is dropped, later sends fail.
    void close();

    static constexpr std::size_t kPendingLimit = 16 * 1024 * 1024;

  private:
    std::expected<void, std::string> send_pending();

    platform::TcpSocket socket_;
    int wake_ = -1;
    std::string pending_;
    std::string failure_;  // the connection's error, once a send failed
    bool closed_ = false;
};

// The one handle all sends of a session go through.
using ControlStream = state::Guarded<OutputQueue>;

inline constexpr const char* kControlStreamLockError = "failed to lock telnet control stream";

std::shared_ptr<ControlStream> make_control_stream(platform::TcpSocket socket);

class TelnetWriter {
  public:
    explicit TelnetWriter(std::shared_ptr<ControlStream> stream) : stream_(std::move(stream)) {}

    // Converts line ends and IAC, then hands the result to the queue in one locked send.
    // Returns the number of input bytes taken (all of them).
    std::expected<std::size_t, std::string> write(std::span<const std::uint8_t> bytes);
    // Only takes and releases the control-stream lock.
    std::expected<void, std::string> flush();

  private:
    std::shared_ptr<ControlStream> stream_;
    bool last_was_cr_ = false;
};

// Hands `bytes` unchanged to the control stream's queue in one locked send.
std::expected<void, std::string> send_raw(ControlStream& stream,
                                          std::span<const std::uint8_t> bytes);

}  // namespace vorla::telnet
