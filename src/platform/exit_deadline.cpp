#include "platform/exit_deadline.hpp"

#include <unistd.h>

namespace vorla::platform {

ExitDeadline::ExitDeadline(std::chrono::milliseconds limit, std::string message, int code) {
    auto until = std::chrono::steady_clock::now() + limit;
    watcher_ = std::thread([this, until, message = std::move(message), code] {
        std::unique_lock lock(mutex_);
        if (finished_.wait_until(lock, until, [this] { return done_; })) return;
        // Straight to the descriptor: a thread stuck writing may hold the stream's own lock.
        std::string line = message + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(code);
    });
}

ExitDeadline::~ExitDeadline() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    finished_.notify_all();
    watcher_.join();
}

}  // namespace vorla::platform
