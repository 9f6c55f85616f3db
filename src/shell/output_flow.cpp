#include "shell/output_flow.hpp"

namespace vorla::shell {

bool must_hold(const FlowCounters& c, bool already_holding, std::uint64_t high, std::uint64_t low) {
    if (!c.reporting || c.released) return false;
    std::uint64_t behind = c.sent > c.written ? c.sent - c.written : 0;
    return behind > (already_holding ? low : high);
}

std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char b : utf8) {
        if ((b & 0xC0) != 0x80) ++units;  // not a continuation byte: a new code point
        if (b >= 0xF0) ++units;           // four-byte form: a surrogate pair
    }
    return units;
}

void OutputFlow::sent(const std::string& session_id, std::size_t units) {
    std::lock_guard lock(mutex_);
    sessions_[session_id].sent += units;
}

void OutputFlow::wait_for_page(const std::string& session_id) {
    std::unique_lock lock(mutex_);
    auto hold = [&](bool already) {
        if (closed_) return false;
        auto it = sessions_.find(session_id);
        return it != sessions_.end() && must_hold(it->second, already, high_, low_);
    };
    if (!hold(false)) return;
    ++waiting_[session_id];
    changed_.wait(lock, [&] { return !hold(true); });
    if (--waiting_[session_id] == 0) waiting_.erase(session_id);
}

void OutputFlow::written(const std::string& session_id, std::size_t units) {
    {
        std::lock_guard lock(mutex_);
        // Also for a session that has sent nothing yet: the page announces it will report
        // before the first output, so the first burst is held back too.
        auto& counters = sessions_[session_id];
        counters.written += units;
        counters.reporting = true;
    }
    changed_.notify_all();
}

void OutputFlow::release(const std::string& session_id) {
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(session_id);
        if (it == sessions_.end()) return;
        it->second.released = true;
    }
    changed_.notify_all();
}

void OutputFlow::forget(const std::string& session_id) {
    {
        std::lock_guard lock(mutex_);
        sessions_.erase(session_id);
    }
    changed_.notify_all();
}

void OutputFlow::release_all() {
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, counters] : sessions_) counters.released = true;
    }
    changed_.notify_all();
}

void OutputFlow::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool OutputFlow::holding(const std::string& session_id) const {
    std::lock_guard lock(mutex_);
    return waiting_.contains(session_id);
}

}  // namespace vorla::shell
