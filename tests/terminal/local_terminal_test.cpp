// The local shell driven through the dispatcher, as the page drives it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <future>

#include "commands.hpp"
#include "fixtures/backend_requests.hpp"
#include "fixtures/peers.hpp"
#include "lib/startup.hpp"
#include "support.hpp"
#include "terminal/local_shell.hpp"

namespace vorla::terminal {
namespace {

class LocalTerminal : public ::testing::Test {
  protected:
    // One back end for the whole program: request delivery may still be finishing a lane
    // after the reply has arrived, so it is never destroyed under a running request.
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);
        log_ = new testing::EventLog;
        backend_ =
            new lib::Backend([](std::string_view name, const json::Out& p) { log_->add(name, p); },
                             build_command_table());
    }
    void TearDown() override { backend_->stop_all_sessions(); }

    lib::CommandResult call(const std::string& name, nlohmann::json args) {
        return test::call(*backend_, name, std::move(args));
    }

    std::string start() {
        auto r = call("start_local_terminal", {{"cols", 80}, {"rows", 24}});
        EXPECT_TRUE(r) << r.error();
        return r ? r->get<std::string>() : "";
    }

    void type(const std::string& id, const std::string& text) {
        auto r = call("write_to_terminal", {{"sessionId", id}, {"data", text}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
    }

    static testing::EventLog* log_;
    static lib::Backend* backend_;
};

testing::EventLog* LocalTerminal::log_ = nullptr;
lib::Backend* LocalTerminal::backend_ = nullptr;

TEST_F(LocalTerminal, ShellSeesTheTerminalEnvironmentAndItsSize) {
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("TERM", "dumb", 1);
    // The back end's own size must not override the tab's in the shell's tools.
    ::setenv("COLUMNS", "999", 1);
    ::setenv("LINES", "99", 1);
    std::string id = start();
    ::unsetenv("COLUMNS");
    ::unsetenv("LINES");
    ASSERT_FALSE(id.empty());
    type(id,
         "printf '%s|%s|%s|%s|%s\\n' \"$TERM\" \"$TERM_PROGRAM\" \"$COLORTERM\" "
         "\"${COLUMNS-none}\" \"${LINES-none}\"\r");
    ASSERT_TRUE(log_->wait_for_output(id, "xterm-256color|Vorla|truecolor|none|none"));
    auto resized = call("resize_terminal", {{"sessionId", id}, {"cols", 100}, {"rows", 30}});
    ASSERT_TRUE(resized) << resized.error();
    type(id, "stty size\r");
    ASSERT_TRUE(log_->wait_for_output(id, "30 100"));
    type(id, "echo cols=$(tput cols)\r");
    ASSERT_TRUE(log_->wait_for_output(id, "cols=100")) << log_->output(id);
    auto stopped = call("stop_local_terminal", {{"sessionId", id}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_TRUE(stopped->is_null());
    ASSERT_TRUE(log_->wait_for_exit(id));
    auto late = call("write_to_terminal", {{"sessionId", id}, {"data", "x"}});
    EXPECT_EQ(late.error(), "terminal session not found");
}

TEST_F(LocalTerminal, CharactersCutByReadsArriveWhole) {
    ::setenv("SHELL", "/bin/sh", 1);
    std::string id = start();
    ASSERT_FALSE(id.empty());
    // 60,000 three-byte characters in reads of at most 8 KiB: most reads end inside one.
    test::TempDir dir;
    std::string text;
    for (int i = 0; i < 60000; ++i) text += "你";
    test::write_text_file(dir.path() / "chinese.txt", text);
    type(id, "printf 'start\\n'; cat '" + (dir.path() / "chinese.txt").string() +
                 "'; printf '\\nDONE-%s\\n' $((6*7))\r");
    ASSERT_TRUE(log_->wait_for_output(id, "DONE-42"));
    std::string out = log_->output(id);
    std::size_t start_at = out.find("start");
    ASSERT_NE(start_at, std::string::npos);
    std::size_t count = 0;
    for (auto at = out.find("你", start_at); at != std::string::npos; at = out.find("你", at + 3))
        ++count;
    EXPECT_EQ(count, 60000u);
    EXPECT_EQ(out.find("\xEF\xBF\xBD"), std::string::npos) << "a character became U+FFFD";
}

TEST_F(LocalTerminal, ArgumentsAreChecked) {
    auto r = call("start_local_terminal", {{"cols", 80}, {"rows", 70000}});
    EXPECT_EQ(r.error().rfind("invalid args `rows` for command `start_local_terminal`: ", 0), 0u)
        << r.error();
    auto w = call("write_to_terminal", {{"sessionId", "term-1"}});
    EXPECT_EQ(w.error().rfind("invalid args `data` for command `write_to_terminal`: ", 0), 0u)
        << w.error();
}

TEST_F(LocalTerminal, UnknownIdStopsAsNull) {
    auto r = call("stop_local_terminal", {{"sessionId", "term-404"}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
}

TEST_F(LocalTerminal, ShutDownEndsTheShell) {
    ::setenv("SHELL", "/bin/sh", 1);
    std::string id = start();
    ASSERT_FALSE(id.empty());
    backend_->stop_all_sessions();
    EXPECT_EQ(log_->exits(id), 1u);
}

TEST_F(LocalTerminal, KeystrokesSentWithoutWaitingArriveInOrder) {
    ::setenv("SHELL", "/bin/sh", 1);
    std::string id = start();
    ASSERT_FALSE(id.empty());
    type(id, "stty -echo; while read l; do printf '<%s>' \"$l\"; done\r");
    constexpr int kCount = 60;
    std::vector<std::future<lib::CommandResult>> replies;
    std::string expected;
    for (int i = 0; i < kCount; ++i) {
        replies.push_back(
            test::send_request(*backend_, "write_to_terminal",
                               {{"sessionId", id}, {"data", std::to_string(i) + "\r"}}));
        expected += "<" + std::to_string(i) + ">";
    }
    for (auto& f : replies) EXPECT_TRUE(f.get());
    EXPECT_TRUE(log_->wait_for_output(id, expected)) << log_->output(id);
}

TEST(LocalShell, FollowsTheShellChain) {
    const char* saved = ::getenv("SHELL");
    std::string old = saved ? saved : "";
    ::setenv("SHELL", "/bin/sh", 1);
    EXPECT_EQ(local_shell_program(), "/bin/sh");
    ::setenv("SHELL", "/nonexistent/shell", 1);
    std::string fallback = local_shell_program();
    EXPECT_NE(fallback, "/nonexistent/shell");
    EXPECT_EQ(::access(fallback.c_str(), X_OK), 0) << fallback;
    if (saved)
        ::setenv("SHELL", old.c_str(), 1);
    else
        ::unsetenv("SHELL");
}

}  // namespace
}  // namespace vorla::terminal
