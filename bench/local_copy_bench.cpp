// local_download_to_local against cp on one file (1 GiB unless a size in MiB is given).
// Prints MB/s of each, the ratio, and the number of progress events.
#include <spawn.h>
#include <sys/wait.h>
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

#include "sftp/local/local.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    std::string tmpl = (fs::temp_directory_path() / "vorla-copy-bench-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    fs::path source = dir / "source.bin";
    {
        std::ofstream out(source, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
        for (std::uint64_t i = 0; i < mib; ++i) out.write(block.data(), block.size());
    }
    double megabytes = static_cast<double>(mib) * 1048576.0 / 1e6;

    // Three rounds, alternating who goes first, each after a sync so neither pays for the
    // other's write-back; the median of each side is reported.
    std::atomic<int> events{0};
    vorla::state::App app([&](std::string_view, const nlohmann::ordered_json&) { ++events; });
    // Each copy makes a new file, as most downloads do (replacing one costs both sides a flush).
    auto run_ours = [&]() -> double {
        fs::remove(dir / "ours.bin");
        ::sync();
        events = 0;
        auto t0 = Clock::now();
        auto r = vorla::sftp::local::download_local_to_local(
            app, source, dir / "ours.bin", "bench", "bench", "source.bin", fs::file_size(source));
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!r) {
            std::fprintf(stderr, "copy failed: %s\n", r.error().c_str());
            std::exit(1);
        }
        return s;
    };
    std::string src = source.string(), dst = (dir / "cp.bin").string();
    auto run_cp = [&]() -> double {
        fs::remove(dst);
        ::sync();
        std::vector<char*> cp = {const_cast<char*>("cp"), src.data(), dst.data(), nullptr};
        auto t0 = Clock::now();
        pid_t pid;
        posix_spawnp(&pid, "cp", nullptr, nullptr, cp.data(), environ);
        int status = 0;
        waitpid(pid, &status, 0);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    std::vector<double> ours, theirs;
    for (int round = 0; round < 3; ++round) {
        if (round % 2 == 0) {
            ours.push_back(run_ours());
            theirs.push_back(run_cp());
        } else {
            theirs.push_back(run_cp());
            ours.push_back(run_ours());
        }
    }
    for (int i = 0; i < 3; ++i)
        std::printf("round %d: ours %.3f s, cp %.3f s\n", i, ours[i], theirs[i]);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());

    std::printf("file: %llu MiB, median of 3 rounds\n", static_cast<unsigned long long>(mib));
    std::printf("local_download_to_local: %.1f MB/s (%d progress events)\n", megabytes / ours[1],
                events.load());
    std::printf("cp:                      %.1f MB/s\n", megabytes / theirs[1]);
    std::printf("ratio to cp:             %.2f\n", theirs[1] / ours[1]);
    fs::remove_all(dir);
    return 0;
}
