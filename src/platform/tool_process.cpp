/*
 * Finds a tool on PATH, spawns it and blocks until it ends, turning its wait status into an exit
 * code. Capturing output adds a pipe, drained between spawn and wait. Failing to find, spawn or
 * wait gives error text, while a tool's own non-zero exit is an ordinary result.
 */
#include "platform/tool_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/quiet_spawn.hpp"

namespace vorla::platform {

namespace {

std::expected<int, std::string> reap(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0) break;
        // A signal handler can interrupt the wait while the child still runs, so EINTR retries.
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A tool killed by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

std::expected<std::string, std::string> find_tool(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected("program not found");
    auto program = find_on_path(argv[0], environment_variable("PATH"), std::nullopt,
                                PathRules::Posix, host_file_test(PathRules::Posix));
    if (!program) return std::unexpected("program not found");
    return *program;
}

}  // namespace

std::expected<int, std::string> run_tool(const std::vector<std::string>& argv,
                                         const std::string& working_directory) {
    auto program = find_tool(argv);
    if (!program) return std::unexpected(program.error());
    auto pid = spawn_quiet(*program, argv, working_directory);
    if (!pid) return std::unexpected(pid.error());
    return reap(*pid);
}

std::expected<ToolOutput, std::string> run_tool_for_output(const std::vector<std::string>& argv,
                                                           const std::string& working_directory) {
    auto program = find_tool(argv);
    if (!program) return std::unexpected(program.error());
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    // Our write end must close after the spawn, or the read below would never reach end of input.
    auto pid = spawn_quiet(*program, argv, working_directory, pipe_fds[1]);
    ::close(pipe_fds[1]);
    if (!pid) {
        ::close(pipe_fds[0]);
        return std::unexpected(pid.error());
    }
    // Read before reaping: a tool that fills the pipe blocks until it is drained. A read error is
    // reported only after the reap, so no zombie stays.
    auto text = read_to_end(pipe_fds[0]);
    ::close(pipe_fds[0]);
    auto code = reap(*pid);
    if (!code) return std::unexpected(code.error());
    if (!text) return std::unexpected(text.error());
    return ToolOutput{*code, std::move(*text)};
}

}  // namespace vorla::platform
