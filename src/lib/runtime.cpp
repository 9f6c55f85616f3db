/*
 * Runs closures in two places: on the io_context's threads through spawn, and on a growing pool
 * meant for work that blocks. post queues a closure and adds a thread when too few are idle;
 * worker takes closures until it times out or the pool stops, then moves its own handle to
 * retired_ for post or drain to join. mutex_ guards the pool's state, and closures run with it
 * released.
 */
#include "lib/runtime.hpp"

#include <boost/asio/post.hpp>
#include <chrono>

namespace vorla::lib {

BlockingPool::~BlockingPool() { drain(); }

namespace {
void join_all(std::vector<std::thread>& threads) {
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // a pool thread draining its own pool cannot wait for itself
        else
            t.join();
    }
}
}  // namespace

std::vector<std::thread> BlockingPool::take_retired() {
    std::vector<std::thread> out;
    out.swap(retired_);
    return out;
}

void BlockingPool::drain() {
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        auto self = std::this_thread::get_id();
        // A pool thread that calls drain is itself in running_, so it waits only for the others.
        finished_.wait(lock, [&] {
            return running_.empty() || (running_.size() == 1 && running_.contains(self));
        });
        ended = take_retired();
    }
    join_all(ended);
}

void BlockingPool::post(std::function<void()> work) {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        ended = take_retired();
        // With one idle thread and one closure still queued, a second closure gives 1 < 2 and
        // starts a thread: the idle one cannot take both at once.
        if (idle_ < queue_.size()) {
            // The new thread takes the lock first thing, so it is registered before it runs.
            std::thread t(&BlockingPool::worker, this);
            auto id = t.get_id();
            running_.emplace(id, std::move(t));
        } else {
            wake_.notify_one();
        }
    }
    join_all(ended);
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return running_.size();
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            bool woke = wake_.wait_for(lock, std::chrono::seconds(30),
                                       [this] { return !queue_.empty() || stopping_; });
            --idle_;
            // The wait timed out with the lock held and the queue empty, so no closure is
            // stranded.
            if (!woke) break;
            continue;
        }
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        // Destroys the captures before relocking; a destructor that posts would otherwise deadlock
        // on mutex_.
        work = nullptr;
        lock.lock();
    }
    auto self = running_.find(std::this_thread::get_id());
    // The handle moves out before the erase, because destroying a joinable std::thread terminates
    // the process.
    retired_.push_back(std::move(self->second));
    running_.erase(self);
    finished_.notify_all();
}

AsyncRuntime::AsyncRuntime(unsigned threads) : guard_(boost::asio::make_work_guard(io_)) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    io_.stop();
    // Joined before the pool drains, so no io handler can still post to it. An io thread must not
    // call shutdown, as it would join itself.
    for (auto& t : threads_) t.join();
    pool_.drain();
}

void AsyncRuntime::spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }

}  // namespace vorla::lib
