/*
 * Checks when a transfer reports progress, how its speed is computed and which events a whole copy
 * sends. ProgressRule counts bytes and decides which chunks deserve an event, and the transfer
 * rate functions turn byte counts and times into a smoothed speed. These tests pass time points in
 * explicitly, so they neither sleep nor read a clock. The last test joins the parts:
 * copy_with_progress moves data through read and write callbacks, runs commit, and sends its
 * events through a TransferReporter to a recording App.
 */
#include "sftp/shared/progress.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "json/pretty.hpp"

namespace vorla::sftp {
namespace {

using namespace std::chrono_literals;
const ProgressClock::time_point t0 = ProgressClock::time_point{} + 10s;
ProgressClock::time_point at(std::chrono::milliseconds ms) { return t0 + ms; }

TEST(ProgressRule, EmptySourceGivesStartAndDoneOnly) {
    ProgressRule rule(0, t0);
    EXPECT_EQ(rule.start(), (ProgressSnapshot{0, 0, 0, false}));
    // No bytes and no elapsed time must give a speed of 0 rather than a division by zero.
    EXPECT_EQ(rule.finish(t0), (ProgressSnapshot{0, 0, 0, true}));
}

TEST(ProgressRule, ChunkEventsEvery200msUnlessTheTotalIsReached) {
    struct Step {
        int ms;
        std::uint64_t length;
        bool event;
        std::uint64_t bytes;
    };
    struct Case {
        const char* name;
        std::uint64_t total;
        std::vector<Step> steps;
    };
    // The 200 ms run from the last event, not from the last chunk: after the event at 200, the
    // chunk at 399 is 199 ms later and silent, while 401 reports. At 450 only 49 ms have passed,
    // but 1000 of 1000 bytes are there. With a total of 0 the counter has reached it from the
    // first chunk on. The step at 5000 would fail if only the part below a second were compared.
    const Case cases[] = {
        {"paced by time",
         1000,
         {{50, 100, false, 100},
          {150, 100, false, 200},
          {199, 100, false, 300},
          {200, 100, true, 400},  // exactly 200 ms after the start event
          {300, 100, false, 500},
          {399, 100, false, 600},
          {401, 100, true, 700},
          {450, 300, true, 1000}}},  // counter reached the total
        {"no size known: every chunk", 0, {{1, 10, true, 10}, {2, 10, true, 20}}},
        {"grew past its size", 15, {{1, 10, false, 10}, {2, 10, true, 20}, {3, 10, true, 30}}},
        {"whole seconds count", 1000, {{5000, 1, true, 1}, {5001, 1, false, 2}}},
    };
    for (const auto& c : cases) {
        // One rule serves all steps of a case, because the byte counter and the time of the last
        // event carry over from step to step.
        ProgressRule rule(c.total, t0);
        for (const auto& s : c.steps) {
            auto e = rule.chunk(s.length, at(std::chrono::milliseconds(s.ms)));
            EXPECT_EQ(e.has_value(), s.event) << c.name << " at " << s.ms;
            if (e) {
                EXPECT_EQ(e->bytes_transferred, s.bytes) << c.name;
                EXPECT_EQ(e->total_bytes, c.total);
                // Reaching the total does not end the transfer; the done flag comes from finish().
                EXPECT_FALSE(e->done);
            }
        }
    }
}

TEST(TransferRate, SamplesSmoothingDecayAndFallback) {
    auto rate = start_transfer_rate(t0);
    // Before 0.12 s: no sample; bytes over the time since the start.
    EXPECT_DOUBLE_EQ(update_transfer_rate(rate, 1000, at(100ms)), 10000.0);
    // The 10000 returned above is an average since the start; it is not stored as the smoothed
    // speed.
    EXPECT_DOUBLE_EQ(rate.bytes_per_second, 0.0);
    // First sample: taken as it is.
    EXPECT_DOUBLE_EQ(update_transfer_rate(rate, 2000, at(200ms)), 10000.0);
    // The next call, 50 ms later, must not record its 9000 bytes either, otherwise the one at 400
    // ms would not see 2000 as unchanged.
    EXPECT_DOUBLE_EQ(rate.bytes_per_second, 10000.0);
    // Within 0.12 s of it: the smoothed speed.
    EXPECT_DOUBLE_EQ(update_transfer_rate(rate, 9000, at(250ms)), 10000.0);
    // No new bytes: 0.7 of the old speed, not 0.
    EXPECT_DOUBLE_EQ(update_transfer_rate(rate, 2000, at(400ms)), 7000.0);
    // 0.3 × sample + 0.7 × old: 3000 bytes over 0.5 s → 6000.
    EXPECT_DOUBLE_EQ(update_transfer_rate(rate, 5000, at(900ms)), 0.3 * 6000 + 0.7 * 7000);
    // A counter below the last sample counts as no progress.
    auto r2 = start_transfer_rate(t0);
    // With 100 as the last count, 50 gives a sample of 0. The smoothed speed is then still 0, so
    // the result falls back to the average since the start: 50 bytes over 0.5 s.
    r2.last_bytes = 100;
    EXPECT_DOUBLE_EQ(update_transfer_rate(r2, 50, at(500ms)), 50 / 0.5);
    // An end before the start counts as no time, never as a negative span.
    EXPECT_DOUBLE_EQ(seconds_between(at(5ms), t0), 0.0);
}

TEST(ProgressRule, EndSpeedWithoutAnySample) {
    ProgressRule rule(1000, t0);
    rule.chunk(1000, at(50ms));
    // At 100 ms no sample is due yet, so the speed is 1000 bytes over 0.1 s, measured up to the
    // finish and not up to the last chunk.
    auto end = rule.finish(at(100ms));
    EXPECT_EQ(end.bytes_transferred, 1000u);
    EXPECT_TRUE(end.done);
    EXPECT_DOUBLE_EQ(end.speed_bytes_per_second, 10000.0);
}

// An App that stores each event it is asked to send. The base is constructed before m and events,
// so the callback must not run until the constructor has finished. The test reads events without
// the mutex once the copy returns, so no event may still be on its way then.
struct Recorder : state::App {
    Recorder()
        : App([this](std::string_view event, const json::Out& payload) {
              std::lock_guard l(m);
              events.emplace_back(std::string(event), payload);
          }) {}
    std::mutex m;
    std::vector<std::pair<std::string, json::Out>> events;
};

TEST(CopyWithProgress, EventsOfSuccessAndOfFailures) {
    std::string source(200000, 'x');
    struct Case {
        const char* name;
        bool read_fails, write_fails, commit_fails;
    };
    const Case cases[] = {{"success", false, false, false},
                          {"read fails", true, false, false},
                          {"write fails", false, true, false},
                          {"commit fails", false, false, true}};
    for (const auto& c : cases) {
        Recorder app;
        std::size_t offset = 0;
        std::string target;
        int reads = 0;
        auto read = [&](std::span<char> buf) -> std::expected<std::size_t, std::string> {
            // The first read succeeds, so the failure strikes a copy that is already under way.
            if (c.read_fails && ++reads == 2) return std::unexpected("read broke");
            // Once the source is used up n is 0, which tells the copy loop that the data has
            // ended.
            std::size_t n = std::min(buf.size(), source.size() - offset);
            EXPECT_LE(buf.size(), kTransferChunkSize);
            std::memcpy(buf.data(), source.data() + offset, n);
            offset += n;
            return n;
        };
        auto write = [&](std::span<const char> d) -> std::expected<void, std::string> {
            if (c.write_fails) return std::unexpected("write broke");
            target.append(d.data(), d.size());
            return {};
        };
        auto commit = [&]() -> std::expected<void, std::string> {
            if (c.commit_fails) return std::unexpected("commit broke");
            return {};
        };
        TransferReporter reporter(app, TransferLabels::download("t1", "s1", "f.bin"),
                                  source.size());
        auto r = copy_with_progress(read, write, reporter, commit);
        bool ok = !c.read_fails && !c.write_fails && !c.commit_fails;
        EXPECT_EQ(r.has_value(), ok) << c.name;
        ASSERT_FALSE(app.events.empty()) << c.name;
        const auto& first = app.events.front();
        EXPECT_EQ(first.first, "sftp-download-progress");
        EXPECT_EQ(
            json::compact(first.second),
            R"({"transferId":"t1","sessionId":"s1","fileName":"f.bin","kind":"download",)"
            R"("bytesTransferred":0,"totalBytes":200000,"speedBytesPerSecond":0.0,"done":false})");
        int done = 0;
        for (const auto& [name, p] : app.events) done += p["done"].get<bool>() ? 1 : 0;
        // A failed commit leaves no done event either, so commit has to run before the final event
        // is sent.
        EXPECT_EQ(done, ok ? 1 : 0) << c.name;
        if (ok) {
            EXPECT_EQ(target, source);
            EXPECT_EQ(app.events.back().second["bytesTransferred"], 200000u);
            EXPECT_TRUE(app.events.back().second["done"].get<bool>());
        }
    }
}

}  // namespace
}  // namespace vorla::sftp
