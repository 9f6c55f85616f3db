/*
 * Takes an exclusive flock by polling and ties it to a descriptor that the FileLock object owns.
 * Moving the object hands over the descriptor and leaves -1 behind, so the lock is released once,
 * by whichever object holds it last.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/os_error.hpp"

namespace vorla::platform {

std::expected<FileLock, std::string> FileLock::acquire(const std::string& path,
                                                       std::chrono::milliseconds limit,
                                                       const std::string& busy_text) {
    // O_NOFOLLOW makes a link at the path an error, and O_CLOEXEC keeps a program started
    // meanwhile from inheriting the lock.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // Owned from here on, so the failure returns below close the descriptor.
    FileLock lock(fd);
    // flock has no timed form: try, then sleep a little longer each time up to the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::unexpected(os_error_text(errno));
        // Checked after a try, so a limit of 0 still makes one attempt.
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(busy_text);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vorla::platform
