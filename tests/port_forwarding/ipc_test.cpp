// A forward driven through vorla-ipc, one request per line, as a script would drive it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fixtures/ipc_driver.hpp"
#include "fixtures/loopback.hpp"
#include "fixtures/peers.hpp"
#include "support.hpp"

extern char** environ;

namespace vorla::port_forwarding {
namespace {

using nlohmann::json;

using Ipc = vorla::test::IpcDriver;

// Replies carry the number of their request, counted from 1, so the exact ids below depend on the
// order of calls: start 1, list 2, stop 3, list 4, the refused start 5. A call added in between
// shifts the later ones.
TEST(PortForwardIpc, StartListStopAndEndOfInput) {
    ::signal(SIGPIPE, SIG_IGN);
    vorla::test::IsolatedHome home;
    vorla::test::SshdFixture sshd;
    vorla::test::SshClientWrapper wrapper;
    wrapper.trust(sshd);
    vorla::test::ScopedEnv env;
    env.set("PATH", wrapper.path_with_wrapper());
    vorla::test::EchoServer echo;

    // Made after the home and PATH are set, since a program takes over the environment as it
    // stands when it is started.
    Ipc ipc;
    json connection = {{"host", sshd.host()},
                       {"port", sshd.port()},
                       {"username", sshd.user().name},
                       {"authMethod", "password"},
                       {"password", sshd.user().password}};
    std::uint16_t first_port = vorla::test::free_port();
    json first = ipc.call("start_port_forward", {{"payload",
                                                  {{"connection", connection},
                                                   {"forward",
                                                    {{"kind", "local"},
                                                     {"bindPort", first_port},
                                                     {"targetHost", "127.0.0.1"},
                                                     {"targetPort", echo.port()}}},
                                                   {"name", "db"}}}});
    // A reply holds either "ok" or "error". Reading the id from an error reply would throw, so
    // this is asserted first.
    ASSERT_TRUE(first.contains("ok")) << first;
    std::string id = first["ok"];
    ASSERT_TRUE(vorla::test::wait_for_port(first_port, 20000));
    EXPECT_EQ(vorla::test::round_trip(first_port, "over ipc"), "over ipc");

    json rows = ipc.call("list_port_forwards", json::object());
    ASSERT_EQ(rows["ok"].size(), 1u) << rows;
    EXPECT_EQ(rows["ok"][0]["sessionId"], id);
    EXPECT_EQ(rows["ok"][0]["name"], "db");

    // The whole reply is compared: a stop answers with an "ok" that is present and null.
    EXPECT_EQ(ipc.call("stop_port_forward", {{"sessionId", id}}),
              json({{"id", 3}, {"ok", nullptr}}));
    EXPECT_EQ(ipc.call("list_port_forwards", json::object()),
              json({{"id", 4}, {"ok", json::array()}}));
    // The exit is an event of its own, apart from the stop's reply, so it is awaited.
    ASSERT_TRUE(ipc.wait_for_event("port-forward-exit", id));
    EXPECT_GE(ipc.count("port-forward-output", id), 1u);  // the password prompt

    json bad = ipc.call(
        "start_port_forward",
        {{"payload", {{"connection", connection}, {"forward", {{"kind", "x"}, {"bindPort", 0}}}}}});
    // A refused request gets an error reply and the session goes on: the next start is served as
    // usual.
    EXPECT_EQ(bad, json({{"id", 5}, {"error", "bind port is required"}}));

    // A forward still running at end of input is stopped and reports its end.
    std::uint16_t second_port = vorla::test::free_port();
    json second = ipc.call("start_port_forward",
                           {{"payload",
                             {{"connection", connection},
                              {"forward", {{"kind", "dynamic"}, {"bindPort", second_port}}}}}});
    ASSERT_TRUE(second.contains("ok")) << second;
    ASSERT_TRUE(vorla::test::wait_for_port(second_port, 20000));
    // The events are counted after this returns, when the input has ended and the exit code is
    // known, so the second forward's exit has to be in by then.
    EXPECT_EQ(ipc.finish(), 0);
    EXPECT_EQ(ipc.count("port-forward-exit", second["ok"]), 1u);
    // The forward stopped earlier must not be reported a second time by the cleanup at the end of
    // input.
    EXPECT_EQ(ipc.count("port-forward-exit", id), 1u);
    // The listener has to be gone along with the program; a client left running would still answer
    // on this port.
    EXPECT_EQ(vorla::test::round_trip(second_port, "x"), "");
}

}  // namespace
}  // namespace vorla::port_forwarding
