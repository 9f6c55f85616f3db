#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace vorla::shell {

// Runs closures on the GTK main loop in the order they were posted, from any thread.
class UiQueue {
  public:
    void post(std::function<void()> fn);

  private:
    static int drain(void* self);

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
};

}  // namespace vorla::shell
