// A host that stops answering mid-session (its sshd processes stopped, as on a frozen machine):
// each command ends with an error within the limit, and a disconnect ends a waiting command at
// once. A remote command that is merely quiet for longer than the limit still completes.
#include <chrono>
#include <future>

#include "remote_test_base.hpp"
#include "sftp/shared/frame.hpp"
#include "ssh/ssh.hpp"

namespace vorla::sftp {
namespace {

using namespace std::chrono_literals;

class StalledHost : public SftpRemote {
  protected:
    // Runs `name` on its own thread, the way the page's request waits for its answer.
    std::future<lib::CommandResult> start(const std::string& name, Json args) {
        return std::async(std::launch::async, [this, name, args] { return call(name, args); });
    }
    // A hang guard only: a broken build must not hold the suite for good.
    static std::string answer(std::future<lib::CommandResult>& pending) {
        if (pending.wait_for(180s) != std::future_status::ready) return "(no answer)";
        auto r = pending.get();
        return r ? "(succeeded)" : r.error();
    }
    pid_t sshd_pid() const { return peer_->sshd().pid(); }
};

TEST_F(StalledHost, CommandsEndWithTheHostsSilenceAndThenTheLostConnection) {
    ASSERT_TRUE(call("sftp_list_directory", {{"path", at("")}}));
    vorla::test::FrozenDescendants frozen(sshd_pid());
    ASSERT_GT(frozen.count(), 0u);
    auto listing = start("sftp_list_directory", {{"path", at("")}});
    EXPECT_EQ(answer(listing), ssh::host_silent_text());
    EXPECT_EQ(error_of("sftp_create_file", {{"path", at("new.txt")}}), kConnectionLost);
    auto compress = start("sftp_compress_entry", {{"path", at("")}});
    EXPECT_NE(answer(compress), "(no answer)");
}

TEST_F(StalledHost, DisconnectEndsACommandThatWaitsOnTheHost) {
    vorla::test::FrozenDescendants frozen(sshd_pid());
    auto held = session();  // the record's share and this one
    auto listing = start("sftp_list_directory", {{"path", at("")}});
    // Once the listing holds its own share it waits on the host, or is about to.
    for (auto until = std::chrono::steady_clock::now() + 60s; held.use_count() < 3;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the listing never started";
        std::this_thread::sleep_for(1ms);
    }
    // The disconnect answers and the listing fails with the closed connection, at once
    // rather than with the limit's text.
    ASSERT_TRUE(call("disconnect_sftp", {}).has_value());
    std::string error = answer(listing);
    EXPECT_NE(error, "(no answer)");
    EXPECT_NE(error, "(succeeded)");
    EXPECT_NE(error, ssh::host_silent_text());
}

TEST_F(StalledHost, ARemoteCommandQuietForLongerThanTheLimitCompletes) {
    // The host answers the keep-alives while the tool prints nothing.
    auto quiet = run_remote_command(
        session(), "sleep " + std::to_string(ssh::kHostSilenceLimitSeconds + 5) + "; exit 0");
    EXPECT_TRUE(quiet.has_value()) << quiet.error();
}

TEST_F(StalledHost, ARemoteCommandOnAHostThatStopsAnsweringFails) {
    auto s = session();
    auto running =
        std::async(std::launch::async, [s] { return run_remote_command(s, "sleep 613"); });
    // The command runs once its shell is there; freeze the host from then on.
    for (auto until = std::chrono::steady_clock::now() + 60s;;) {
        std::string out;
        vorla::test::run_program({"pgrep", "-f", "sleep 613"}, &out);
        if (!out.empty()) break;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the command never started";
        std::this_thread::sleep_for(20ms);
    }
    vorla::test::FrozenDescendants frozen(sshd_pid());
    ASSERT_EQ(running.wait_for(180s), std::future_status::ready) << "no answer";
    auto r = running.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ssh::host_silent_text());
}

}  // namespace
}  // namespace vorla::sftp
