/*
 * Checks which command ends a session, given the command that started it and the JSON it returned.
 * Terminal and port forward starts return the id as a bare string, while SFTP and RDP starts
 * return an object with a sessionId. Both the command and the shape of the result must fit, or
 * stop_for_started returns no value.
 */
#include "shell/page_sessions.hpp"

#include <gtest/gtest.h>

namespace vorla::shell {
namespace {

TEST(PageSessions, AStartedSessionIsStoppedByItsOwnCommand) {
    struct Case {
        const char* command;
        // Raw JSON text, so a string result carries its own quotes: "term-1" in quotes parses to
        // the id term-1.
        const char* result;
        const char* stop;  // nullptr: nothing to stop
        const char* id;
    };
    const Case cases[] = {
        {"start_local_terminal", R"("term-1")", "stop_local_terminal", "term-1"},
        {"start_ssh_terminal", R"("term-2")", "stop_local_terminal", "term-2"},
        {"start_telnet_terminal", R"("telnet-3")", "stop_local_terminal", "telnet-3"},
        {"start_port_forward", R"("pf-4")", "stop_port_forward", "pf-4"},
        {"connect_sftp", R"({"sessionId":"sftp-5","homePath":"/h","currentPath":"/h"})",
         "disconnect_sftp", "sftp-5"},
        {"start_rdp_proxy", R"({"sessionId":"rdp-6","proxyAddress":"ws://x","authToken":"t"})",
         "stop_rdp_proxy", "rdp-6"},
        // Nothing else starts a session, and an odd result stops nothing.
        {"write_to_terminal", R"(null)", nullptr, nullptr},
        {"keychain_get_secret", R"("term-1")", nullptr, nullptr},
        {"start_local_terminal", R"("")", nullptr, nullptr},
        {"start_local_terminal", R"(null)", nullptr, nullptr},
        {"connect_sftp", R"({"homePath":"/h"})", nullptr, nullptr},
        {"start_rdp_proxy", R"({"sessionId":7})", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto stop = stop_for_started(c.command, json::Out::parse(c.result));
        SCOPED_TRACE(std::string(c.command) + " " + c.result);
        if (c.stop == nullptr) {
            EXPECT_FALSE(stop.has_value());
            continue;
        }
        // Ends the test on an empty optional, before the lines below dereference it.
        ASSERT_TRUE(stop.has_value());
        EXPECT_EQ(stop->command, c.stop);
        EXPECT_EQ(stop->session_id, c.id);
    }
}

}  // namespace
}  // namespace vorla::shell
