// Keeps a terminal session's output from running far ahead of what the page has drawn.
//
// The page's terminal draws far slower than a pty can produce, so without a bound `yes` or a
// large `cat` would queue output in the page without limit and Ctrl+C would take seconds to
// show. The reader thread of a session waits here after each chunk while the page is more than
// the high watermark behind, and goes on once it is at most the low watermark behind. Only a
// session whose page has reported progress at least once is ever held back, so consumers that
// never report (hidden command sessions) run as before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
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

// Whether the reader must wait: above `high` to start waiting, and while waiting until it is
// down to `low`.
bool must_hold(const FlowCounters& c, bool already_holding, std::uint64_t high, std::uint64_t low);

// The length the page sees of a UTF-8 text: one unit per code point, two above U+FFFF.
std::size_t utf16_units(std::string_view utf8);

class OutputFlow {
  public:
    static constexpr std::uint64_t kHighWatermark = 256u << 10;
    static constexpr std::uint64_t kLowWatermark = 64u << 10;

    explicit OutputFlow(std::uint64_t high = kHighWatermark, std::uint64_t low = kLowWatermark)
        : high_(high), low_(low) {}

    // Reader thread: a chunk of `units` is about to go to the page.
    void sent(const std::string& session_id, std::size_t units);
    // Reader thread, after the chunk was handed on: waits while the page is too far behind.
    void wait_for_page(const std::string& session_id);
    // UI thread: the page has written `units` of the session's output.
    void written(const std::string& session_id, std::size_t units);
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

  private:
    std::uint64_t high_;
    std::uint64_t low_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, FlowCounters> sessions_;
    std::unordered_map<std::string, int> waiting_;
    bool closed_ = false;
};

}  // namespace vorla::shell
