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

// The one handle all sends of a session go through; each holder writes one whole buffer.
using ControlStream = state::Guarded<platform::TcpSocket>;

inline constexpr const char* kControlStreamLockError = "failed to lock telnet control stream";

std::shared_ptr<ControlStream> make_control_stream(platform::TcpSocket socket);

class TelnetWriter {
  public:
    explicit TelnetWriter(std::shared_ptr<ControlStream> stream) : stream_(std::move(stream)) {}

    // Converts line ends and IAC, then sends the result in one locked write. Returns the
    // number of input bytes taken (all of them).
    std::expected<std::size_t, std::string> write(std::span<const std::uint8_t> bytes);
    // Only takes and releases the control-stream lock.
    std::expected<void, std::string> flush();

  private:
    std::shared_ptr<ControlStream> stream_;
    bool last_was_cr_ = false;
};

// Sends `bytes` unchanged in one locked write of the control stream.
std::expected<void, std::string> send_raw(ControlStream& stream,
                                          std::span<const std::uint8_t> bytes);

}  // namespace vorla::telnet
