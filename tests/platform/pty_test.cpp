/*
 * Runs real programs in a pseudo-terminal and checks what they see and what comes back. Each test
 * opens a `Pty`, starts a child with `spawn_in_pty`, usually a small `sh` script made by `shell`,
 * and reads its output until the end, often through `read_all`. Besides size, environment and
 * byte-exact output, the tests cover failed starts, inherited descriptors and signals, and how a
 * read ends when a background job still holds the terminal.
 */
#include "platform/pty.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

extern char** environ;

namespace vorla::platform {
namespace {

// The environment is PATH plus what the caller adds, so a variable seen by the script was handed
// over through the spec.
ProcessSpec shell(const std::string& script, std::vector<std::string> env = {}) {
    ProcessSpec spec;
    spec.arguments = {"sh", "-c", script};
    spec.environment = {"PATH=/usr/bin:/bin"};
    for (auto& e : env) spec.environment.push_back(std::move(e));
    return spec;
}

// Everything the program writes, until its output ends.
std::string read_all(Pty& pty) {
    std::string out;
    std::array<std::uint8_t, 4096> buf;
    for (;;) {
        auto n = pty.read(buf);
        // A failed read ends the text just as an empty one does, so callers get what arrived
        // before it and no error.
        if (!n || *n == 0) return out;
        out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
}

TEST(Pty, ProgramSeesItsSizeEnvironmentAndDirectory) {
    auto pty = Pty::open(80, 24);
    ASSERT_TRUE(pty) << pty.error();
    auto spec = shell("stty size; echo \"v=$ONLY_HERE\"; pwd", {"ONLY_HERE=yes"});
    spec.working_directory = "/";
    auto child = spawn_in_pty(**pty, spec);
    ASSERT_TRUE(child) << child.error();
    std::string out = read_all(**pty);
    // `stty size` prints rows before columns, the reverse of the arguments to `open`.
    EXPECT_NE(out.find("24 80"), std::string::npos) << out;
    EXPECT_NE(out.find("v=yes"), std::string::npos) << out;
    // The terminal turns each newline into `\r\n`, so this matches a line holding `/` alone, not a
    // longer path.
    EXPECT_NE(out.find("\r\n/\r\n"), std::string::npos) << out;
    // Waiting comes after reading: a program blocked on a full terminal would not exit.
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
}

TEST(Pty, ResizeReachesTheProgram) {
    auto pty = Pty::open(80, 24);
    ASSERT_TRUE(pty);
    // `read line` holds the script back until the resize is done; without it `stty` could run
    // first and print the old size.
    auto child = spawn_in_pty(**pty, shell("read line; stty size"));
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE((*pty)->resize(132, 43));
    // In line mode the terminal hands input over at the newline, so `go` alone would not release
    // the script.
    const std::string line = "go\n";
    ASSERT_TRUE((*pty)->write_all(
        std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())));
    EXPECT_NE(read_all(**pty).find("43 132"), std::string::npos);
}

struct ExecFailure {
    std::vector<std::string> arguments;
    std::string error;
};

TEST(Pty, ExecFailureIsReportedBeforeReturning) {
    namespace fs = std::filesystem;
    // This file exists but has no execute bit, which tells error 13 apart from error 2 for a
    // missing one.
    fs::path plain = fs::temp_directory_path() / ("vorla-term-plain-" + std::to_string(::getpid()));
    std::ofstream(plain) << "not a program\n";
    ::chmod(plain.c_str(), 0644);
    const ExecFailure cases[] = {
        {{"vorla-no-such-program"},
         "unable to start `vorla-no-such-program`: No such file or directory (os error 2)"},
        {{"/nonexistent/prog"},
         "unable to start `/nonexistent/prog`: No such file or directory "
         "(os error 2)"},
        {{plain.string()},
         "unable to start `" + plain.string() + "`: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        auto pty = Pty::open(80, 24);
        ASSERT_TRUE(pty);
        ProcessSpec spec;
        spec.arguments = c.arguments;
        spec.environment = {"PATH=/usr/bin:/bin"};
        auto child = spawn_in_pty(**pty, spec);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), c.error);
    }
    fs::remove(plain);
}

TEST(Pty, NoInheritedDescriptorReachesTheProgram) {
    int leaky[2];
    // Both ends would survive an exec unless the spawn code closes them in the child.
    ASSERT_EQ(::pipe(leaky), 0);  // deliberately without close-on-exec
    auto pty = Pty::open(80, 24);
    ASSERT_TRUE(pty);
    // Expanding the pattern opens the fd folder itself, so the list can hold a descriptor that is
    // gone by the time the loop runs; the `-e` test drops it.
    auto child = spawn_in_pty(
        **pty,
        shell(
            "printf fds:; for f in /proc/$$/fd/*; do [ -e \"$f\" ] && printf ' %s' ${f##*/}; done; "
            "echo"));
    ASSERT_TRUE(child);
    std::string out = read_all(**pty);
    ::close(leaky[0]);
    ::close(leaky[1]);
    // The line end right after `2` makes any further descriptor fail the match.
    EXPECT_NE(out.find("fds: 0 1 2\r\n"), std::string::npos) << out;
}

TEST(Pty, SignalsIgnoredByTheBackEndAreDefaultAgainInTheProgram) {
    // Ignored signals stay ignored across fork and exec, unlike handlers, so the child has to
    // reset them. `grep` inherits the shell's state and shows it.
    auto old = ::signal(SIGPIPE, SIG_IGN);
    auto pty = Pty::open(80, 24);
    ASSERT_TRUE(pty);
    auto child = spawn_in_pty(**pty, shell("grep SigIgn /proc/self/status"));
    ASSERT_TRUE(child);
    std::string out = read_all(**pty);
    ::signal(SIGPIPE, old);
    // SIGPIPE is bit 13 (0x1000); the program ignores nothing it did not choose itself.
    EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
}

// A read gathers what the terminal holds into the whole buffer: every byte value arrives once,
// in order, whatever size the buffer has and wherever a read of the terminal ends.
TEST(Pty, GatheredReadsGiveEveryByteOnceInOrder) {
    namespace fs = std::filesystem;
    fs::path file = fs::temp_directory_path() / ("vorla-pty-bytes-" + std::to_string(::getpid()));
    std::string data;
    // Since 131 is odd, each full run of 256 bytes holds every value once. Adding `i / 256` shifts
    // the next run by one (byte 0 is 0, byte 256 is 1), so a lost or swapped block shows up.
    for (std::size_t i = 0; data.size() < (1u << 20) + 7; ++i)
        data.push_back(static_cast<char>((i * 131 + i / 256) & 0xFF));
    {
        std::ofstream out(file, std::ios::binary);
        out << data;
    }
    // One size is just over 4096, one just under 65536, and the last, 2097155, exceeds the 1048583
    // bytes of data.
    for (std::size_t size : {std::size_t{4097}, std::size_t{65521}, std::size_t{(2u << 20) + 3}}) {
        auto pty = Pty::open(80, 24);
        ASSERT_TRUE(pty);
        // Raw mode stops the terminal from rewriting newlines, which would add bytes to the
        // output.
        auto child = spawn_in_pty(**pty, shell("stty raw -echo; exec cat '" + file.string() + "'"));
        ASSERT_TRUE(child);
        std::vector<std::uint8_t> buf(size);
        std::string out;
        for (;;) {
            auto n = (*pty)->read(buf);
            ASSERT_TRUE(n) << n.error();
            if (*n == 0) break;
            ASSERT_LE(*n, size);
            out.append(reinterpret_cast<const char*>(buf.data()), *n);
        }
        ASSERT_TRUE(child->wait());
        // The lengths must agree before the next check, because `mismatch` walks `data` for the
        // full length of `out`.
        ASSERT_EQ(out.size(), data.size()) << "buffer of " << size;
        EXPECT_TRUE(out == data) << "buffer of " << size << ": first difference at "
                                 << std::distance(
                                        out.begin(),
                                        std::mismatch(out.begin(), out.end(), data.begin()).first);
    }
    fs::remove(file);
}

TEST(Pty, HangUpEndsAReadWhileABackgroundJobHoldsTheTerminal) {
    auto pty = Pty::open(80, 24);
    ASSERT_TRUE(pty);
    auto child = spawn_in_pty(**pty, shell("sleep 1000 & echo started; wait"));
    ASSERT_TRUE(child);
    std::array<std::uint8_t, 256> buf;
    std::string seen;
    // Seeing `started` proves that the script has launched its background job before the kill.
    while (seen.find("started") == std::string::npos) {
        auto n = (*pty)->read(buf);
        ASSERT_TRUE(n && *n > 0);
        seen.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    // The read blocks, so it runs on its own thread while this one kills the child and hangs up.
    auto reader = std::async(std::launch::async, [&] { return read_all(**pty); });
    ASSERT_TRUE(child->kill());
    pid_t pid = child->pid();
    ASSERT_TRUE(child->wait());
    (*pty)->hang_up();
    reader.get();                   // returns: the read ended
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped, not a zombie
}

TEST(Pty, OutputEndsWhenTheProgramEndsThoughAJobKeepsTheTerminalOpen) {
    auto pty = Pty::open(80, 24);
    ASSERT_TRUE(pty);
    // The job sits in its own session so killing ours does not end it; it holds the terminal.
    auto child = spawn_in_pty(**pty, shell("setsid sleep 30 & echo job=$!; echo last words"));
    ASSERT_TRUE(child);
    std::string out = read_all(**pty);
    auto at = out.find("job=");
    ASSERT_NE(at, std::string::npos) << out;
    // Skips the four characters of `job=`; `atoi` stops at the carriage return.
    pid_t job = static_cast<pid_t>(std::atoi(out.c_str() + at + 4));
    // `atoi` gives 0 when there are no digits, and `kill` with 0 would signal the test's own
    // process group.
    ASSERT_GT(job, 1);
    ::kill(job, SIGKILL);
    EXPECT_NE(out.find("last words"), std::string::npos) << out;
    ASSERT_TRUE(child->wait());
}

}  // namespace
}  // namespace vorla::platform
