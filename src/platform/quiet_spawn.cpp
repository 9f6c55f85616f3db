/*
 * Builds the file actions and attributes for one posix_spawnp call, so that a helper starts in its
 * own session with /dev/null streams and reset signal state. Returns the helper's process id
 * without waiting for it.
 */
#include "platform/quiet_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "platform/os_error.hpp"

extern char** environ;

namespace vorla::platform {

std::expected<pid_t, std::string> spawn_quiet(const std::string& program,
                                              const std::vector<std::string>& argv,
                                              const std::optional<std::string>& working_directory,
                                              int output) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (working_directory)
        posix_spawn_file_actions_addchdir_np(&actions, working_directory->c_str());
    // File actions run in the order they were added: each stream first becomes /dev/null, and the
    // dup2 below then replaces descriptor 1 with `output`.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself instead of setting errno, so rc is what goes to
    // os_error_text.
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(os_error_text(rc));
    return pid;
}

}  // namespace vorla::platform
