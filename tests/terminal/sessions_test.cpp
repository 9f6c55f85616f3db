/*
 * Starts real child processes on terminals through the session calls and checks what they do by
 * the events they cause. A test spawns a session through the fixture, waits on the event log for
 * text or an exit, then looks at the registry, the files or the process itself. Output arrives
 * from reader threads, so scripts print markers such as `pid=` or `ready`, and a test waits for
 * them before it relies on the child having got that far. The log, the app and the session state
 * are shared by all sessions of one test and made anew for the next.
 */
#include "terminal/sessions.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support.hpp"
#include "terminal/command.hpp"

namespace vorla::terminal {
namespace {

namespace fs = std::filesystem;

class PtySessions : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        // `mkdtemp` overwrites the six X's in place, so the template must be a writable string.
        std::string tmpl = (fs::temp_directory_path() / "vorla-term-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
    }
    void TearDown() override {
        // Sessions go first: several tests end with a child still running, and none should be
        // using the directory when it is removed.
        stop_all_terminal_sessions(*state_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The whole script is a single argument to `-c`, so quoting, `;` and `&` in it are left to the
    // shell.
    TerminalCommand shell(const std::string& script) {
        TerminalCommand c("/bin/sh");
        c.arg("-c");
        c.arg(script);
        apply_terminal_environment(c);
        return c;
    }

    // Every session starts 80 columns wide and 24 rows high; the resize test relies on this.
    std::expected<std::string, std::string> spawn(
        TerminalCommand command, std::optional<std::vector<PromptAnswer>> prompts = std::nullopt,
        std::vector<fs::path> files = {}, std::string label = "utf-8", StopFlag flag = nullptr) {
        return spawn_pty_session(app_, *state_, std::move(command), 80, 24, std::move(prompts),
                                 std::move(files), std::move(label), std::move(flag));
    }

    // The temporary stream closes at the end of its statement, so the content is on disk before
    // the path is returned.
    fs::path secret_file(const std::string& name) {
        fs::path p = dir_ / name;
        std::ofstream(p) << "secret";
        return p;
    }

    std::size_t registered() {
        return *state_->terminal_sessions->with([](auto& m) { return m.size(); });
    }

    // `ASSERT_TRUE` returns only from this helper: a failed write fails the test, but the caller
    // carries on with its next line.
    void write(const std::string& id, const std::string& text) {
        auto r = write_to_terminal(*state_, id, text);
        ASSERT_TRUE(r) << r.error();
    }

    // Returns -1 when the marker is missing. `atoi` stops at the first character that is no digit,
    // so "pid=4321\r\n" gives 4321.
    static pid_t pid_in(const std::string& output) {
        auto at = output.find("pid=");
        return at == std::string::npos ? -1
                                       : static_cast<pid_t>(std::atoi(output.c_str() + at + 4));
    }

    fs::path dir_;
    // Must stay above `app_`, whose initializer takes this log: members are initialized in the
    // order of declaration.
    std::shared_ptr<testing::EventLog> log_ = std::make_shared<testing::EventLog>();
    std::shared_ptr<state::App> app_ = testing::recording_app(log_);
    std::shared_ptr<state::TerminalState> state_ = std::make_shared<state::TerminalState>();
};

TEST_F(PtySessions, OutputEndingByItselfRemovesTheSessionAndDeletesItsFiles) {
    fs::path key = secret_file("key");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto id = spawn(shell("echo hello-from-child"), std::nullopt, {key}, "utf-8", flag);
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(id->starts_with("term-"));
    ASSERT_TRUE(log_->wait_for_exit(*id));
    EXPECT_NE(log_->output(*id).find("hello-from-child"), std::string::npos);
    EXPECT_EQ(log_->exits(*id), 1u);
    // Checked right after the exit event, so the session has to leave the registry before that
    // event is sent, not after.
    EXPECT_EQ(registered(), 0u);
    EXPECT_FALSE(fs::exists(key));
    EXPECT_TRUE(flag->load());
    // The exit event comes after every output event.
    EXPECT_EQ(log_->events().back().name, "terminal-exit");
    EXPECT_EQ(write_to_terminal(*state_, *id, "x").error(), "terminal session not found");
}

// The files and the flag are handed over with the call, so they must be dealt with even when no
// session comes of it. The error is the return value alone; no exit event follows.
TEST_F(PtySessions, AFailedStartLeavesNothingBehind) {
    fs::path key = secret_file("key");
    fs::path cert = secret_file("cert");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto id =
        spawn(TerminalCommand("vorla-missing-program"), std::nullopt, {key, cert}, "utf-8", flag);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(),
              "unable to start `vorla-missing-program`: No such file or directory (os error 2)");
    EXPECT_EQ(registered(), 0u);
    EXPECT_FALSE(fs::exists(key));
    EXPECT_FALSE(fs::exists(cert));
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(log_->events().empty());
}

TEST_F(PtySessions, StopWithABackgroundJobEndsWithExactlyOneExit) {
    fs::path key = secret_file("key");
    // `exec` keeps the shell's process id, so `pid=` also names the final `sleep 1001`. The
    // background job is a second process that the stop must reach as well.
    auto id =
        spawn(shell("echo pid=$$; sleep 1000 & echo job=$!; exec sleep 1001"), std::nullopt, {key});
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(log_->wait_for_output(*id, "job="));
    std::string out = log_->output(*id);
    pid_t shell_pid = pid_in(out);
    pid_t job = static_cast<pid_t>(std::atoi(out.c_str() + out.find("job=") + 4));
    // Zero and negative ids make `kill` address groups of processes and 1 is init, so such values
    // must not get past here.
    ASSERT_GT(shell_pid, 1);
    ASSERT_GT(job, 1);

    ASSERT_TRUE(stop_local_terminal(*state_, *id));
    // Reaped before stop returns: no zombie left, and the job went with its session.
    EXPECT_EQ(::kill(shell_pid, 0), -1);
    // Signal 0 only asks whether the process exists. A zombie would still count as existing, so
    // ESRCH shows it was reaped.
    EXPECT_EQ(errno, ESRCH);
    ASSERT_TRUE(log_->wait_for_exit(*id));
    EXPECT_FALSE(fs::exists(key));
    ASSERT_TRUE(stop_local_terminal(*state_, *id));  // again: already stopped
    // Once the readers have finished, no late second exit event can slip in after the count below.
    EXPECT_TRUE(wait_for_reader_threads(std::chrono::seconds(30)));
    EXPECT_EQ(log_->exits(*id), 1u);
    EXPECT_EQ(registered(), 0u);
    // Gone, or at most a killed orphan waiting for init to reap it. SIGKILL lands
    // asynchronously, so give the job a moment to act on it.
    std::string fields;
    // Up to 500 rounds of 20 ms, about ten seconds. An empty line means the process entry is gone.
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(job) + "/stat");
        fields.clear();
        std::getline(stat, fields);
        if (fields.empty()) break;
        // The state follows the command name, which may itself contain spaces or parentheses,
        // hence the search for the last one. In "4242 (sleep) Z 1" it is at index 11, so the state
        // is read at 13.
        char state = fields.at(fields.rfind(')') + 2);
        if (state == 'Z' || state == 'X') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fields.empty() || fields.at(fields.rfind(')') + 2) == 'Z' ||
                fields.at(fields.rfind(')') + 2) == 'X')
        << fields;
}

// Stopping an unknown session succeeds, which lets a stop be repeated or race with a program's own
// end; writing and resizing report it.
TEST_F(PtySessions, UnknownIds) {
    EXPECT_EQ(write_to_terminal(*state_, "term-0", "x").error(), "terminal session not found");
    EXPECT_EQ(resize_terminal(*state_, "term-0", 80, 24).error(), "terminal session not found");
    EXPECT_TRUE(stop_local_terminal(*state_, "term-0"));
}

TEST_F(PtySessions, ResizeReachesTheProgram) {
    // Echo is off so the log holds the program's answers, not the typed text. `stty size` prints
    // rows before columns, the reverse of the order `resize_terminal` takes: 100, 30 shows as "30
    // 100".
    auto id = spawn(shell("stty -echo; while read l; do echo \"got:$l:$(stty size)\"; done"));
    ASSERT_TRUE(id) << id.error();
    write(*id, "one\n");
    ASSERT_TRUE(log_->wait_for_output(*id, "got:one:24 80"));
    ASSERT_TRUE(resize_terminal(*state_, *id, 100, 30));
    write(*id, "two\n");
    ASSERT_TRUE(log_->wait_for_output(*id, "got:two:30 100")) << log_->output(*id);
}

TEST_F(PtySessions, InputIsEncodedWithTheSessionLabel) {
    auto id =
        spawn(shell("stty raw -echo; head -c 9 | od -An -tx1"), std::nullopt, {}, "windows-1252");
    ASSERT_TRUE(id) << id.error();
    write(*id, "€中");
    ASSERT_TRUE(log_->wait_for_exit(*id));
    // The euro sign is the single byte 80 in windows-1252. The second character has no place there
    // and goes out as `&#20013;`, eight bytes, which makes the nine that `head` waits for.
    EXPECT_NE(log_->output(*id).find("80 26 23 32 30 30 31 33 3b"), std::string::npos)
        << log_->output(*id);
}

TEST_F(PtySessions, StoredPasswordAnswersThePromptOnce) {
    // The stored text "password:" has to match "Password: ", so case is ignored. The list holds
    // one answer, which leaves the second prompt to the user.
    auto id = spawn(shell("stty -echo; printf 'Password: '; read a; echo \"got:$a\"; "
                          "printf 'Password: '; read b; echo \"second:$b\""),
                    std::vector<PromptAnswer>{{{"password:"}, "s3cret"}});
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(log_->wait_for_output(*id, "got:s3cret"));
    ASSERT_TRUE(log_->wait_for_output(*id, "Password: "));
    write(*id, "typed\n");  // the list is used up: the user answers
    ASSERT_TRUE(log_->wait_for_output(*id, "second:typed"));
}

TEST_F(PtySessions, NoDescriptorOfOneSessionReachesAnother) {
    auto first = spawn(shell("exec sleep 1000"));
    ASSERT_TRUE(first) << first.error();
    // Expanding the pattern opens the directory itself for a moment; the `-e` test drops that
    // descriptor, closed by then.
    auto second = spawn(shell(
        "printf fds:; for f in /proc/$$/fd/*; do [ -e \"$f\" ] && printf ' %s' ${f##*/}; done; "
        "echo"));
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(log_->wait_for_exit(*second));
    // The terminal turns the newline into "\r\n". Matching it right after the 2 rules out any
    // further descriptor.
    EXPECT_NE(log_->output(*second).find("fds: 0 1 2\r\n"), std::string::npos)
        << log_->output(*second);
}

TEST_F(PtySessions, ShutDownStopsEverySession) {
    auto a = spawn(shell("exec sleep 1000"));
    auto b = spawn(shell("exec sleep 1000"));
    ASSERT_TRUE(a && b);
    stop_all_terminal_sessions(*state_);
    EXPECT_EQ(registered(), 0u);
    // The readers are done once shut-down returns.
    EXPECT_EQ(log_->exits(*a), 1u);
    EXPECT_EQ(log_->exits(*b), 1u);
}

// A program that never reads its input: a big paste queues up for it without holding up any
// other session, its own stop, or the shut-down.
TEST_F(PtySessions, AProgramThatDoesNotReadHoldsUpNothing) {
    auto stuck = spawn(shell("echo pid=$$; exec sleep 600"));
    ASSERT_TRUE(stuck) << stuck.error();
    ASSERT_TRUE(log_->wait_for_output(*stuck, "pid="));
    pid_t stuck_pid = pid_in(log_->output(*stuck));
    auto other = spawn(shell("while read line; do echo got-$line; done"));
    ASSERT_TRUE(other) << other.error();

    // Far more than the terminal holds; the write answers instead of waiting for a reader.
    std::string paste;
    for (int i = 0; paste.size() < 200000; ++i) paste += "line " + std::to_string(i) + "\n";
    auto pasted =
        std::async(std::launch::async, [&] { return write_to_terminal(*state_, *stuck, paste); });
    ASSERT_EQ(pasted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(pasted.get().has_value());
    write(*other, "one\n");
    EXPECT_TRUE(log_->wait_for_output(*other, "got-one"));
    EXPECT_TRUE(resize_terminal(*state_, *other, 100, 30).has_value());
    auto third = spawn(shell("echo third-started"));
    ASSERT_TRUE(third) << third.error();
    EXPECT_TRUE(log_->wait_for_output(*third, "third-started"));

    // The stop does not wait for the paste to be read, and the program is reaped.
    ASSERT_TRUE(stop_local_terminal(*state_, *stuck));
    EXPECT_EQ(::kill(stuck_pid, 0), -1);
    ASSERT_TRUE(log_->wait_for_exit(*stuck));
    write(*other, "two\n");
    EXPECT_TRUE(log_->wait_for_output(*other, "got-two"));
}

TEST_F(PtySessions, AProgramThatEndsWithoutReadingLeavesTheOthersAnswering) {
    // `read` takes just the first line, so the long run of x's is still pending when the program
    // is killed.
    auto stuck = spawn(shell("echo ready; read first_line_only; echo pid=$$; exec sleep 600"));
    ASSERT_TRUE(stuck) << stuck.error();
    ASSERT_TRUE(log_->wait_for_output(*stuck, "ready"));
    std::string paste = "first\n" + std::string(300000, 'x');
    ASSERT_TRUE(write_to_terminal(*state_, *stuck, paste).has_value());
    // Ends with its input unread.
    ASSERT_TRUE(log_->wait_for_output(*stuck, "pid="));
    ::kill(pid_in(log_->output(*stuck)), SIGKILL);
    ASSERT_TRUE(log_->wait_for_exit(*stuck));
    EXPECT_EQ(registered(), 0u);
    auto next = spawn(shell("read x; echo next-$x"));
    ASSERT_TRUE(next) << next.error();
    write(*next, "ok\n");
    EXPECT_TRUE(log_->wait_for_output(*next, "next-ok"));
}

// Input that waits for its reader still arrives whole and in order, whatever is written
// while it waits.
TEST_F(PtySessions, QueuedInputArrivesInOrder) {
    fs::path out = dir_ / "input";
    std::string want;
    // Numbered chunks make a lost, repeated or swapped piece show up in the final comparison.
    for (int i = 0; want.size() < 150000; ++i) want += "chunk-" + std::to_string(i) + ";";
    // Raw mode passes bytes on without waiting for line ends. `head` stops only after the exact
    // count, so "done" would never appear if a byte were lost.
    auto id = spawn(shell("stty raw -echo; echo ready; read go; head -c " +
                          std::to_string(want.size()) + " > '" + out.string() + "'; echo done"));
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(log_->wait_for_output(*id, "ready"));
    write(*id, "go\n");
    // The size is no multiple of 7001: 22 writes, the last one shorter because `substr` stops at
    // the end of the text.
    for (std::size_t at = 0; at < want.size(); at += 7001) write(*id, want.substr(at, 7001));
    ASSERT_TRUE(log_->wait_for_output(*id, "done"));
    std::ifstream in(out, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vorla::terminal
