// Threads a module starts and its shut-down joins. A thread that has left its body moves its
// own std::thread to a retired list, joined by the next start or by a wait: only a join knows
// that the thread's own clean-up (thread-local state such as OpenSSL's) is over, so the process
// may go on to exit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vorla::state {

class JoinedThreads {
  public:
    JoinedThreads() = default;
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;
    // Joins whatever is left; a set that may outlive main's return is better never destroyed.
    ~JoinedThreads() { join_all(); }

    // Runs `body` on a thread of its own. On failure nothing runs and the text says why.
    template <class Body>
    std::expected<void, std::string> start(Body body) {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex_);
            ended.swap(retired_);
            try {
                // The thread retires itself under this lock, so it is registered before that.
                std::thread t([this, body = std::move(body)]() mutable {
                    struct Retire {
                        JoinedThreads* self;
                        ~Retire() { self->retire(std::this_thread::get_id()); }
                    } retire{this};
                    body();
                });
                auto id = t.get_id();
                running_.emplace(id, std::move(t));
                ++unjoined_;
            } catch (const std::system_error& e) {
                retired_.swap(ended);
                return std::unexpected(std::string(e.what()));
            }
        }
        join(ended);
        return {};
    }

    // Bodies that have not returned yet.
    std::size_t running() const {
        std::lock_guard lock(mutex_);
        return running_.size();
    }

    // Waits until every thread has ended and is joined; false when the time ran out first
    // (threads that ended by then are joined all the same).
    bool wait_for_none(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!retired_.empty()) {
                std::vector<std::thread> ended;
                ended.swap(retired_);
                lock.unlock();
                join(ended);
                lock.lock();
                continue;
            }
            if (unjoined_ == 0) return true;
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && retired_.empty())
                return unjoined_ == 0;
        }
    }

    // Waits for every thread, however long it takes.
    void join_all() {
        while (!wait_for_none(std::chrono::hours(1))) {
        }
    }

  private:
    void retire(std::thread::id id) {
        std::lock_guard lock(mutex_);
        auto self = running_.find(id);
        retired_.push_back(std::move(self->second));
        running_.erase(self);
        changed_.notify_all();
    }

    void join(std::vector<std::thread>& ended) {
        if (ended.empty()) return;
        for (auto& t : ended) t.join();
        std::lock_guard lock(mutex_);
        unjoined_ -= ended.size();
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::thread::id, std::thread> running_;
    std::vector<std::thread> retired_;  // left their body; joined by the next start or wait
    std::size_t unjoined_ = 0;          // started and not yet joined, running or retired
};

}  // namespace vorla::state
