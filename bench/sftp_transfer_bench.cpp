// SFTP transfers against OpenSSH's sftp on a throwaway sshd, with the same cipher and MAC:
// one file up and down (1 GiB unless a size in MiB is given; three rounds unless a count
// follows), and 2,000 small files up. Prints MB/s of each (the median of the rounds), the
// ratio to OpenSSH, and the number of progress events.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/peers.hpp"
#include "sftp/connection/connection.hpp"
#include "sftp/remote/remote.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vorla::test::run_program;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Negotiated {
    std::string cipher, mac;
};

Negotiated negotiated(vorla::sftp::SftpAuxiliaryConnection& c) {
    return c.ssh_session->with([](LIBSSH2_SESSION* s) {
        return Negotiated{libssh2_session_methods(s, LIBSSH2_METHOD_CRYPT_CS),
                          libssh2_session_methods(s, LIBSSH2_METHOD_MAC_CS)};
    });
}

// OpenSSH's sftp running `batch`, timed.
double openssh_sftp(const vorla::test::SshdFixture& sshd, const Negotiated& n,
                    const std::string& batch) {
    fs::path file = sshd.dir() / "batch";
    std::ofstream(file) << batch;
    std::vector<std::string> argv = {"sftp",
                                     "-q",
                                     "-F",
                                     "/dev/null",
                                     "-b",
                                     file.string(),
                                     "-i",
                                     sshd.user_key_path().string(),
                                     "-P",
                                     std::to_string(sshd.port()),
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "Ciphers=" + n.cipher,
                                     "-o",
                                     "MACs=" + n.mac,
                                     sshd.user().name + "@127.0.0.1"};
    auto t0 = Clock::now();
    std::string out;
    if (run_program(argv, &out) != 0) std::fprintf(stderr, "sftp failed: %s\n", out.c_str());
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    vorla::test::IsolatedHome home;
    vorla::test::SshdFixture sshd;
    vorla::test::TempDir dir("vorla-sftp-bench");
    ::chmod(dir.path().c_str(), 0755);
    fs::path remote = dir.path() / "remote", local = dir.path() / "local";
    fs::create_directories(remote);
    fs::create_directories(local / "many");
    run_program({"chown", sshd.user().name + ":", remote.string()});

    fs::path source = local / "source.bin";
    {
        std::ofstream out(source, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
        for (std::uint64_t i = 0; i < mib; ++i) out.write(block.data(), block.size());
    }
    for (int i = 0; i < 2000; ++i)
        std::ofstream(local / "many" / ("f" + std::to_string(i))) << std::string(1000, 'm');
    double megabytes = static_cast<double>(mib) * 1048576.0 / 1e6;

    std::atomic<int> events{0};
    auto app = std::make_shared<vorla::state::App>(
        [&](std::string_view, const nlohmann::ordered_json&) { ++events; });
    vorla::state::SshConnectionConfig config;
    config.host = "127.0.0.1";
    config.port = sshd.port();
    config.username = sshd.user().name;
    config.auth_method = "key";
    config.private_key = sshd.user_key_text();
    auto opened = vorla::ssh::open_ssh_session(*app, config);
    if (!opened) {
        std::fprintf(stderr, "connect failed: %s\n", opened.error().c_str());
        return 1;
    }
    auto connection = vorla::sftp::adopt_connection(std::move(*opened));
    Negotiated n = negotiated(connection);

    auto report = [&](const char* what, double ours, double theirs, int count, double mb) {
        std::printf(
            "%-10s vorla %8.1f MB/s  openssh %8.1f MB/s  ratio %.2f  (%d progress events)\n", what,
            mb / ours, mb / theirs, theirs / ours, count);
    };
    std::printf("file: %llu MiB, cipher %s, mac %s\n", static_cast<unsigned long long>(mib),
                n.cipher.c_str(), n.mac.c_str());

    // As the command runs it: with the session's pool for the extra connections.
    auto state = std::make_shared<vorla::state::TerminalState>();
    vorla::sftp::PooledAccess pool{app, state->sftp_auxiliary_sessions, state->sftp_sessions,
                                   "bench", config};
    auto ours_up = [&]() {
        events = 0;
        auto t0 = Clock::now();
        auto up = vorla::sftp::upload_local_paths(*app, config, (remote / "ours").string(),
                                                  {source.string()}, "bench", "bench");
        double s = seconds_since(t0);
        if (!up) std::fprintf(stderr, "upload failed: %s\n", up.error().c_str());
        if (up && run_program({"cmp", "-s", source.string(),
                               (remote / "ours" / "source.bin").string()}) != 0)
            std::fprintf(stderr, "upload differs from the source\n");
        return s;
    };
    auto ours_down = [&]() {
        events = 0;
        auto t0 = Clock::now();
        auto down = vorla::sftp::download_to_local(
            *app, connection.ssh_session, (remote / "ours" / "source.bin").string(),
            (local / "ours.bin").string(), "bench", "bench", &pool);
        double s = seconds_since(t0);
        if (!down) std::fprintf(stderr, "download failed: %s\n", down.error().c_str());
        if (down && run_program({"cmp", "-s", source.string(), (local / "ours.bin").string()}) != 0)
            std::fprintf(stderr, "download differs from the source\n");
        return s;
    };
    auto theirs_up = [&]() {
        return openssh_sftp(
            sshd, n, "put " + source.string() + " " + (remote / "theirs.bin").string() + "\n");
    };
    auto theirs_down = [&]() {
        return openssh_sftp(sshd, n,
                            "get " + (remote / "theirs.bin").string() + " " +
                                (local / "theirs.bin").string() + "\n");
    };
    // Rounds alternate who goes first; the median of each side is reported.
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<double> up_ours, up_theirs, down_ours, down_theirs;
    int up_events = 0, down_events = 0;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            up_ours.push_back(ours_up());
            up_events = events;
            up_theirs.push_back(theirs_up());
            down_ours.push_back(ours_down());
            down_events = events;
            down_theirs.push_back(theirs_down());
        } else {
            up_theirs.push_back(theirs_up());
            up_ours.push_back(ours_up());
            up_events = events;
            down_theirs.push_back(theirs_down());
            down_ours.push_back(ours_down());
            down_events = events;
        }
        std::printf("round %d: upload %.2f s vs %.2f s, download %.2f s vs %.2f s\n", r,
                    up_ours.back(), up_theirs.back(), down_ours.back(), down_theirs.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    report("upload", median(up_ours), median(up_theirs), up_events, megabytes);
    report("download", median(down_ours), median(down_theirs), down_events, megabytes);

    events = 0;
    auto t0 = Clock::now();
    auto many = vorla::sftp::upload_local_paths(*app, config, (remote / "many-ours").string(),
                                                {(local / "many").string()}, "bench", "bench");
    double ours_many = seconds_since(t0);
    int many_events = events;
    if (!many) std::fprintf(stderr, "upload failed: %s\n", many.error().c_str());
    double theirs_many = openssh_sftp(sshd, n,
                                      "mkdir " + (remote / "many-theirs").string() + "\nput -r " +
                                          (local / "many").string() + " " +
                                          (remote / "many-theirs").string() + "\n");
    report("2000 files", ours_many, theirs_many, many_events, 2000 * 1000 / 1e6);

    vorla::sftp::close_auxiliary_connection(connection);
    return 0;
}
