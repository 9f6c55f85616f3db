// An advisory lock (flock) on a file, held by one open descriptor at a time across every
// process of the system: two back ends working on one file take turns.
#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace vorla::platform {

class FileLock {
  public:
    // Opens (creating it 0600 when missing) and locks `path` for writing; waits for another
    // holder at most `limit`, then fails with `busy_text`. Every other failure is the system's
    // text.
    static std::expected<FileLock, std::string> acquire(const std::string& path,
                                                        std::chrono::milliseconds limit,
                                                        const std::string& busy_text);

    FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    FileLock& operator=(FileLock&& o) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();  // closing the descriptor lets the next holder in

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace vorla::platform
