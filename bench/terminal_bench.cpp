// Terminal throughput and keystroke latency.
//
//   bench_terminal [megabytes] [rounds]   (default 200 MiB, 5 rounds)
//
// 1. bare: a loop that reads the pty of `cat FILE` and discards the bytes;
// 2. session: the same program as a terminal session whose "terminal-output" events go to a
//    sink that counts them;
//    both are timed over the same span (opening the pty and starting the child until the last
//    byte is read and the child has exited), and each round runs both, the first one in turn,
//    so that a change of load hits both alike; the CPU time the reading side took over the
//    span is printed too, steadier than the rate on a busy machine;
// 3. round trip: single keystrokes through write_to_terminal to their echo in the output.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pty.hpp"
#include "terminal/sessions.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vorla::terminal::TerminalCommand;

fs::path make_file(const fs::path& dir, std::size_t megabytes) {
    fs::path p = dir / "output.txt";
    std::ofstream out(p, std::ios::binary);
    std::string line;
    for (int i = 0; line.size() < 1 << 16; ++i)
        line += "line " + std::to_string(i) + ": the quick brown fox — 敏捷的狐狸 jumps\n";
    std::size_t total = megabytes * 1024 * 1024;
    for (std::size_t written = 0; written < total; written += line.size()) out << line;
    return p;
}

TerminalCommand cat_command(const fs::path& file) {
    TerminalCommand c("/bin/sh");
    c.arg("-c");
    c.arg("stty raw -echo; exec cat '" + file.string() + "'");
    vorla::terminal::apply_terminal_environment(c);
    return c;
}

// CPU time this process has used: the reading side's cost, which a busy machine feels more
// than the wall time of one run shows.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

double mib_per_s(std::uint64_t bytes, Clock::duration d) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0) /
           std::chrono::duration<double>(d).count();
}

struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t bytes = 0;
    std::uint64_t events = 0;
    bool exited = false;
    std::string tail;  // last output, for the round trip
    std::uint64_t seen = 0;
};

double bare_rate(const fs::path& file, std::uint64_t& bytes, double& cpu) {
    double cpu_start = cpu_seconds();
    auto start = Clock::now();
    auto pty = vorla::platform::Pty::open(200, 50);
    if (!pty) std::abort();
    auto child = vorla::platform::spawn_in_pty(**pty, cat_command(file).process_spec());
    if (!child) std::abort();
    // The pty's reads do not block (its input goes out that way): the plain loop blocks.
    int fd = (*pty)->master_fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::array<std::uint8_t, 8192> buf;
    bytes = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes += static_cast<std::uint64_t>(n);
    }
    (void)child->wait();
    auto took = Clock::now() - start;
    cpu = cpu_seconds() - cpu_start;
    return mib_per_s(bytes, took);
}

double session_rate(const fs::path& file, std::uint64_t& bytes, std::uint64_t& events,
                    double& cpu) {
    auto sink = std::make_shared<Sink>();
    auto app = std::make_shared<vorla::state::App>(
        [sink](std::string_view name, const vorla::json::Out& payload) {
            std::lock_guard l(sink->m);
            if (name == "terminal-output") {
                sink->bytes += payload["data"].get_ref<const std::string&>().size();
                ++sink->events;
            } else if (name == "terminal-exit") {
                sink->exited = true;
                sink->cv.notify_all();
            }
        });
    vorla::state::TerminalState state;
    double cpu_start = cpu_seconds();
    auto start = Clock::now();
    auto id = vorla::terminal::spawn_pty_session(app, state, cat_command(file), 200, 50,
                                                 std::nullopt, {}, "utf-8", nullptr);
    if (!id) std::abort();
    std::unique_lock l(sink->m);
    sink->cv.wait(l, [&] { return sink->exited; });
    auto took = Clock::now() - start;
    l.unlock();
    vorla::terminal::wait_for_reader_threads(std::chrono::seconds(5));
    cpu = cpu_seconds() - cpu_start;
    bytes = sink->bytes;
    events = sink->events;
    return mib_per_s(bytes, took);
}

void round_trip(int keystrokes) {
    auto sink = std::make_shared<Sink>();
    auto app = std::make_shared<vorla::state::App>(
        [sink](std::string_view name, const vorla::json::Out& payload) {
            std::lock_guard l(sink->m);
            if (name == "terminal-output")
                sink->seen += payload["data"].get_ref<const std::string&>().size();
            sink->cv.notify_all();
        });
    vorla::state::TerminalState state;
    TerminalCommand c("/bin/sh");
    c.arg("-c");
    c.arg("stty raw -echo; echo ready; exec cat");  // cat writes each keystroke back
    auto id = vorla::terminal::spawn_pty_session(app, state, std::move(c), 80, 24, std::nullopt, {},
                                                 "utf-8", nullptr);
    if (!id) std::abort();
    {
        std::unique_lock l(sink->m);
        sink->cv.wait(l, [&] { return sink->seen >= 5; });
    }
    std::vector<double> micros;
    for (int i = 0; i < keystrokes; ++i) {
        std::uint64_t before;
        {
            std::lock_guard l(sink->m);
            before = sink->seen;
        }
        auto t0 = Clock::now();
        if (!vorla::terminal::write_to_terminal(state, *id, "k")) std::abort();
        std::unique_lock l(sink->m);
        sink->cv.wait(l, [&] { return sink->seen > before; });
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    (void)vorla::terminal::stop_local_terminal(state, *id);
    vorla::terminal::wait_for_reader_threads(std::chrono::seconds(5));
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    std::printf("round trip, %d single keystrokes: median %.1f us, p99 %.1f us, max %.1f us\n",
                keystrokes, at(0.5), at(0.99), micros.back());
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    std::string tmpl = (fs::temp_directory_path() / "vorla-bench-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    fs::path file = make_file(dir, mb);
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::printf("output: %zu MiB file, cat under a 200x50 pty, %d rounds\n", mb, rounds);
    std::vector<double> ratios, cpu_ratios;
    auto summary = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%s: median %.2f, min %.2f, max %.2f\n", what, v[v.size() / 2], v.front(),
                    v.back());
    };
    for (int round = 0; round < rounds; ++round) {
        std::uint64_t bare_bytes = 0, bytes = 0, events = 0;
        double bare = 0, session = 0, bare_cpu = 0, session_cpu = 0;
        bool bare_first = round % 2 == 0;
        if (bare_first) bare = bare_rate(file, bare_bytes, bare_cpu);
        session = session_rate(file, bytes, events, session_cpu);
        if (!bare_first) bare = bare_rate(file, bare_bytes, bare_cpu);
        ratios.push_back(session / bare);
        cpu_ratios.push_back(session_cpu / bare_cpu);
        auto ms_per_mib = [](double cpu, std::uint64_t n) {
            return cpu * 1000.0 / (static_cast<double>(n) / (1024.0 * 1024.0));
        };
        std::printf(
            "round %d (%s first): bare %.1f MiB/s (%llu bytes, cpu %.2f ms/MiB) | session %.1f "
            "MiB/s (%llu bytes, %llu events, cpu %.2f ms/MiB) | session/bare %.2f, cpu %.2f\n",
            round + 1, bare_first ? "bare" : "session", bare,
            static_cast<unsigned long long>(bare_bytes), ms_per_mib(bare_cpu, bare_bytes), session,
            static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(events),
            ms_per_mib(session_cpu, bytes), ratios.back(), cpu_ratios.back());
        std::fflush(stdout);
    }
    summary("session/bare", ratios);
    summary("session/bare cpu time", cpu_ratios);
    round_trip(2000);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
