#include "platform/tool_process.hpp"

#include <sys/wait.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/quiet_spawn.hpp"

namespace vorla::platform {

std::expected<int, std::string> run_tool(const std::vector<std::string>& argv,
                                         const std::string& working_directory) {
    if (argv.empty()) return std::unexpected("program not found");
    auto program = find_on_path(argv[0], environment_variable("PATH"), std::nullopt,
                                PathRules::Posix, host_file_test(PathRules::Posix));
    if (!program) return std::unexpected("program not found");

    auto pid = spawn_quiet(*program, argv, working_directory);
    if (!pid) return std::unexpected(pid.error());

    int status = 0;
    for (;;) {
        if (::waitpid(*pid, &status, 0) >= 0) break;
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace vorla::platform
