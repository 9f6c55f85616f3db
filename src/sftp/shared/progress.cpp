/*
 * Measures a transfer's speed, decides when progress is due and sends it as JSON events. The copy
 * loop hands each written chunk to the reporter, which reads the clock and asks the rule for a
 * snapshot. The rule keeps the byte count and feeds it to the rate, which smooths the speed over
 * spaced samples. A transfer begins with start, reports chunks as they are written and ends with
 * finish only on success.
 */
#include "sftp/shared/progress.hpp"

#include <vector>

namespace vorla::sftp {

using namespace std::chrono;

double seconds_between(ProgressClock::time_point from, ProgressClock::time_point to) {
    if (to <= from) return 0;
    auto d = to - from;
    auto whole = duration_cast<seconds>(d);
    auto nanos = duration_cast<nanoseconds>(d - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

TransferRate start_transfer_rate(ProgressClock::time_point now) { return {0, 0, now, now}; }

double update_transfer_rate(TransferRate& rate, std::uint64_t bytes,
                            ProgressClock::time_point now) {
    double elapsed = seconds_between(rate.last_sample_at, now);
    // Chunks closer together than this add up into one sample, since very short intervals would
    // give jumpy speeds. It also keeps the divisor below above zero.
    if (elapsed >= 0.12) {
        // The counter is unsigned, so a lower value than last time must count as no progress
        // instead of wrapping around.
        double delta = bytes > rate.last_bytes ? static_cast<double>(bytes - rate.last_bytes) : 0;
        double sample = delta / elapsed;
        // The first sample is taken as it is. Later ones are blended: 1000 before and a sample of
        // 2000 give 0.3 * 2000 + 0.7 * 1000 = 1300.
        double speed =
            rate.bytes_per_second <= 0 ? sample : 0.3 * sample + 0.7 * rate.bytes_per_second;
        rate.bytes_per_second = speed;
        rate.last_sample_at = now;
        rate.last_bytes = bytes;
        if (speed > 0) return speed;
    } else if (rate.bytes_per_second > 0) {
        return rate.bytes_per_second;
    }
    // Reached while no smoothed speed exists, such as before the first sample: 65536 bytes after
    // 0.1 s report 655360 per second.
    double since_start = seconds_between(rate.started_at, now);
    return since_start > 0 ? static_cast<double>(bytes) / since_start : 0;
}

ProgressRule::ProgressRule(std::uint64_t total_bytes, ProgressClock::time_point now)
    : total_(total_bytes), last_event_at_(now), rate_(start_transfer_rate(now)) {}

std::optional<ProgressSnapshot> ProgressRule::chunk(std::uint64_t length,
                                                    ProgressClock::time_point now) {
    bytes_ += length;
    double speed = update_transfer_rate(rate_, bytes_, now);
    // Reaching the total makes an event due at once, so the full count is not held back by the
    // interval. With a total of 0, each chunk is due.
    bool due = now - last_event_at_ >= milliseconds(200) || bytes_ >= total_;
    if (!due) return std::nullopt;
    last_event_at_ = now;
    return ProgressSnapshot{bytes_, total_, speed, false};
}

ProgressSnapshot ProgressRule::finish(ProgressClock::time_point now) {
    // May take one more sample. If no bytes came since the last one and 0.12 s have passed, the
    // smoothed speed falls to 0.7 of its value.
    update_transfer_rate(rate_, bytes_, now);
    double speed = 0;
    if (rate_.bytes_per_second > 0) {
        speed = rate_.bytes_per_second;
    } else if (double s = seconds_between(rate_.started_at, now); s > 0) {
        speed = static_cast<double>(bytes_) / s;
    }
    return {bytes_, total_, speed, true};
}

TransferLabels TransferLabels::download(std::string transfer_id, std::string session_id,
                                        std::string file_name) {
    return {kDownloadProgressEvent, "download", std::move(transfer_id), std::move(session_id),
            std::move(file_name)};
}

TransferLabels TransferLabels::upload(std::string transfer_id, std::string session_id,
                                      std::string file_name) {
    return {kUploadProgressEvent, "upload", std::move(transfer_id), std::move(session_id),
            std::move(file_name)};
}

namespace {

json::Out progress_json(std::string_view transfer_id, std::string_view session_id,
                        std::string_view file_name, std::string_view kind, std::uint64_t bytes,
                        std::uint64_t total, double speed, bool done) {
    json::Out o = json::Out::object();
    o["transferId"] = transfer_id;
    o["sessionId"] = session_id;
    o["fileName"] = file_name;
    o["kind"] = kind;
    o["bytesTransferred"] = bytes;
    o["totalBytes"] = total;
    o["speedBytesPerSecond"] = speed;
    o["done"] = done;
    return o;
}

}  // namespace

json::Out transfer_progress_json(const TransferLabels& l, const ProgressSnapshot& s) {
    return progress_json(l.transfer_id, l.session_id, l.file_name, l.kind, s.bytes_transferred,
                         s.total_bytes, s.speed_bytes_per_second, s.done);
}

void emit_transfer_progress(const state::App& app, std::string_view event, std::string_view kind,
                            std::string_view transfer_id, std::string_view session_id,
                            std::string_view file_name, std::uint64_t bytes_transferred,
                            std::uint64_t total_bytes, double speed_bytes_per_second, bool done) {
    // Both building the JSON and sending it are covered, so an exception from either cannot break
    // the copy.
    try {
        app.emit(event, progress_json(transfer_id, session_id, file_name, kind, bytes_transferred,
                                      total_bytes, speed_bytes_per_second, done));
    } catch (...) {
        // The transfer goes on without the event.
    }
}

// Only a reference to the app is kept, so the app must outlive the reporter.
TransferReporter::TransferReporter(const state::App& app, TransferLabels labels,
                                   std::uint64_t total_bytes)
    : app_(app), labels_(std::move(labels)), rule_(total_bytes, ProgressClock::now()) {}

void TransferReporter::send(const ProgressSnapshot& s) const {
    emit_transfer_progress(app_, labels_.event, labels_.kind, labels_.transfer_id,
                           labels_.session_id, labels_.file_name, s.bytes_transferred,
                           s.total_bytes, s.speed_bytes_per_second, s.done);
}

void TransferReporter::start() {
    // Begins the rule afresh with the same total, so time spent between construction and the first
    // event does not lower the speed.
    rule_ = ProgressRule(rule_.total(), ProgressClock::now());
    send(rule_.start());
}

void TransferReporter::chunk(std::uint64_t length) {
    if (auto s = rule_.chunk(length, ProgressClock::now())) send(*s);
}

void TransferReporter::finish() { send(rule_.finish(ProgressClock::now())); }

std::expected<void, std::string> copy_with_progress(const ChunkReader& read,
                                                    const ChunkWriter& write,
                                                    TransferReporter& reporter,
                                                    const BeforeDone& before_done) {
    // One buffer serves the whole copy; the writer sees only the n bytes just read, never
    // leftovers of an earlier chunk.
    std::vector<char> buffer(kTransferChunkSize, 0);
    reporter.start();
    for (;;) {
        auto n = read(std::span<char>(buffer));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        if (auto w = write(std::span<const char>(buffer.data(), *n)); !w)
            return std::unexpected(w.error());
        reporter.chunk(*n);
        // Checked after a chunk is written and counted. Stopping here skips before_done and the
        // done event, even if that chunk was the last.
        if (reporter.closing()) return std::unexpected(std::string(kStoppedByClosing));
    }
    if (before_done) {
        // Must come before finish: a failing last step then returns its error without a done event
        // having been sent.
        if (auto r = before_done(); !r) return std::unexpected(r.error());
    }
    reporter.finish();
    return {};
}

}  // namespace vorla::sftp
