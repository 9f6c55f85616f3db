// A value behind a mutex whose lock becomes unusable once a holder's work throws.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace vorla::state {

template <class T>
class Guarded {
  public:
    explicit Guarded(std::string lock_error) : lock_error_(std::move(lock_error)) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    const std::string& lock_error() const { return lock_error_; }

    // Runs f(value) under the lock. Fails with the lock's text when an earlier holder threw;
    // a throwing f leaves the lock unusable and the exception goes on to the caller.
    template <class F>
    auto with(F&& f) -> std::expected<std::invoke_result_t<F, T&>, std::string> {
        using R = std::invoke_result_t<F, T&>;
        std::unique_lock lock(mutex_);
        if (poisoned_) return std::unexpected(lock_error_);
        try {
            if constexpr (std::is_void_v<R>) {
                std::forward<F>(f)(value_);
                return {};
            } else {
                return std::forward<F>(f)(value_);
            }
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    bool poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

  private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
    std::string lock_error_;
};

}  // namespace vorla::state
