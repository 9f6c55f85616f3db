// Counts the threads a module has started and not yet seen end, so its shut-down can wait
// for their last events. Take the hold before the thread starts and hand it to the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vorla::state {

class ThreadCount {
  public:
    class Held {
      public:
        Held() = default;
        explicit Held(ThreadCount* owner) : owner_(owner) {}
        Held(Held&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Held& operator=(Held&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = other.owner_;
                other.owner_ = nullptr;
            }
            return *this;
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { release(); }

      private:
        void release() {
            if (owner_ != nullptr) owner_->leave();
            owner_ = nullptr;
        }
        ThreadCount* owner_ = nullptr;
    };

    Held hold() {
        std::lock_guard lock(mutex_);
        ++running_;
        return Held(this);
    }

    std::size_t running() const {
        std::lock_guard lock(mutex_);
        return running_;
    }

    // True once no hold is left; false when the time ran out first.
    bool wait_for_none(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, timeout, [&] { return running_ == 0; });
    }

  private:
    void leave() {
        std::lock_guard lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

}  // namespace vorla::state
