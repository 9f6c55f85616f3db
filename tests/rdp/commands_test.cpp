/*
 * Calls the start, stop, status and error commands through the command table and compares the
 * exact strings they answer; no test here sends a request through a started proxy. The fixture
 * gives each test an isolated home directory and a Commands object holding its own state. A stop
 * takes effect in the session's records at once, while its thread may still be running, so checks
 * on ports and standard error come after wait_for_rdp_sessions. The shutdown hook is the
 * exception: it is expected to have ended the sessions by the time it returns.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

#include "fixtures/loopback.hpp"
#include "fixtures/peers.hpp"
#include "rdp/rdp.hpp"
#include "rdp_test_support.hpp"

namespace vorla::rdp {
namespace {

using json::Json;
using test::Commands;

std::uint16_t port_of(const std::string& proxy_address) {
    return static_cast<std::uint16_t>(
        std::stoi(proxy_address.substr(proxy_address.rfind(':') + 1)));
}

// The probe is a real connection that a running proxy could take for its client, so the tests use
// it after the sessions have been stopped. A negative descriptor means the connection failed and
// leaves nothing to close.
bool accepts_connections(std::uint16_t port) {
    int fd = vorla::test::connect_loopback(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

class RdpCommands : public ::testing::Test {
  protected:
    vorla::test::IsolatedHome home;
    // Declared after home and so destroyed before it: the destructor stops the remaining sessions
    // while the isolated directory still exists.
    Commands commands;
};

TEST_F(RdpCommands, TwoStartsGiveDistinctSessionsThatStopCleanly) {
    auto a = commands.start("127.0.0.1", 3389);
    auto b = commands.start("127.0.0.1", 3389);
    ASSERT_TRUE(a.is_object()) << a.dump();
    ASSERT_TRUE(b.is_object()) << b.dump();
    const std::regex token("[0-9a-f]{32}");
    const std::regex address("ws://127\\.0\\.0\\.1:[0-9]+");
    const std::regex id("rdp-[0-9]+");
    for (const auto& r : {a, b}) {
        EXPECT_TRUE(std::regex_match(r["sessionId"].get<std::string>(), id)) << r.dump();
        EXPECT_TRUE(std::regex_match(r["authToken"].get<std::string>(), token)) << r.dump();
        EXPECT_TRUE(std::regex_match(r["proxyAddress"].get<std::string>(), address)) << r.dump();
        // Compares the first three keys in iteration order, so the answer's field order is checked
        // too. Alphabetical order would put authToken first and fail.
        EXPECT_EQ(std::vector<std::string>({"sessionId", "proxyAddress", "authToken"}),
                  (std::vector<std::string>{r.begin().key(), std::next(r.begin()).key(),
                                            std::next(r.begin(), 2).key()}));
        // The session's thread may not have published its first phase yet, so null and the first
        // phase with zero counts are both accepted.
        auto status = commands.call("get_rdp_proxy_status", Json{{"sessionId", r["sessionId"]}});
        EXPECT_TRUE(
            status == "ok:null" ||
            status ==
                R"(ok:{"phase":"waiting for WebSocket client","clientToServerBytes":0,"serverToClientBytes":0})")
            << status;
    }
    EXPECT_NE(a["sessionId"], b["sessionId"]);
    EXPECT_NE(a["proxyAddress"], b["proxyAddress"]);
    EXPECT_NE(a["authToken"], b["authToken"]);

    // Capturing starts before the first stop, so anything the session threads print while they end
    // is caught.
    testing::internal::CaptureStderr();
    for (const auto& r : {a, b}) {
        Json id_arg{{"sessionId", r["sessionId"]}};
        EXPECT_EQ(commands.call("stop_rdp_proxy", id_arg), "ok:null");
        // A second stop of the same id must succeed as well, since stopping is idempotent.
        EXPECT_EQ(commands.call("stop_rdp_proxy", id_arg), "ok:null");
        EXPECT_EQ(commands.call("get_rdp_proxy_status", id_arg), "ok:null");
        EXPECT_EQ(commands.call("get_rdp_proxy_error", id_arg), "ok:null");
    }
    // The threads end by themselves; the stop's wake-up connection is never taken for a
    // client, so no error is recorded and nothing is written to standard error.
    ASSERT_TRUE(wait_for_rdp_sessions(std::chrono::seconds(20)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const auto& r : {a, b}) {
        EXPECT_EQ(commands.call("get_rdp_proxy_error", Json{{"sessionId", r["sessionId"]}}),
                  "ok:null");
        // Checked after the wait, because a listener may stay open until its thread has ended.
        EXPECT_FALSE(accepts_connections(port_of(r["proxyAddress"])));
    }
}

TEST_F(RdpCommands, UnknownIdsAnswerNull) {
    // Nothing has been started in this state, so even an id of the right form matches no session.
    Json id{{"sessionId", "rdp-1"}};
    EXPECT_EQ(commands.call("stop_rdp_proxy", id), "ok:null");
    EXPECT_EQ(commands.call("get_rdp_proxy_status", id), "ok:null");
    EXPECT_EQ(commands.call("get_rdp_proxy_error", id), "ok:null");
}

TEST_F(RdpCommands, RejectsIllFormedArguments) {
    // Holds the start of each expected error; where the prefix ends in a colon and a space, the
    // rest of the text is left open. Port 70000 is a well-formed number but exceeds 65535, the
    // largest 16-bit port.
    struct Case {
        const char* command;
        Json args;
        const char* prefix;
    } cases[] = {
        {"start_rdp_proxy", Json::object(),
         "invalid args `connection` for command `start_rdp_proxy`: "},
        {"start_rdp_proxy", Json{{"connection", {{"host", "h"}}}},
         "invalid args `connection` for command `start_rdp_proxy`: missing field `port`"},
        {"start_rdp_proxy", Json{{"connection", {{"host", "h"}, {"port", 70000}}}},
         "invalid args `connection` for command `start_rdp_proxy`: "},
        {"start_rdp_proxy", Json{{"connection", {{"host", 1}, {"port", 1}}}},
         "invalid args `connection` for command `start_rdp_proxy`: "},
        {"get_rdp_proxy_status", Json::object(),
         "invalid args `sessionId` for command `get_rdp_proxy_status`: "},
        {"get_rdp_proxy_error", Json{{"sessionId", 5}},
         "invalid args `sessionId` for command `get_rdp_proxy_error`: "},
        {"stop_rdp_proxy", Json::object(),
         "invalid args `sessionId` for command `stop_rdp_proxy`: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = commands.call_result(c.command, c.args);
        ASSERT_FALSE(r);
        // With a start position of 0, rfind can match at the very beginning and nowhere else, so 0
        // means that the error begins with the prefix.
        EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    }
    // Nothing was started by the refused calls.
    EXPECT_EQ(*commands.state->rdp_sessions->with([](auto& m) { return m.size(); }), 0u);
}

TEST_F(RdpCommands, UnusableLocksFailOnlyWhereTheyMust) {
    // An exception that leaves the callback of with() makes the map's lock unusable for later
    // callers. It also comes out of with() and is swallowed here, so the test can go on.
    auto poison = [](auto& map) {
        try {
            (void)map.with([](auto&) -> int { throw std::runtime_error("broken"); });
        } catch (const std::runtime_error&) {
        }
    };
    Json id{{"sessionId", "rdp-1"}};
    {
        // Each block takes a new Commands, because the poisoned lock stays unusable for the rest
        // of that state's life.
        Commands c;
        poison(*c.state->rdp_session_statuses);
        EXPECT_EQ(c.call("get_rdp_proxy_status", id), "error:failed to lock RDP session statuses");
        EXPECT_EQ(c.call("stop_rdp_proxy", id), "ok:null");
        // Start answers before the target is contacted, so it doesn't matter whether anything
        // listens on port 1.
        EXPECT_TRUE(c.start("127.0.0.1", 1).is_object());
    }
    {
        Commands c;
        poison(*c.state->rdp_session_errors);
        EXPECT_EQ(c.call("get_rdp_proxy_error", id), "error:failed to lock RDP session errors");
        EXPECT_EQ(c.call("stop_rdp_proxy", id), "ok:null");
        EXPECT_TRUE(c.start("127.0.0.1", 1).is_object());
    }
    {
        Commands c;
        // Start and stop both need the session map itself, so here they fail, whereas an unusable
        // status or error map did not hinder them.
        poison(*c.state->rdp_sessions);
        EXPECT_EQ(c.call("stop_rdp_proxy", id), "error:failed to lock RDP sessions");
        EXPECT_EQ(c.start("127.0.0.1", 1), json::Out("failed to lock RDP sessions"));
    }
    // The wait takes no state argument, so it also covers the sessions of the Commands objects
    // destroyed above.
    ASSERT_TRUE(wait_for_rdp_sessions(std::chrono::seconds(20)));
}

TEST_F(RdpCommands, ShutdownStopsEverySession) {
    auto a = commands.start("127.0.0.1", 3389);
    auto b = commands.start("localhost", 3390);
    ASSERT_TRUE(a.is_object() && b.is_object());
    commands.stop_all();
    EXPECT_EQ(*commands.state->rdp_sessions->with([](auto& m) { return m.size(); }), 0u);
    // There is no wait between stop_all() and this check, so the hook itself must have seen the
    // session threads end.
    EXPECT_EQ(running_rdp_sessions(), 0);
    EXPECT_FALSE(accepts_connections(port_of(a["proxyAddress"])));
}

}  // namespace
}  // namespace vorla::rdp
