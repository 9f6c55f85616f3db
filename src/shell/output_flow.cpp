#include "shell/output_flow.hpp"

#include <algorithm>

namespace vorla::shell {

namespace {

std::uint64_t units_behind(const FlowCounters& c) {
    return c.sent > c.written ? c.sent - c.written : 0;
}

}  // namespace

bool must_hold(const FlowCounters& c, bool already_holding, std::uint64_t high, std::uint64_t low) {
    if (!c.reporting || c.released) return false;
    return units_behind(c) > (already_holding ? low : high);
}

Watermarks watermarks_for_rate(std::uint64_t units_per_second) {
    std::uint64_t ahead = units_per_second * kDrawAheadMs / 1000;
    std::uint64_t high = std::clamp(ahead, kMinHighWatermark, kMaxHighWatermark);
    return {high, high / 2};
}

std::size_t utf16_units(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t n = utf8.size(), units = 0;
    while (n > 0) {
        // Counted a byte wide over blocks too short to overflow it (two at most per byte), so
        // the loop runs in vector lanes: it sees every chunk of a flood.
        std::size_t block = std::min<std::size_t>(n, 127);
        std::uint8_t count = 0;
        for (std::size_t i = 0; i < block; ++i)
            // Not a continuation byte: a new code point; a four-byte form: a surrogate pair.
            count += static_cast<std::uint8_t>(((p[i] & 0xC0) != 0x80) + (p[i] >= 0xF0));
        units += count;
        p += block;
        n -= block;
    }
    return units;
}

Watermarks OutputFlow::marks_of(const Session& session) const {
    if (session.interrupt_flushes && !session.interrupted) return kFlushingWatermarks;
    return session.measured.value_or(Watermarks{high_, low_});
}

void OutputFlow::sent(const std::string& session_id, std::size_t units) {
    auto now = clock_();
    std::lock_guard lock(mutex_);
    auto& session = sessions_[session_id];
    // Output after a pause may be of another kind (a prompt, then `yes` after a `cat`): it
    // starts from the first marks, not from what the last burst reached.
    if (session.counters.sent > 0 && now - session.last_sent >= kPauseForgetsRate) {
        session.measured.reset();
        session.interrupted = false;
    }
    session.last_sent = now;
    session.counters.sent += units;
}

void OutputFlow::wait_for_page(const std::string& session_id) {
    std::unique_lock lock(mutex_);
    auto hold = [&](bool already) {
        if (closed_) return false;
        auto it = sessions_.find(session_id);
        if (it == sessions_.end()) return false;
        auto marks = marks_of(it->second);
        return must_hold(it->second.counters, already, marks.high, marks.low);
    };
    if (!hold(false)) return;
    // The page is the bottleneck from here on: its rate can be measured.
    auto& session = sessions_[session_id];
    if (!session.span.open) session.span = {true, clock_(), 0, units_behind(session.counters)};
    ++waiting_[session_id];
    changed_.wait(lock, [&] { return !hold(true); });
    if (--waiting_[session_id] == 0) waiting_.erase(session_id);
}

void OutputFlow::measure(Session& session, bool reader_waiting) {
    auto& span = session.span;
    span.least_behind = std::min(span.least_behind, units_behind(session.counters));
    auto now = clock_();
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - span.start);
    if (elapsed < kRateSpan) return;
    auto rate = span.written * 1'000'000 / static_cast<std::uint64_t>(elapsed.count());
    if (span.least_behind >= kSaturatedUnits) {
        session.measured = watermarks_for_rate(rate);
    } else {
        // The page ran low and may have waited for output: its rate is at least this, so the
        // marks may rise, by at most half again, since how fast it writes in bursts tells
        // little of how fast it keeps up.
        auto now_high = marks_of(session).high;
        auto high = std::min(watermarks_for_rate(rate).high, now_high * 3 / 2);
        if (high > now_high) session.measured = Watermarks{high, high / 2};
    }
    // Go on measuring only while the page is still the bottleneck.
    span = {reader_waiting, now, 0, units_behind(session.counters)};
}

void OutputFlow::written(const std::string& session_id, std::size_t units) {
    {
        std::lock_guard lock(mutex_);
        // Also for a session that has sent nothing yet: the page announces it will report
        // before the first output, so the first burst is held back too.
        auto& session = sessions_[session_id];
        session.counters.written += units;
        session.counters.reporting = true;
        if (session.span.open) {
            session.span.written += units;
            measure(session, waiting_.contains(session_id));
        }
    }
    changed_.notify_all();
}

void OutputFlow::dropped(const std::string& session_id, std::size_t units) {
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(session_id);
        if (it == sessions_.end()) return;
        it->second.counters.written += units;
        it->second.interrupted = true;
    }
    changed_.notify_all();
}

void OutputFlow::set_interrupt_flushes(const std::string& session_id, bool flushes) {
    {
        std::lock_guard lock(mutex_);
        sessions_[session_id].interrupt_flushes = flushes;
    }
    changed_.notify_all();
}

void OutputFlow::release(const std::string& session_id) {
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(session_id);
        if (it == sessions_.end()) return;
        it->second.counters.released = true;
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
        for (auto& [id, session] : sessions_) session.counters.released = true;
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

std::uint64_t OutputFlow::behind(const std::string& session_id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end() || !it->second.counters.reporting) return 0;
    return units_behind(it->second.counters);
}

Watermarks OutputFlow::watermarks(const std::string& session_id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session_id);
    return it == sessions_.end() ? Watermarks{high_, low_} : marks_of(it->second);
}

}  // namespace vorla::shell
