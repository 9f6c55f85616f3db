/*
 * Repeats read and write until the input ends or the last byte is out, turning errno into text at
 * once. The two offset calls make a single pread or pwrite, so a short count or an EINTR is left
 * for their caller to handle.
 */
#include "platform/fd_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace vorla::platform {

std::expected<std::string, std::string> read_to_end(int fd) {
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        // A read of 0 bytes is the end of input, so a pipe is read until its last writer closes
        // it.
        if (n == 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        // A short write only moves the start forward: if 10 of 25 bytes go out, the next call
        // offers the remaining 15.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

long read_at_offset(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}

long write_at_offset(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

void sync_parent_folder(const std::string& path) {
    auto slash = path.find_last_of('/');
    // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace vorla::platform
