#include "state/joined_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <thread>

namespace vorla::state {
namespace {

using namespace std::chrono_literals;

// A thread's own clean-up (thread-local state, as OpenSSL keeps per thread) runs after its
// body has returned; a wait that says "none left" must come after that clean-up.
struct SlowThreadExit {
    std::atomic<int>* ended = nullptr;
    ~SlowThreadExit() {
        if (ended == nullptr) return;
        std::this_thread::sleep_for(20ms);
        ++*ended;
    }
};
thread_local SlowThreadExit slow_exit;

struct EndCase {
    const char* name;
    bool join_all;  // join_all() rather than a wait with a limit
    int threads;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class JoinedThreadsEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(JoinedThreadsEnd, WaitsForTheThreadsThemselvesToEnd) {
    const auto& c = GetParam();
    for (int round = 0; round < 5; ++round) {
        std::atomic<int> ended{0}, ran{0};
        JoinedThreads threads;
        std::promise<void> release;
        auto gate = release.get_future().share();
        for (int i = 0; i < c.threads; ++i)
            ASSERT_TRUE(threads
                            .start([&, gate] {
                                slow_exit.ended = &ended;
                                ++ran;
                                gate.wait();
                            })
                            .has_value());
        while (ran.load() < c.threads) std::this_thread::yield();
        EXPECT_EQ(threads.running(), static_cast<std::size_t>(c.threads));
        release.set_value();
        if (c.join_all)
            threads.join_all();
        else
            ASSERT_TRUE(threads.wait_for_none(60s));
        EXPECT_EQ(ended.load(), c.threads) << "round " << round;
        EXPECT_EQ(threads.running(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinedThreadsEnd,
                         ::testing::Values(EndCase{"Wait", false, 8}, EndCase{"JoinAll", true, 8},
                                           EndCase{"OneThread", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JoinedThreads, AWaitThatRunsOutLeavesTheRunningThreadForALaterOne) {
    std::atomic<int> ended{0};
    JoinedThreads threads;
    std::promise<void> release, early_done;
    auto gate = release.get_future().share();
    ASSERT_TRUE(threads.start([&] { slow_exit.ended = &ended; }).has_value());
    ASSERT_TRUE(threads
                    .start([&, gate] {
                        slow_exit.ended = &ended;
                        gate.wait();
                    })
                    .has_value());
    // The blocked body cannot return before the gate opens, so this wait must run out.
    EXPECT_FALSE(threads.wait_for_none(10ms));
    EXPECT_GE(threads.running(), 1u);
    release.set_value();
    ASSERT_TRUE(threads.wait_for_none(60s));
    EXPECT_EQ(ended.load(), 2);
}

TEST(JoinedThreads, StartJoinsThreadsThatEndedBefore) {
    // Many short sessions one after another: each start joins what has ended, and every one
    // of them is over once the last wait returns.
    std::atomic<int> ended{0};
    JoinedThreads threads;
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(threads.start([&] { slow_exit.ended = &ended; }).has_value());
    ASSERT_TRUE(threads.wait_for_none(60s));
    EXPECT_EQ(ended.load(), 50);
}

}  // namespace
}  // namespace vorla::state
