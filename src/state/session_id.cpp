/*
 * Takes ids and timestamps from the system clock, with one process-wide atomic that keeps id
 * numbers increasing even when the clock stalls or steps back.
 */
#include "state/session_id.hpp"

#include <atomic>
#include <chrono>

namespace vorla::state {

std::string new_session_id(std::string_view prefix) {
    static std::atomic<std::uint64_t> last{0};
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::uint64_t want = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    std::uint64_t prev = last.load();
    std::uint64_t id;
    do {
        // With last at 100, a reading of 90 or 100 gives 101. A failed exchange reloads prev, so
        // id is worked out again.
        id = want > prev ? want : prev + 1;
    } while (!last.compare_exchange_weak(prev, id));
    return std::string(prefix) + std::to_string(id);
}

std::uint64_t now_millis() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace vorla::state
