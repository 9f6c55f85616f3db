/*
 * Writes a whole buffer at a file offset, looping because one call may take only part of it: 100
 * bytes at offset 0 with 60 accepted leaves 40 to write at 60.
 */
#include "sftp/shared/local_write.hpp"

#include <cerrno>

#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"
#include "sftp/shared/frame.hpp"

namespace vorla::sftp {

std::expected<void, std::string> write_at(int fd, const char* data, std::size_t size,
                                          std::uint64_t offset) {
    while (size > 0) {
        long n = platform::write_at_offset(fd, data, size, offset);
        if (n < 0) {
            // Nothing was written when a signal interrupted the call, so the same range is tried
            // again.
            if (errno == EINTR) continue;
            return std::unexpected(platform::os_error_text(errno));
        }
        // Without this, a call that accepts nothing would loop forever.
        if (n == 0) return std::unexpected(std::string(kFailedToWriteWholeBuffer));
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace vorla::sftp
