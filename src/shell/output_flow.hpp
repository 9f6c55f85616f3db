// Keeps a terminal session's output from running far ahead of what the page has drawn.
//
// The page's terminal draws far slower than a pty can produce, so without a bound `yes` or a
// large `cat` would queue output in the page without limit and Ctrl+C would take seconds to
// show. The reader thread of a session waits here after each chunk while the page is more than
// the high watermark behind, and goes on once it is at most the low watermark behind. Only a
// session whose page has reported progress at least once is ever held back, so consumers that
// never report (hidden command sessions) run as before.
//
// The watermarks follow how fast the page writes the session's output: a terminal that takes
// long lines fast needs megabytes in flight not to run dry while a report travels back, one
// that scrolls short lines slowly must hold little, or Ctrl+C waits for all of it to be drawn.
// The rate is measured only while the page is the bottleneck: from a moment the reader is held
// back, over a span in which the page never got close to having nothing left to write. A span
// in which it did may only raise the marks, a step at a time: the page may have waited for
// output. Output after a pause starts from the first marks again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorla::shell {

// What the page has been sent and has reported written for one session, in UTF-16 units
// (the length of the page's strings).
struct FlowCounters {
    std::uint64_t sent = 0;
    std::uint64_t written = 0;
    bool reporting = false;  // the page has reported at least once
    bool released = false;   // the page stopped the session: never hold it back again
};

struct Watermarks {
    std::uint64_t high;
    std::uint64_t low;
};

// About kDrawAheadMs of writing at the measured rate in flight, within bounds: below the floor
// a report's round trip leaves the page idle, above the ceiling the page's memory grows.
inline constexpr std::uint64_t kDrawAheadMs = 100;
inline constexpr std::uint64_t kMinHighWatermark = 128u << 10;
inline constexpr std::uint64_t kMaxHighWatermark = 2u << 20;
inline constexpr Watermarks kFlushingWatermarks{8u << 20, 4u << 20};
Watermarks watermarks_for_rate(std::uint64_t units_per_second);

// A span that measures the rate lasts at least this long; it counts only if the page stayed at
// least kSaturatedUnits behind throughout (less may mean it ran dry and waited for output).
inline constexpr std::chrono::milliseconds kRateSpan{100};
inline constexpr std::uint64_t kSaturatedUnits = 32u << 10;
// Output after this long a pause is measured afresh.
inline constexpr std::chrono::milliseconds kPauseForgetsRate{500};

// Whether the reader must wait: above `high` to start waiting, and while waiting until it is
// down to `low`.
bool must_hold(const FlowCounters& c, bool already_holding, std::uint64_t high, std::uint64_t low);

// The length the page sees of a UTF-8 text: one unit per code point, two above U+FFFF.
std::size_t utf16_units(std::string_view utf8);

class OutputFlow {
  public:
    static constexpr std::uint64_t kHighWatermark = 256u << 10;
    static constexpr std::uint64_t kLowWatermark = 64u << 10;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `high` and `low` hold until a rate is measured.
    explicit OutputFlow(std::uint64_t high = kHighWatermark, std::uint64_t low = kLowWatermark,
                        Clock clock = std::chrono::steady_clock::now)
        : high_(high), low_(low), clock_(std::move(clock)) {}

    // Reader thread: a chunk of `units` is about to go to the page.
    void sent(const std::string& session_id, std::size_t units);
    // Reader thread, after the chunk was handed on: waits while the page is too far behind.
    void wait_for_page(const std::string& session_id);
    // UI thread: the page has written `units` of the session's output.
    void written(const std::string& session_id, std::size_t units);
    // Output of `units` sent to the page was dropped before it was written (an interrupt):
    // it counts as written, but not towards the page's rate. Until the output pauses the
    // session is held to the first marks: what the program wrote before the terminal got to
    // the interrupt and flushed may still come, and is not dropped.
    void dropped(const std::string& session_id, std::size_t units);
    // Whether the session's terminal flushes its output on an interrupt: then the output held
    // for the page is dropped on one too, and the session may run far ahead of the page
    // (kFlushingWatermarks), so that a busy machine's slow hand-offs never leave it idle.
    void set_interrupt_flushes(const std::string& session_id, bool flushes);
    // The page stops the session: its reader must be free to see the end.
    void release(const std::string& session_id);
    // The session's output ended.
    void forget(const std::string& session_id);
    // The page went away (reload, crash): every session known now runs free.
    void release_all();
    // Shut-down: nothing waits any more, now or later.
    void close();

    // A reader of this session is waiting now.
    bool holding(const std::string& session_id) const;
    // How far the page is behind with the session's output, in units; 0 for a session whose
    // page never reported.
    std::uint64_t behind(const std::string& session_id) const;
    // The watermarks the session is held to now.
    Watermarks watermarks(const std::string& session_id) const;

  private:
    // A span over which the page's rate is being measured.
    struct RateSpan {
        bool open = false;
        std::chrono::steady_clock::time_point start;
        std::uint64_t written = 0;
        std::uint64_t least_behind = 0;
    };
    struct Session {
        FlowCounters counters;
        std::optional<Watermarks> measured;
        RateSpan span;
        std::chrono::steady_clock::time_point last_sent;
        bool interrupt_flushes = false;
        bool interrupted = false;  // since the last pause
    };

    Watermarks marks_of(const Session& session) const;
    void measure(Session& session, bool reader_waiting);

    std::uint64_t high_;
    std::uint64_t low_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, Session> sessions_;
    std::unordered_map<std::string, int> waiting_;
    bool closed_ = false;
};

}  // namespace vorla::shell
