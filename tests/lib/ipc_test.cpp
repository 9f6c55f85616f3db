// vorla-ipc as a program: what it refuses, and how it ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fixtures/ipc_driver.hpp"
#include "fixtures/peers.hpp"

namespace vorla::test {
namespace {

using json = nlohmann::json;

TEST(VorlaIpc, RequestsWithANulByteAreRefused) {
    IpcDriver ipc;
    const std::string good = R"({"id":1,"cmd":"snippets_history_clear","args":{}})";
    struct Case {
        std::string line;
        bool refused;
    } cases[] = {
        {good, false},
        {good + std::string(1, '\0') + "garbage", true},
        {std::string(R"({"id":2,"cmd":"snippets_history_clear")") + std::string(1, '\0') +
             R"(,"args":{}})",
         true},
        {std::string(1, '\0') + good, true},
    };
    for (const auto& c : cases) {
        json reply = ipc.send_raw(c.line);
        ASSERT_FALSE(reply.is_null());
        if (c.refused) {
            ASSERT_TRUE(reply.contains("error")) << reply.dump();
            EXPECT_TRUE(reply["id"].is_null()) << reply.dump();
            EXPECT_EQ(reply["error"].get<std::string>().rfind("invalid request: ", 0), 0u)
                << reply.dump();
        } else {
            EXPECT_EQ(reply["id"], 1);
            EXPECT_TRUE(reply.contains("ok")) << reply.dump();
        }
    }
    EXPECT_EQ(ipc.finish(), 0);
}

// End of input right after a load of SSH work: every pool thread (and OpenSSL's state in
// it) must be gone before the process exits, run after run.
TEST(VorlaIpc, ExitsCleanlyAfterConcurrentSftpSessions) {
    SshdFixture sshd;
    IsolatedHome home;
    std::filesystem::create_directories(home.path() / ".ssh");
    write_text_file(home.path() / ".ssh" / "known_hosts", sshd.known_hosts_lines(), 0600);
    const json connection = {{"host", "127.0.0.1"},
                             {"port", sshd.port()},
                             {"username", sshd.user().name},
                             {"authMethod", "key"},
                             {"privateKey", sshd.user_key_text()}};
    const char* env_runs = std::getenv("VORLA_IPC_EXIT_RUNS");
    int runs = env_runs ? std::atoi(env_runs) : 6;
    constexpr int kSessions = 32;
    for (int run = 0; run < runs; ++run) {
        IpcDriver ipc;
        for (int i = 0; i < kSessions; ++i) ipc.send("connect_sftp", {{"connection", connection}});
        ASSERT_TRUE(ipc.collect(kSessions)) << "run " << run;
        for (const auto& reply : ipc.others)
            ASSERT_TRUE(reply.contains("ok")) << "run " << run << ": " << reply.dump();
        ASSERT_EQ(ipc.finish(), 0) << "run " << run;
    }
}

// End of input while a command waits on a host that has stopped answering (its sshd processes
// stopped): the command is ended by the stop that follows, not by the host's own 20 s limit,
// and still answers before vorla-ipc exits.
TEST(VorlaIpc, EndOfInputEndsACommandWaitingOnAFrozenHost) {
    SshdFixture sshd;
    IsolatedHome home;
    std::filesystem::create_directories(home.path() / ".ssh");
    write_text_file(home.path() / ".ssh" / "known_hosts", sshd.known_hosts_lines(), 0600);
    IpcDriver ipc;
    json connected = ipc.call("connect_sftp", {{"connection",
                                                {{"host", "127.0.0.1"},
                                                 {"port", sshd.port()},
                                                 {"username", sshd.user().name},
                                                 {"authMethod", "key"},
                                                 {"privateKey", sshd.user_key_text()}}}});
    ASSERT_TRUE(connected.contains("ok")) << connected.dump();
    std::string id = connected["ok"]["sessionId"].get<std::string>();
    FrozenDescendants frozen(sshd.pid());
    ASSERT_GT(frozen.count(), 0u);
    ipc.send("sftp_list_directory", {{"sessionId", id}});
    ASSERT_EQ(ipc.finish(), 0);
    ASSERT_EQ(ipc.others.size(), 1u) << "the listing never answered";
    const json& listing = ipc.others[0];
    ASSERT_TRUE(listing.contains("error")) << listing.dump();
    EXPECT_NE(listing["error"], "the host did not answer within 20 s") << "it waited out the host";
}

}  // namespace
}  // namespace vorla::test
