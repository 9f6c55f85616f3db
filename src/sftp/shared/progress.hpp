// Transfer progress: the record of the progress events, the rule of when one is sent, the
// smoothed speed, and the chunked copy loop of the downloads.
//
// The rule itself (TransferRate, ProgressRule) is pure: every instant is passed in, so it is
// tested by tables; TransferReporter reads the clock and sends the events.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/pretty.hpp"
#include "state/app.hpp"

namespace vorla::sftp {

using ProgressClock = std::chrono::steady_clock;

inline constexpr std::string_view kUploadProgressEvent = "sftp-upload-progress";
inline constexpr std::string_view kDownloadProgressEvent = "sftp-download-progress";
inline constexpr std::size_t kTransferChunkSize = 65536;

// Seconds from `from` to `to` as whole seconds + nanoseconds; 0 when measured backwards.
double seconds_between(ProgressClock::time_point from, ProgressClock::time_point to);

struct TransferRate {
    std::uint64_t last_bytes = 0;
    double bytes_per_second = 0;
    ProgressClock::time_point started_at;
    ProgressClock::time_point last_sample_at;
};

TransferRate start_transfer_rate(ProgressClock::time_point now);

// Takes a sample when 0.12 s have passed since the last one (0.3 new + 0.7 old), and returns
// the speed to report: the smoothed speed, else bytes over the time since the start.
double update_transfer_rate(TransferRate& rate, std::uint64_t bytes, ProgressClock::time_point now);

// What one event reports.
struct ProgressSnapshot {
    std::uint64_t bytes_transferred = 0;
    std::uint64_t total_bytes = 0;
    double speed_bytes_per_second = 0;
    bool done = false;
    bool operator==(const ProgressSnapshot&) const = default;
};

// When an event is sent: one at the start, one per chunk when 200 ms have passed since the
// last event or the counter reached the total, one at the end with `done` true.
class ProgressRule {
  public:
    ProgressRule(std::uint64_t total_bytes, ProgressClock::time_point now);

    ProgressSnapshot start() const { return {0, total_, 0, false}; }
    // Counts a chunk written completely; the event to send, if one is due.
    std::optional<ProgressSnapshot> chunk(std::uint64_t length, ProgressClock::time_point now);
    ProgressSnapshot finish(ProgressClock::time_point now);

    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t total() const { return total_; }

  private:
    std::uint64_t total_;
    std::uint64_t bytes_ = 0;
    ProgressClock::time_point last_event_at_;
    TransferRate rate_;
};

// Who the events of one transfer name.
struct TransferLabels {
    std::string_view event;  // kUploadProgressEvent or kDownloadProgressEvent
    std::string kind;        // "upload" or "download"
    std::string transfer_id;
    std::string session_id;
    std::string file_name;

    static TransferLabels download(std::string transfer_id, std::string session_id,
                                   std::string file_name);
    static TransferLabels upload(std::string transfer_id, std::string session_id,
                                 std::string file_name);
};

// The `TransferProgress` payload, its eight keys in order.
json::Out transfer_progress_json(const TransferLabels& labels, const ProgressSnapshot& snapshot);

// Sends one event; a failure to send is ignored.
void emit_transfer_progress(const state::App& app, std::string_view event, std::string_view kind,
                            std::string_view transfer_id, std::string_view session_id,
                            std::string_view file_name, std::uint64_t bytes_transferred,
                            std::uint64_t total_bytes, double speed_bytes_per_second, bool done);

// The rule on the monotonic clock, sending through `app`. One per transfer (an upload of many
// files keeps one for the whole command); used by one thread.
inline constexpr std::string_view kStoppedByClosing =
    "the transfer was stopped because the application is closing";

class TransferReporter {
  public:
    TransferReporter(const state::App& app, TransferLabels labels, std::uint64_t total_bytes);

    void start();                      // the first event: 0 bytes, not done
    void chunk(std::uint64_t length);  // after a chunk was written completely
    void finish();                     // the last event: done

    std::uint64_t bytes() const { return rule_.bytes(); }
    // The application is ending: the transfer stops where it is.
    bool closing() const { return app_.closing(); }
    const std::atomic<bool>& closing_flag() const { return app_.closing_flag(); }

  private:
    void send(const ProgressSnapshot& s) const;

    const state::App& app_;
    TransferLabels labels_;
    ProgressRule rule_;
};

// Reads up to the span's size, 0 at the end; fails with the source's error text.
using ChunkReader = std::function<std::expected<std::size_t, std::string>(std::span<char>)>;
// Writes every byte or fails with the target's error text.
using ChunkWriter = std::function<std::expected<void, std::string>(std::span<const char>)>;
// Runs after the last chunk and before the done event (e.g. moving a finished file in place).
using BeforeDone = std::function<std::expected<void, std::string>()>;

// The copy loop of the downloads: the start event, 64 KiB chunks each written whole, chunk
// events by the rule, and on success (and `before_done` succeeding) the done event. A failure
// answers its text and sends nothing further.
std::expected<void, std::string> copy_with_progress(const ChunkReader& read,
                                                    const ChunkWriter& write,
                                                    TransferReporter& reporter,
                                                    const BeforeDone& before_done = {});

}  // namespace vorla::sftp
