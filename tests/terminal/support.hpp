// Shared by the terminal tests: an App that records events, and waiting for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "json/pretty.hpp"
#include "state/app.hpp"

namespace vorla::terminal::testing {

struct Event {
    std::string name;
    json::Out payload;
};

class EventLog {
  public:
    void add(std::string_view name, const json::Out& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), payload});
        changed_.notify_all();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The output of one session so far, joined.
    std::string output(const std::string& session_id) const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& e : events_)
            if (e.name == "terminal-output" && e.payload["sessionId"] == session_id)
                out += e.payload["data"].get<std::string>();
        return out;
    }

    std::size_t exits(const std::string& session_id) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& e : events_)
            if (e.name == "terminal-exit" && e.payload["sessionId"] == session_id) ++n;
        return n;
    }

    // Waits until `done` holds. The limit only keeps a broken build from hanging the suite.
    bool wait(const std::function<bool()>& done) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            lock.unlock();
            bool ok = done();
            lock.lock();
            return ok;
        });
    }

    bool wait_for_output(const std::string& session_id, const std::string& text) const {
        return wait([&] { return output(session_id).find(text) != std::string::npos; });
    }
    bool wait_for_exit(const std::string& session_id) const {
        return wait([&] { return exits(session_id) > 0; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

inline std::shared_ptr<state::App> recording_app(const std::shared_ptr<EventLog>& log) {
    return std::make_shared<state::App>(
        [log](std::string_view name, const json::Out& payload) { log->add(name, payload); });
}

}  // namespace vorla::terminal::testing
