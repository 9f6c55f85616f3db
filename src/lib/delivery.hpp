// Hands page requests to the dispatcher off the caller's thread. Requests naming the same
// session run one after another in arrival order (keystrokes stay in order); others run side
// by side, so a slow start or OS detection never holds up input to another session.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lib/dispatcher.hpp"

namespace vorla::lib {

class RequestDelivery {
  public:
    explicit RequestDelivery(const Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
    // Waits for the requests it has handed to the pool, which still refer to it.
    ~RequestDelivery();
    RequestDelivery(const RequestDelivery&) = delete;
    RequestDelivery& operator=(const RequestDelivery&) = delete;

    // Answers unknown names with "Command NAME not found" at once.
    void deliver(Request request);

  private:
    void drain(const std::string& lane);
    void post(std::function<void()> work);

    const Dispatcher& dispatcher_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t in_flight_ = 0;
    std::unordered_map<std::string, std::deque<Request>> lanes_;
};

}  // namespace vorla::lib
