// The async run time (an io_context on a few threads) and its blocking pool.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vorla::lib {

// Grows by one thread whenever work arrives and no thread is idle (a remote tar can block
// for minutes; a fixed pool would starve every other file command). Idle threads retire.
class BlockingPool {
  public:
    BlockingPool() = default;
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(std::function<void()> work);
    std::size_t thread_count() const;
    // Runs what is queued, then joins every thread: a thread's own clean-up (thread-local
    // state of the libraries) must be over before the process goes on to exit.
    void drain();

  private:
    void worker();
    std::vector<std::thread> take_retired();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<std::function<void()>> queue_;
    std::map<std::thread::id, std::thread> running_;
    std::vector<std::thread> retired_;  // left their loop; joined by the next post or drain
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

class AsyncRuntime {
  public:
    explicit AsyncRuntime(unsigned threads = 2);
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    boost::asio::io_context& io() { return io_; }
    BlockingPool& blocking() { return pool_; }
    void spawn(std::function<void()> task);
    // Stops the run time and waits for the blocking pool, so nothing runs after it returns.
    void shutdown();

  private:
    bool stopped_ = false;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
    BlockingPool pool_;
};

}  // namespace vorla::lib
