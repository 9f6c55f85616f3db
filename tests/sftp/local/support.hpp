// Shared by the local file manager's tests: a private folder, files, and vorla-ipc as a user
// drives it (one request per line; events are collected while waiting for a reply).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixtures/files.hpp"
#include "fixtures/ipc_driver.hpp"

extern char** environ;

namespace vorla::sftp::local::testing {

namespace fs = std::filesystem;
using nlohmann::json;

using vorla::test::read_file;
using vorla::test::write_file;

// A private folder for one test.
struct TempDir : vorla::test::ScratchDir {
    TempDir() : ScratchDir("vorla-local") {}
};

// vorla-ipc with the test's environment and `set` laid over it.
class Ipc : public vorla::test::IpcDriver {
  public:
    explicit Ipc(const std::map<std::string, std::string>& set) : IpcDriver({}, set) {}
};

// Runs a program (no shell) in `cwd` and returns its exit code and standard output.
inline std::pair<int, std::string> run_program(const std::vector<std::string>& argv,
                                               const std::string& cwd) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (rc != 0) return {-1, ""};
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace vorla::sftp::local::testing
