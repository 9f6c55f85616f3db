// Writes into a local file at a given place, as the downloads and the staged uploads do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace vorla::sftp {

// pwrite of every byte at `offset`; the system's error text.
std::expected<void, std::string> write_at(int fd, const char* data, std::size_t size,
                                          std::uint64_t offset);

}  // namespace vorla::sftp
