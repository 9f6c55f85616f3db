#include <chrono>
#include <thread>

#include "remote_test_base.hpp"

namespace vorla::sftp {
namespace {

// A server that ends connections left without a channel: the pooled connection a read gave
// back dies while it waits, and the next read must not fail for it.
TEST(SftpIdlePool, AConnectionTheServerEndedIsDroppedAndTheCommandRunsOnAnother) {
    test::SftpPeer peer(vorla::test::SshdOptions{{"UnusedConnectionTimeout 1"}});
    test::SftpWorkspace ws(peer);
    lib::CommandTable table;
    register_sftp_connection_commands(table);
    register_sftp_remote_commands(table);
    const auto& c = peer.password_config();
    auto call = [&](const std::string& name, Json args) {
        return test::invoke(table, ws.app(), ws.state(), name, args);
    };
    auto connected = call("connect_sftp", {{"connection",
                                            {{"host", c.host},
                                             {"port", c.port},
                                             {"username", c.username},
                                             {"authMethod", c.auth_method},
                                             {"password", *c.password}}}});
    ASSERT_TRUE(connected.has_value()) << connected.error();
    std::string id = (*connected)["sessionId"];
    test::write_bytes(ws.work() / "a.txt", "alpha");
    ws.give_to_user(ws.work());

    const std::vector<std::pair<std::string, Json>> pooled = {
        {"sftp_read_text_file", {{"path", (ws.work() / "a.txt").string()}}},
        {"sftp_download_file", {{"path", (ws.work() / "a.txt").string()}}},
        {"sftp_resolve_entry_sizes", {{"paths", {ws.work().string()}}}},
    };
    for (auto [name, args] : pooled) {
        SCOPED_TRACE(name);
        args["sessionId"] = id;
        auto first = call(name, args);
        ASSERT_TRUE(first.has_value()) << first.error();
        // Wait until the server has ended every connection, the pooled one among them.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             ws.established_connections() != 0;) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server never ended them";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto again = call(name, args);
        EXPECT_TRUE(again.has_value()) << again.error();
    }
}

}  // namespace
}  // namespace vorla::sftp
