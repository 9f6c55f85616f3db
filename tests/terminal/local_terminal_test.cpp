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

// A key the terminal turns into a signal, with the terminal set to flush its queued output on
// it, is announced before it reaches the terminal: output the page still holds from before it
// may be dropped. Without the signal (-isig) or without the flush (noflsh) nothing is.
TEST_F(LocalTerminal, AnInterruptThatFlushesOutputIsAnnouncedBeforeItReachesTheTerminal) {
    ::setenv("SHELL", "/bin/sh", 1);
    std::string id = start();
    ASSERT_FALSE(id.empty());
    const struct {
        const char* stty;
        const char* key;
        bool interrupts;  // the shell gets SIGINT and prints a new prompt
        bool announced;
    } cases[] = {
        {"sane", "\x03", true, true},
        {"sane", "\x1c", false, true},    // quit, which the shell ignores here
        {"-isig", "\x03", false, false},  // a plain character then
        {"isig noflsh", "\x03", true, false},
        {"-noflsh intr ^G", "\x07", true, true},  // the terminal's own interrupt character
        {"intr ^G", "\x03", false, false},
    };
    auto interrupts = [&] {
        std::size_t n = 0;
        for (const auto& e : log_->of(id)) n += e.name == "terminal-interrupt";
        return n;
    };
    std::size_t expected = 0;
    int step = 0;
    for (const auto& c : cases) {
        ++step;
        // The marker is computed by the shell, so the echoed command line never matches it.
        type(id, std::string("stty ") + c.stty + "; trap '' QUIT; echo ready-$((" +
                     std::to_string(step) + "*1000))\r");
        std::string ready = "ready-" + std::to_string(step * 1000);
        ASSERT_TRUE(log_->wait_for_output(id, ready)) << c.stty;
        type(id, c.key);
        // The terminal echoes the key as ^X; an interrupt then has the shell print a new
        // prompt, and input typed before that would be thrown away with its line.
        ASSERT_TRUE(log_->wait([&] {
            std::string o = log_->output(id);
            auto echoed = o.find('^', o.rfind(ready));
            if (echoed == std::string::npos) return false;
            auto line_end = o.find('\n', echoed);
            return !c.interrupts || (line_end != std::string::npos && line_end + 1 < o.size());
        })) << c.stty
            << ": " << log_->output(id);
        // Kill the line in case the key stayed in it as a character.
        type(id,
             "\x15"
             "echo after-$((" +
                 std::to_string(step) + "*1000))\r");
        ASSERT_TRUE(log_->wait_for_output(id, "after-" + std::to_string(step * 1000)))
            << c.stty << ": " << log_->output(id);
        if (c.announced) ++expected;
        EXPECT_EQ(interrupts(), expected) << c.stty << " " << static_cast<int>(c.key[0]);
        if (!c.announced) continue;
        // Nothing the key caused (its echo, a new prompt) comes before the announcement.
        std::string before;
        std::size_t seen = 0;
        for (const auto& e : log_->of(id)) {
            if (e.name == "terminal-interrupt" && ++seen == expected) break;
            if (e.name == "terminal-output") before += e.payload["data"].get<std::string>();
        }
        auto at = before.rfind(ready);
        ASSERT_NE(at, std::string::npos) << c.stty;
        EXPECT_EQ(before.find('^', at), std::string::npos) << c.stty << ": " << before.substr(at);
    }
    ASSERT_TRUE(call("stop_local_terminal", {{"sessionId", id}}));
    ASSERT_TRUE(log_->wait_for_exit(id));
}

// The reader tells, before the output it comes with, whether the terminal flushes its queued
// output on an interrupt, as the program switches that on and off.
TEST_F(LocalTerminal, TheReaderTellsWhetherAnInterruptFlushesTheOutput) {
    ::setenv("SHELL", "/bin/sh", 1);
    std::string id = start();
    ASSERT_FALSE(id.empty());
    // The last "flushes" told before the output that first holds `marker`.
    auto told_before = [&](const std::string& marker) -> std::optional<bool> {
        std::optional<bool> told;
        std::string output;
        for (const auto& e : log_->of(id)) {
            if (e.name == "terminal-interrupt-flushes") told = e.payload["flushes"].get<bool>();
            if (e.name != "terminal-output") continue;
            output += e.payload["data"].get<std::string>();
            if (output.find(marker) != std::string::npos) return told;
        }
        return std::nullopt;
    };
    const std::pair<const char*, bool> steps[] = {
        {"sane", true}, {"-isig", false}, {"isig noflsh", false}, {"-noflsh", true}};
    int step = 0;
    for (const auto& [stty, flushes] : steps) {
        ++step;
        type(id,
             std::string("stty ") + stty + "; echo mode-$((" + std::to_string(step) + "*1000))\r");
        std::string marker = "mode-" + std::to_string(step * 1000);
        ASSERT_TRUE(log_->wait_for_output(id, marker)) << stty;
        EXPECT_EQ(told_before(marker), std::optional<bool>(flushes)) << stty;
    }
    ASSERT_TRUE(call("stop_local_terminal", {{"sessionId", id}}));
    ASSERT_TRUE(log_->wait_for_exit(id));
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
