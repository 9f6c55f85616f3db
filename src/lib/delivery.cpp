/*
 * Sends requests to the blocking pool or straight to the dispatcher, with one queue per session
 * id. Unknown names and task commands leave deliver early; the rest run on the pool, through their
 * session's queue if they name one. mutex_ guards both the queues and the count of posted jobs,
 * which the destructor waits on.
 */
#include "lib/delivery.hpp"

namespace vorla::lib {

namespace {
// Empty when the payload names no session as text; deliver then runs the request unordered.
std::string lane_of(const Request& r) {
    if (r.payload.is_bytes()) return {};
    const Json& p = std::get<Json>(r.payload.value);
    if (p.is_object()) {
        auto it = p.find("sessionId");
        if (it != p.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}
}  // namespace

RequestDelivery::~RequestDelivery() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return in_flight_ == 0; });
}

void RequestDelivery::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        ++in_flight_;
    }
    dispatcher_.runtime().blocking().post([this, work = std::move(work)] {
        work();
        // Notifying under the lock keeps the destructor from leaving its wait and destroying idle_
        // during the call.
        std::lock_guard lock(mutex_);
        if (--in_flight_ == 0) idle_.notify_all();
    });
}

void RequestDelivery::deliver(Request request) {
    if (!dispatcher_.knows(request.name)) {
        request.reply(CommandResult(std::unexpected(not_found_text(request.name))));
        return;
    }
    if (dispatcher_.is_task(request.name)) {
        dispatcher_.dispatch_command(std::move(request));
        return;
    }
    std::string lane = lane_of(request);
    // A stop never queues behind its session's earlier requests: one of them may be what
    // is stuck.
    if (lane.empty() || request.name.starts_with("stop_")) {
        post([this, request = std::move(request)]() mutable {
            dispatcher_.dispatch_command(std::move(request));
        });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        auto& q = lanes_[lane];
        q.push_back(std::move(request));
        if (q.size() > 1) return;  // a worker is draining this lane already
    }
    post([this, lane] { drain(lane); });
}

void RequestDelivery::drain(const std::string& lane) {
    for (;;) {
        Request next;
        {
            std::lock_guard lock(mutex_);
            // The moved-from request stays at the front while it runs, so deliver sees a size
            // above 1 and posts no second worker.
            next = std::move(lanes_[lane].front());
        }
        dispatcher_.dispatch_command(std::move(next));
        std::lock_guard lock(mutex_);
        auto& q = lanes_[lane];
        q.pop_front();
        if (q.empty()) {
            lanes_.erase(lane);
            return;
        }
    }
}

}  // namespace vorla::lib
