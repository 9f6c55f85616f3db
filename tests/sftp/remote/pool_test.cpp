#include <chrono>
#include <thread>

#include "own_peer.hpp"

namespace vorla::sftp {
namespace {

// A server that ends connections left without a channel: the pooled connection a read gave
// back dies while it waits, and the next read must not fail for it.
TEST(SftpIdlePool, AConnectionTheServerEndedIsDroppedAndTheCommandRunsOnAnother) {
    test::OwnPeerSession own({"UnusedConnectionTimeout 1"});
    ASSERT_FALSE(own.id.empty());
    auto& ws = own.ws;
    test::write_bytes(ws.work() / "a.txt", "alpha");
    ws.give_to_user(ws.work());

    const std::vector<std::pair<std::string, Json>> pooled = {
        {"sftp_read_text_file", {{"path", (ws.work() / "a.txt").string()}}},
        {"sftp_download_file", {{"path", (ws.work() / "a.txt").string()}}},
        {"sftp_resolve_entry_sizes", {{"paths", {ws.work().string()}}}},
    };
    for (auto [name, args] : pooled) {
        SCOPED_TRACE(name);
        auto first = own.call(name, args);
        ASSERT_TRUE(first.has_value()) << first.error();
        // Wait until the server has ended every connection, the pooled one among them.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             ws.established_connections() != 0;) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server never ended them";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto again = own.call(name, args);
        EXPECT_TRUE(again.has_value()) << again.error();
    }
}

}  // namespace
}  // namespace vorla::sftp
