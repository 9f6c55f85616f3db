// Blocking socket reads shared by the handshakes (writes: platform::send_all).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vorla::proxy {

// Reads exactly `n` bytes; an early end of stream is "failed to fill whole buffer".
std::expected<std::string, std::string> read_exact(int fd, std::size_t n);

}  // namespace vorla::proxy
