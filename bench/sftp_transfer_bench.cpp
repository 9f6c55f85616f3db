// SFTP transfers on a throwaway loopback sshd, all with the cipher and MAC the back end
// negotiates: the encrypted pipe (`ssh host cat file >/dev/null` down, `cat file | ssh host
// 'cat >/dev/null'` up), OpenSSH's sftp get/put, and the back end's download and upload as
// the commands run them (with the session's pool for the extra connections). One file (1 GiB
// unless a size in MiB is given; three rounds unless a count follows); each round takes the
// three in a rotated order and prints MB/s, the ratios and the load average. Each round also
// stages the file as a picked one goes, in base64 pieces of request text parsed as the shell
// parses a page's request (four on their way at once), and uploads the staged copy by path: that
// picked upload's rate against the path upload's; and stages it as the window does a file it
// reads itself, uploading the staged path while it is written. Then 2,000 small files up
// against OpenSSH's sftp.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/peers.hpp"
#include "json/payload.hpp"
#include "lib/startup.hpp"
#include "sftp/connection/connection.hpp"
#include "sftp/local/staging.hpp"
#include "sftp/remote/remote.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vorla::test::run_program;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double load_average() {
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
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

// The OpenSSH client options shared by ssh and sftp (sftp takes the port as -P).
std::vector<std::string> client_options(const vorla::test::SshdFixture& sshd, const Negotiated& n,
                                        const char* port_flag) {
    return {"-F",      "/dev/null",
            "-i",      sshd.user_key_path().string(),
            port_flag, std::to_string(sshd.port()),
            "-o",      "StrictHostKeyChecking=no",
            "-o",      "UserKnownHostsFile=/dev/null",
            "-o",      "Ciphers=" + n.cipher,
            "-o",      "MACs=" + n.mac,
            "-o",      "Compression=no"};
}

// OpenSSH's sftp running `batch`, timed.
double openssh_sftp(const vorla::test::SshdFixture& sshd, const Negotiated& n,
                    const std::string& batch) {
    fs::path file = sshd.dir() / "batch";
    std::ofstream(file) << batch;
    std::vector<std::string> argv = {"sftp", "-q", "-b", file.string()};
    for (auto& o : client_options(sshd, n, "-P")) argv.push_back(std::move(o));
    argv.push_back(sshd.user().name + "@127.0.0.1");
    auto t0 = Clock::now();
    std::string out;
    if (run_program(argv, &out) != 0) std::fprintf(stderr, "sftp failed: %s\n", out.c_str());
    return seconds_since(t0);
}

// The encrypted pipe: one ssh carrying the file's bytes through `cat`, timed.
double openssh_pipe(const vorla::test::SshdFixture& sshd, const Negotiated& n, const fs::path& file,
                    bool down) {
    std::string line = "ssh";
    for (auto& o : client_options(sshd, n, "-p")) line += " '" + o + "'";
    line += " " + sshd.user().name + "@127.0.0.1";
    if (down)
        line += " 'cat " + file.string() + "' >/dev/null";
    else
        line = "cat '" + file.string() + "' | " + line + " 'cat >/dev/null'";
    auto t0 = Clock::now();
    std::string out;
    if (run_program({"sh", "-c", line}, &out) != 0)
        std::fprintf(stderr, "ssh failed: %s\n", out.c_str());
    return seconds_since(t0);
}

// Into `out`, as the page's file reader hands it over.
void base64(const char* data, std::size_t size, std::string& out) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.resize((size + 2) / 3 * 4);
    char* to = out.data();
    for (std::size_t i = 0; i < size; i += 3, to += 4) {
        std::uint32_t n = static_cast<std::uint8_t>(data[i]) << 16;
        if (i + 1 < size) n |= static_cast<std::uint8_t>(data[i + 1]) << 8;
        if (i + 2 < size) n |= static_cast<std::uint8_t>(data[i + 2]);
        to[0] = kAlphabet[(n >> 18) & 63];
        to[1] = kAlphabet[(n >> 12) & 63];
        to[2] = i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
        to[3] = i + 2 < size ? kAlphabet[n & 63] : '=';
    }
}

// The staging commands behind the shell's way in: each request is the page's JSON text,
// parsed as the shell parses it and delivered to the run time, timed from the first piece to
// the last answer (the bench's own reading and encoding of the pieces included).
class Staging {
  public:
    Staging()
        : backend_([](std::string_view, const nlohmann::ordered_json&) {},
                   [] {
                       auto table = std::make_shared<vorla::lib::CommandTable>();
                       vorla::sftp::local::register_upload_staging_commands(*table);
                       return table;
                   }()) {}

    // Delivers the request; its answer is in the future.
    std::future<vorla::lib::CommandResult> send(const std::string& text) {
        auto answer = std::make_shared<std::promise<vorla::lib::CommandResult>>();
        auto got = answer->get_future();
        auto parsed = vorla::json::parse_payload(text);
        if (!parsed) {
            answer->set_value(std::unexpected(parsed.error()));
            return got;
        }
        vorla::lib::Request request;
        request.name = (*parsed)["cmd"].get<std::string>();
        request.payload.value = std::move((*parsed)["args"]);
        request.reply = [answer](const vorla::lib::CommandResult& r) { answer->set_value(r); };
        backend_.delivery().deliver(std::move(request));
        return got;
    }
    vorla::lib::CommandResult call(const std::string& text) {
        auto t0 = Clock::now();
        auto r = send(text).get();
        seconds_ += seconds_since(t0);
        return r;
    }

    // The page's pieces: 3 MiB of the file each; the staged file's path.
    std::expected<std::string, std::string> stage(const fs::path& file, const std::string& name) {
        seconds_ = 0;
        auto id = call(R"({"cmd":"upload_staging_begin","args":{},"call":1,"page":"p"})");
        if (!id) return std::unexpected(id.error());
        id_ = id->get<std::string>();
        // As the page does: up to four pieces on their way, each with its offset.
        auto t0 = Clock::now();
        std::ifstream in(file, std::ios::binary);
        std::vector<char> piece(3 << 20);
        std::string data, text;
        std::deque<std::future<vorla::lib::CommandResult>> on_way;
        auto settle = [&]() -> vorla::sftp::Status {
            auto r = on_way.front().get();
            on_way.pop_front();
            if (!r) return std::unexpected(r.error());
            return {};
        };
        std::uint64_t offset = 0;
        for (int call_id = 2;; ++call_id) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            auto n = static_cast<std::size_t>(in.gcount());
            if (n == 0) break;
            base64(piece.data(), n, data);
            text = R"({"cmd":"upload_staging_append","args":{"stagingId":")" + id_ +
                   R"(","offset":)" + std::to_string(offset) + R"(,"data":")" + data +
                   R"("},"call":)" + std::to_string(call_id) + R"(,"page":"p"})";
            offset += n;
            if (on_way.size() == 4)
                if (auto r = settle(); !r) return std::unexpected(r.error());
            on_way.push_back(send(text));
        }
        while (!on_way.empty())
            if (auto r = settle(); !r) return std::unexpected(r.error());
        seconds_ += seconds_since(t0);
        auto path = call(R"({"cmd":"upload_staging_finish","args":{"stagingId":")" + id_ +
                         R"(","fileName":")" + name + R"("},"call":0,"page":"p"})");
        if (!path) return std::unexpected(path.error());
        return path->get<std::string>();
    }
    // As the window stages a file it reads itself, with `upload` of the staged path running
    // meanwhile: named first, then written in 1 MiB reads of the file on another thread, then
    // complete. The upload's outcome; the seconds from the first request to its end.
    vorla::sftp::Status stage_while(const fs::path& file, const std::string& name,
                                    const std::function<vorla::sftp::Status(std::string)>& upload) {
        seconds_ = 0;
        auto t0 = Clock::now();
        auto id = call(R"({"cmd":"upload_staging_begin","args":{},"call":1,"page":"p"})");
        if (!id) return std::unexpected(id.error());
        id_ = id->get<std::string>();
        auto path = call(R"({"cmd":"upload_staging_name","args":{"stagingId":")" + id_ +
                         R"(","fileName":")" + name + R"(","size":)" +
                         std::to_string(fs::file_size(file)) + R"(},"call":2,"page":"p"})");
        if (!path) return std::unexpected(path.error());
        std::thread writer([this, file] {
            std::ifstream in(file, std::ios::binary);
            std::vector<char> piece(1 << 20);
            std::uint64_t at = 0;
            for (;;) {
                in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
                auto n = static_cast<std::size_t>(in.gcount());
                if (n == 0) break;
                if (!vorla::sftp::local::write_staged(id_, at, piece.data(), n)) return;
                at += n;
            }
            if (!vorla::sftp::local::complete_staged(id_)) return;
        });
        auto uploaded = upload(path->get<std::string>());
        writer.join();
        seconds_ = seconds_since(t0);
        return uploaded;
    }
    void discard() {
        (void)call(R"({"cmd":"upload_staging_discard","args":{"stagingId":")" + id_ +
                   R"("},"call":0,"page":"p"})");
    }
    double seconds() const { return seconds_; }

  private:
    vorla::lib::Backend backend_;
    std::string id_;
    double seconds_ = 0;
};

// CPU seconds this process has used (every thread, user and system).
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// This process's resident set and its peak since the last reset, in MiB.
double status_mib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024;
    return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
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
        for (std::uint64_t i = 0; i < mib; ++i) {
            for (std::size_t j = 0; j < block.size(); ++j)
                block[j] = static_cast<char>(j * 31 + i * 7 + 3);
            out.write(block.data(), block.size());
        }
    }
    ::chmod(local.c_str(), 0755);
    ::chmod(source.c_str(), 0644);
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
    std::printf("file: %llu MiB, cipher %s, mac %s, %d rounds\n",
                static_cast<unsigned long long>(mib), n.cipher.c_str(), n.mac.c_str(), rounds);

    // As the command runs it: with the session's pool for the extra connections.
    auto state = std::make_shared<vorla::state::TerminalState>();
    vorla::sftp::PooledAccess pool{app, state->sftp_auxiliary_sessions, state->sftp_sessions,
                                   "bench", config};
    // The uploaded copy is what the downloads read, so it is there before the first round.
    fs::path remote_copy = remote / "ours" / "source.bin";
    int up_events = 0, down_events = 0;
    double ours_cpu[2] = {0, 0};  // the back end's CPU seconds in its last upload, download
    // Each upload makes a new remote file, as each download makes a new local one: replacing
    // a file of a GiB written moments before waits for the disk to write that one back first
    // (2 s or so here), whoever replaces it. The first upload makes the downloads' copy.
    int uploads = 0;
    auto ours_up = [&]() {
        fs::path folder = uploads++ == 0 ? remote / "ours" : remote / "ours-again";
        events = 0;
        auto t0 = Clock::now();
        double cpu0 = cpu_seconds();
        auto up = vorla::sftp::upload_local_paths(*app, config, folder.string(), {source.string()},
                                                  "bench", "bench");
        double s = seconds_since(t0);
        ours_cpu[0] = cpu_seconds() - cpu0;
        up_events = events;
        if (!up) std::fprintf(stderr, "upload failed: %s\n", up.error().c_str());
        if (up &&
            run_program({"cmp", "-s", source.string(), (folder / "source.bin").string()}) != 0)
            std::fprintf(stderr, "upload differs from the source\n");
        if (folder != remote / "ours") fs::remove_all(folder);
        return s;
    };
    // Each download makes a new local file (a replacement of an existing one also flushes it
    // to the disk before the rename).
    auto ours_down = [&]() {
        fs::remove(local / "ours.bin");
        events = 0;
        auto t0 = Clock::now();
        double cpu0 = cpu_seconds();
        auto down =
            vorla::sftp::download_to_local(*app, connection.ssh_session, remote_copy.string(),
                                           (local / "ours.bin").string(), "bench", "bench", &pool);
        double s = seconds_since(t0);
        ours_cpu[1] = cpu_seconds() - cpu0;
        down_events = events;
        if (!down) std::fprintf(stderr, "download failed: %s\n", down.error().c_str());
        if (down && run_program({"cmp", "-s", source.string(), (local / "ours.bin").string()}) != 0)
            std::fprintf(stderr, "download differs from the source\n");
        return s;
    };
    auto theirs_up = [&]() {
        fs::remove(remote / "theirs.bin");
        return openssh_sftp(
            sshd, n, "put " + source.string() + " " + (remote / "theirs.bin").string() + "\n");
    };
    auto theirs_down = [&]() {
        fs::remove(local / "theirs.bin");
        return openssh_sftp(
            sshd, n, "get " + remote_copy.string() + " " + (local / "theirs.bin").string() + "\n");
    };
    auto pipe_up = [&]() { return openssh_pipe(sshd, n, source, false); };
    auto pipe_down = [&]() { return openssh_pipe(sshd, n, remote_copy, true); };
    if (ours_up() <= 0) return 1;

    // seconds[direction][who], who: 0 pipe, 1 OpenSSH's sftp, 2 ours.
    std::vector<double> seconds[2][3];
    std::vector<double> loads, picked_ratios, ingest_rates, picked_peaks, followed_ratios;
    Staging staging;
    const char* names[3] = {"pipe", "sftp", "vorla"};
    for (int r = 0; r < rounds; ++r) {
        double load = load_average();
        loads.push_back(load);
        for (int d = 0; d < 2; ++d) {
            std::function<double()> runs[3];
            if (d) {
                runs[0] = pipe_down, runs[1] = theirs_down, runs[2] = ours_down;
            } else {
                runs[0] = pipe_up, runs[1] = theirs_up, runs[2] = ours_up;
            }
            double got[3];
            for (int k = 0; k < 3; ++k) {
                int who = (k + r) % 3;  // each round starts with another of the three
                got[who] = runs[who]();
            }
            for (int who = 0; who < 3; ++who) seconds[d][who].push_back(got[who]);
            std::printf(
                "round %d %-8s pipe %6.1f  sftp %6.1f  vorla %6.1f MB/s  vorla/pipe %.2f  "
                "vorla/sftp %.2f  load %.1f (first: %s; vorla's CPU %.1f s in %.1f s)\n",
                r, d ? "download" : "upload", megabytes / got[0], megabytes / got[1],
                megabytes / got[2], got[0] / got[2], got[1] / got[2], load, names[r % 3],
                ours_cpu[d], got[2]);
            std::fflush(stdout);
        }
        // A picked file: staged as the page sends it, then uploaded by path; against this
        // round's path upload.
        double rss = status_mib("VmRSS:");
        reset_peak();
        auto staged = staging.stage(source, "picked.bin");
        double stage_s = staging.seconds(), peak = status_mib("VmHWM:") - rss;
        auto t0 = Clock::now();
        auto picked =
            staged ? vorla::sftp::upload_local_paths(*app, config, (remote / "picked").string(),
                                                     {*staged}, "bench", "bench")
                   : vorla::sftp::Status(std::unexpected(staged.error()));
        double picked_s = stage_s + seconds_since(t0);
        staging.discard();
        if (!picked) std::fprintf(stderr, "picked upload failed: %s\n", picked.error().c_str());
        if (picked && run_program({"cmp", "-s", source.string(),
                                   (remote / "picked" / "picked.bin").string()}) != 0)
            std::fprintf(stderr, "picked upload differs from the source\n");
        fs::remove_all(remote / "picked");  // a new remote file each round, as above
        // A picked file as the window stages it, its upload following the staging.
        auto followed = staging.stage_while(source, "followed.bin", [&](std::string staged_path) {
            return vorla::sftp::upload_local_paths(*app, config, (remote / "followed").string(),
                                                   {staged_path}, "bench", "bench");
        });
        double followed_s = staging.seconds();
        staging.discard();
        if (!followed)
            std::fprintf(stderr, "followed upload failed: %s\n", followed.error().c_str());
        if (followed && run_program({"cmp", "-s", source.string(),
                                     (remote / "followed" / "followed.bin").string()}) != 0)
            std::fprintf(stderr, "followed upload differs from the source\n");
        fs::remove_all(remote / "followed");
        followed_ratios.push_back(seconds[0][2].back() / followed_s);
        picked_ratios.push_back(seconds[0][2].back() / picked_s);
        ingest_rates.push_back(megabytes / stage_s);
        picked_peaks.push_back(peak);
        std::printf(
            "round %d picked   staging %6.1f MB/s  staged+upload %6.1f MB/s  path upload %6.1f "
            "MB/s  picked/path %.2f  peak +%.0f MiB; upload following the staging %6.1f MB/s, "
            "/path %.2f  load %.1f\n",
            r, megabytes / stage_s, megabytes / picked_s, megabytes / seconds[0][2].back(),
            picked_ratios.back(), peak, megabytes / followed_s, followed_ratios.back(),
            load_average());
        std::fflush(stdout);
    }
    std::printf("\nsummary (median MB/s; ratios per round, lowest..highest), load %.1f..%.1f\n",
                *std::min_element(loads.begin(), loads.end()),
                *std::max_element(loads.begin(), loads.end()));
    for (int d = 0; d < 2; ++d) {
        std::vector<double> to_pipe, to_sftp;
        for (int r = 0; r < rounds; ++r) {
            to_pipe.push_back(seconds[d][0][r] / seconds[d][2][r]);
            to_sftp.push_back(seconds[d][1][r] / seconds[d][2][r]);
        }
        auto [pl, ph] = std::minmax_element(to_pipe.begin(), to_pipe.end());
        auto [sl, sh] = std::minmax_element(to_sftp.begin(), to_sftp.end());
        std::printf(
            "%-8s pipe %6.1f  sftp %6.1f  vorla %6.1f MB/s  vorla/pipe %.2f..%.2f (aim >= 0.80)  "
            "vorla/sftp %.2f..%.2f (aim > 1)  %d progress events\n",
            d ? "download" : "upload", megabytes / median(seconds[d][0]),
            megabytes / median(seconds[d][1]), megabytes / median(seconds[d][2]), *pl, *ph, *sl,
            *sh, d ? down_events : up_events);
    }

    auto [rl, rh] = std::minmax_element(picked_ratios.begin(), picked_ratios.end());
    auto [fl, fh] = std::minmax_element(followed_ratios.begin(), followed_ratios.end());
    std::printf(
        "picked   staged in pieces, then uploaded: staging %6.1f MB/s (median)  picked/path "
        "%.2f..%.2f  back end's peak +%.0f MiB (aim <= 300 per 1 GiB)\n"
        "picked   read by the window, the upload following the staging: picked/path %.2f..%.2f "
        "(aim >= 0.50)\n",
        median(ingest_rates), *rl, *rh, *std::max_element(picked_peaks.begin(), picked_peaks.end()),
        *fl, *fh);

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
    std::printf("2000 files vorla %.2f s  sftp %.2f s  vorla/sftp %.2f  (%d progress events)\n",
                ours_many, theirs_many, theirs_many / ours_many, many_events);

    vorla::sftp::close_auxiliary_connection(connection);
    return 0;
}
