// Whole reads and writes on an open descriptor, retrying interrupted and short calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorla::platform {

// Everything up to end of file; the system's error text on failure. The descriptor stays open.
std::expected<std::string, std::string> read_to_end(int fd);
// Every byte; the system's error text on failure. The descriptor stays open.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);
// One pread / pwrite at `offset`: bytes moved, or -1 with errno set.
long read_at_offset(int fd, void* buffer, std::size_t size, std::uint64_t offset);
long write_at_offset(int fd, const void* data, std::size_t size, std::uint64_t offset);
// Flushes the folder holding `path` so a rename into it survives a power cut. Best effort:
// some file systems cannot flush a folder, and the rename itself has already happened.
void sync_parent_folder(const std::string& path);

}  // namespace vorla::platform
