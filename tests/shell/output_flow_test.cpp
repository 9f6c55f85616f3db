/*
 * Tests the brake that keeps terminal output from running too far ahead of the page that draws it.
 * For each session, sent() adds units handed to the page and written() adds units the page reports
 * as drawn; the difference is how far it is behind. wait_for_page() blocks the reading thread once
 * that exceeds the high mark and lets it go at the low mark, or when the session is released. A
 * session is watched only after its page has reported once, even with 0 units. The marks change
 * with the measured drawing rate, with pauses and with whether the terminal flushes on an
 * interrupt. Reader, eventually() and ManualClock let the tests steer threads and time.
 */
#include "shell/output_flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace vorla::shell {
namespace {

TEST(OutputFlowRule, HoldsAboveHighAndGoesOnAtLow) {
    struct Case {
        const char* what;
        // In order: units sent, units written, whether the page ever reported, and whether the
        // session was released.
        FlowCounters counters;
        bool already;
        bool hold;
    };
    // Watermarks 100 (high) and 20 (low).
    const Case cases[] = {
        {"never reported: never held", {1000, 0, false, false}, false, false},
        {"at the high mark", {100, 0, true, false}, false, false},
        {"past the high mark", {101, 0, true, false}, false, true},
        {"released", {1000, 0, true, true}, false, false},
        {"holding, still above low", {121, 100, true, false}, true, true},
        {"holding, down to low", {120, 100, true, false}, true, false},
        {"not holding, between the marks", {150, 100, true, false}, false, false},
        {"page reported more than sent", {10, 50, true, false}, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(must_hold(c.counters, c.already, 100, 20), c.hold) << c.what;
}

TEST(OutputFlowRule, CountsUnitsAsThePageDoes) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc\r\n", 5},
        {"\xC3\xA9t\xC3\xA9", 3},         // été: two-byte forms count one each
        {"\xE4\xB8\xAD\xE6\x96\x87", 2},  // 中文
        {"\xF0\x9F\x98\x80!", 3},         // an emoji is a surrogate pair in the page
        {"\xEF\xBF\xBD", 1},              // the replacement character
    };
    for (const auto& [text, units] : cases) EXPECT_EQ(utf16_units(text), units) << text;
    // Long texts, counted in blocks: every length, characters across each block's end.
    for (const std::string piece : {"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}) {
        // Only four-byte forms lie outside the basic plane and need two UTF-16 units; the shorter
        // ones need one.
        std::size_t each = piece.size() == 4 ? 2 : 1;
        std::string text;
        for (std::size_t count = 0; count <= 300; ++count) {
            ASSERT_EQ(utf16_units(text), count * each) << piece.size() << "-byte form x" << count;
            // The leading "x" shifts each character by one byte, so characters meet the block ends
            // at other positions.
            ASSERT_EQ(utf16_units("x" + text), 1 + count * each)
                << piece.size() << "-byte, shifted";
            text += piece;
        }
    }
}

// Runs wait_for_page on a thread of its own; done() tells whether it returned.
class Reader {
  public:
    Reader(OutputFlow& flow, std::string id)
        : thread_([&flow, id = std::move(id), this] {
              flow.wait_for_page(id);
              done_ = true;
          }) {}
    // join() waits for wait_for_page to return, so the reader must have been freed before a Reader
    // goes out of scope.
    ~Reader() { thread_.join(); }
    bool done() const { return done_; }

  private:
    // Declared before thread_ because members are initialized in declaration order and the thread
    // sets this flag as soon as it runs.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Polls for up to about 10 seconds, 2000 rounds of 5 ms, then looks one last time. It returns as
// soon as the condition holds, so the long limit costs time only on failure.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

TEST(OutputFlow, ASessionWhosePageNeverReportsIsNeverHeld) {
    OutputFlow flow(100, 20);
    flow.sent("term-1", 1'000'000);
    flow.wait_for_page("term-1");  // returns at once
    flow.written("term-unknown", 5);
    EXPECT_FALSE(flow.holding("term-1"));
    EXPECT_EQ(flow.behind("term-1"), 0u);  // nor taken for a page drawing a flood
    // Reporting 0 units is enough to have the session watched, and what was sent before then
    // counts in full.
    flow.written("term-1", 0);
    EXPECT_EQ(flow.behind("term-1"), 1'000'000u);
}

TEST(OutputFlow, HoldsTheReaderUntilThePageCatchesUpToTheLowMark) {
    OutputFlow flow(100, 20);
    flow.sent("term-1", 10);
    flow.written("term-1", 10);  // the page reports: from now on the session is watched
    flow.sent("term-1", 150);
    flow.sent("term-2", 500);  // another session is not affected
    flow.wait_for_page("term-2");
    {
        Reader reader(flow, "term-1");
        // The hold has to be seen before the page reports. If the 100 units arrived first, the
        // session would be only 50 behind and the reader would never stop.
        ASSERT_TRUE(eventually([&] { return flow.holding("term-1"); }));
        flow.written("term-1", 100);  // 50 behind: still above the low mark
        flow.written("term-1", 30);   // 20 behind
        ASSERT_TRUE(eventually([&] { return reader.done(); }));
    }
    EXPECT_FALSE(flow.holding("term-1"));
}

TEST(OutputFlow, APageThatAnnouncesItselfBeforeAnyOutputHoldsTheFirstBurst) {
    OutputFlow flow(100, 20);
    flow.written("term-1", 0);  // the view knows the id before the shell sent anything
    flow.sent("term-1", 500);
    {
        Reader reader(flow, "term-1");
        ASSERT_TRUE(eventually([&] { return flow.holding("term-1"); }));
        // 500 - 480 leaves 20, exactly the low mark, which is enough to let go.
        flow.written("term-1", 480);
        ASSERT_TRUE(eventually([&] { return reader.done(); }));
    }
}

TEST(OutputFlow, StoppingForgettingOrLeavingThePageFreesAHeldReader) {
    const std::pair<const char*, std::function<void(OutputFlow&)>> ways[] = {
        {"release", [](OutputFlow& f) { f.release("term-1"); }},
        {"forget", [](OutputFlow& f) { f.forget("term-1"); }},
        {"release_all", [](OutputFlow& f) { f.release_all(); }},
        {"close", [](OutputFlow& f) { f.close(); }},
    };
    for (const auto& [what, free_it] : ways) {
        // A new flow for each way, since releasing or closing has a lasting effect.
        OutputFlow flow(100, 20);
        flow.sent("term-1", 1);
        flow.written("term-1", 1);
        flow.sent("term-1", 1000);
        {
            Reader reader(flow, "term-1");
            ASSERT_TRUE(eventually([&] { return flow.holding("term-1"); })) << what;
            free_it(flow);
            // Nothing is written in between and the session stays 1000 behind, so only the call
            // under test can have freed the reader.
            ASSERT_TRUE(eventually([&] { return reader.done(); })) << what;
        }
        // A released session stays free however far behind it runs.
        flow.sent("term-1", 1000);
        flow.wait_for_page("term-1");
    }
}

TEST(OutputFlow, OutputDroppedOnAnInterruptCountsAsWrittenAndFreesAHeldReader) {
    OutputFlow flow(100, 20);
    flow.sent("term-1", 1);
    flow.written("term-1", 1);
    flow.sent("term-1", 1000);
    {
        Reader reader(flow, "term-1");
        ASSERT_TRUE(eventually([&] { return flow.holding("term-1"); }));
        // 1000 - 990 leaves 10, below the low mark of 20, so the dropped units free the reader
        // just as written ones would.
        flow.dropped("term-1", 990);
        ASSERT_TRUE(eventually([&] { return reader.done(); }));
    }
    EXPECT_EQ(flow.behind("term-1"), 10u);
    flow.dropped("term-unknown", 5);  // no record made for a session never seen
    EXPECT_EQ(flow.behind("term-unknown"), 0u);
}

TEST(OutputFlow, ASessionWhoseTerminalFlushesOnAnInterruptRunsFarAheadOfThePage) {
    OutputFlow flow(100, 20);
    flow.written("term-1", 0);
    flow.set_interrupt_flushes("term-1", true);
    EXPECT_EQ(flow.watermarks("term-1").high, kFlushingWatermarks.high);
    flow.sent("term-1", 100'000);  // far above the first marks: not held
    // Called on the test's own thread, which would hang here if the session were held.
    flow.wait_for_page("term-1");
    EXPECT_FALSE(flow.holding("term-1"));
    // Now 100'000 more than the flushing high mark is outstanding, so even the wide marks hold.
    flow.sent("term-1", kFlushingWatermarks.high);
    {
        Reader reader(flow, "term-1");
        ASSERT_TRUE(eventually([&] { return flow.holding("term-1"); }));
        // The terminal stops flushing (a program took it raw): the first marks hold again.
        flow.set_interrupt_flushes("term-1", false);
        // 30 units stay outstanding: far below the flushing marks but above the low mark of 20, so
        // the reader must still wait. The next 10 bring it to 20.
        flow.written("term-1", 100'000 + kFlushingWatermarks.high - 30);
        EXPECT_FALSE(reader.done());
        flow.written("term-1", 10);
        ASSERT_TRUE(eventually([&] { return reader.done(); }));
    }
}

TEST(OutputFlowRule, WatermarksFollowTheRateWithinBounds) {
    // The high mark is what the page draws in 100 ms and the low mark is half of it, both kept
    // within fixed bounds. 10'000'000 units a second give 1'000'000 and 500'000; a rate of 0 gives
    // the floor.
    const std::pair<std::uint64_t, Watermarks> cases[] = {
        {0, {kMinHighWatermark, kMinHighWatermark / 2}},
        {1'000'000, {kMinHighWatermark, kMinHighWatermark / 2}},  // 100 ms is below the floor
        {10'000'000, {1'000'000, 500'000}},
        {1'000'000'000, {kMaxHighWatermark, kMaxHighWatermark / 2}},
    };
    for (const auto& [rate, marks] : cases) {
        auto got = watermarks_for_rate(rate);
        EXPECT_EQ(got.high, marks.high) << rate;
        EXPECT_EQ(got.low, marks.low) << rate;
    }
}

// A clock the test moves by hand; read from the reader's thread too.
class ManualClock {
  public:
    OutputFlow::Clock clock() {
        return [this] {
            return std::chrono::steady_clock::time_point(std::chrono::microseconds(now_us_.load()));
        };
    }
    void advance(std::chrono::milliseconds by) { now_us_ += by.count() * 1000; }

  private:
    std::atomic<std::int64_t> now_us_{1'000'000};
};

TEST(OutputFlow, MeasuresThePagesRateWhileItHoldsTheReaderBack) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        std::uint64_t sent;
        std::uint64_t written;
        milliseconds after;
        Watermarks marks;
    };
    constexpr Watermarks first{OutputFlow::kHighWatermark, OutputFlow::kLowWatermark};
    // The rate is units written over the time held. The first case draws 1'000'000 in 100 ms,
    // which sets a high mark of 1'000'000; the second draws 50'000, which falls below the floor.
    // With just 10'000 units left the page may have been waiting for output, so its rate is a
    // lower bound: it may raise the marks by half at most and never lower them. 50 ms is too short
    // to judge by.
    const Case cases[] = {
        {"a page that keeps up sets the marks",
         1'100'000,
         1'000'000,
         milliseconds(100),
         {1'000'000, 500'000}},
        {"a slow page lowers them to the floor",
         1'000'000,
         50'000,
         milliseconds(100),
         {kMinHighWatermark, kMinHighWatermark / 2}},
        {"a page that ran low raises them by half at most",
         1'010'000,
         1'000'000,
         milliseconds(100),
         {first.high * 3 / 2, first.high * 3 / 4}},
        {"a page that ran low never lowers them", 300'000, 290'000, milliseconds(1000), first},
        {"too short a span measures nothing", 1'100'000, 1'000'000, milliseconds(50), first},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        OutputFlow flow(first.high, first.low, clock.clock());
        flow.written("term-1", 0);
        flow.sent("term-1", c.sent);
        {
            Reader reader(flow, "term-1");
            // The clock moves only once the hold is seen, because the measured span belongs to the
            // hold.
            ASSERT_TRUE(eventually([&] { return flow.holding("term-1"); })) << c.what;
            clock.advance(c.after);
            flow.written("term-1", c.written);
            auto marks = flow.watermarks("term-1");
            EXPECT_EQ(marks.high, c.marks.high) << c.what;
            EXPECT_EQ(marks.low, c.marks.low) << c.what;
            // Some cases are still far behind, the second by 950'000 units, and without the
            // release the join in ~Reader would not return.
            flow.release("term-1");
        }
    }
}

TEST(OutputFlow, OutputAfterAPauseStartsFromTheFirstMarks) {
    ManualClock clock;
    OutputFlow flow(OutputFlow::kHighWatermark, OutputFlow::kLowWatermark, clock.clock());
    flow.written("term-1", 0);
    flow.sent("term-1", 1'100'000);
    {
        Reader reader(flow, "term-1");
        ASSERT_TRUE(eventually([&] { return flow.holding("term-1"); }));
        clock.advance(std::chrono::milliseconds(100));
        // No release is needed here: 100'000 units are outstanding and the new low mark is
        // 500'000, so the reader returns.
        flow.written("term-1", 1'000'000);  // 10M units/s
    }
    ASSERT_EQ(flow.watermarks("term-1").high, 1'000'000u);
    clock.advance(kPauseForgetsRate / 2);
    flow.sent("term-1", 10);  // output goes on: the measured marks stay
    EXPECT_EQ(flow.watermarks("term-1").high, 1'000'000u);
    clock.advance(kPauseForgetsRate);
    flow.sent("term-1", 10);  // after a pause: measured afresh
    EXPECT_EQ(flow.watermarks("term-1").high, OutputFlow::kHighWatermark);
}

TEST(OutputFlow, AfterAnInterruptTheFirstMarksHoldUntilTheOutputPauses) {
    ManualClock clock;
    OutputFlow flow(100, 20, clock.clock());
    flow.written("term-1", 0);
    flow.set_interrupt_flushes("term-1", true);
    flow.sent("term-1", 10);
    flow.dropped("term-1", 0);  // an interrupt, with nothing held to drop
    // What the program wrote before the terminal flushed may still come: it is not dropped,
    // so it must not run far ahead either.
    EXPECT_EQ(flow.watermarks("term-1").high, 100u);
    // Half the pause is not enough to count as one, so the narrow marks stay in force.
    clock.advance(kPauseForgetsRate / 2);
    flow.sent("term-1", 10);
    EXPECT_EQ(flow.watermarks("term-1").high, 100u);
    clock.advance(kPauseForgetsRate);
    flow.sent("term-1", 10);
    // The flushing setting from the start still stands, so the wide marks return after the pause
    // without being set again.
    EXPECT_EQ(flow.watermarks("term-1").high, kFlushingWatermarks.high);
}

}  // namespace
}  // namespace vorla::shell
