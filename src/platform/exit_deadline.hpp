// A hard limit on a process's own shut-down: a session stuck on a peer must not keep the
// process alive after the user (or the end of input) asked it to end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vorla::platform {

class ExitDeadline {
  public:
    // Armed at once: unless this object is destroyed within `limit`, `message` is written to
    // standard error and the process ends with `code` without running anything else (stored
    // files are replaced atomically, so none is left half written; what a caller must have
    // written out, it writes before the limit, as vorla-ipc flushes each line).
    ExitDeadline(std::chrono::milliseconds limit, std::string message, int code = 0);
    // Disarms it: the shut-down finished in time.
    ~ExitDeadline();
    ExitDeadline(const ExitDeadline&) = delete;
    ExitDeadline& operator=(const ExitDeadline&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace vorla::platform
