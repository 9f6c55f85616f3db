// Blocking socket reads and writes shared by the handshakes and the bridge.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vorla::proxy {

// Sends every byte (no SIGPIPE) or fails with the system's text.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);
// Reads exactly `n` bytes; an early end of stream is "failed to fill whole buffer".
std::expected<std::string, std::string> read_exact(int fd, std::size_t n);

}  // namespace vorla::proxy
