/*
 * Owns one child process through pid_, where -1 means there is none. Whichever of running and
 * kill_and_wait reaps the child also clears pid_, because the system may give a reaped number to
 * another process.
 */
#include "platform/background_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/quiet_spawn.hpp"

namespace vorla::platform {

std::expected<BackgroundProcess, std::string> BackgroundProcess::spawn(
    const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(os_error_text(EINVAL));
    auto pid = spawn_quiet(argv[0], argv, std::nullopt);
    if (!pid) return std::unexpected(pid.error());
    return BackgroundProcess(*pid);
}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far must end first, or its pid would be lost and never reaped.
        kill_and_wait();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

bool BackgroundProcess::running() {
    if (pid_ < 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    // An interrupted check tells nothing, so the child counts as running until a later call.
    if (r < 0 && errno == EINTR) return true;
    pid_ = -1;
    return false;
}

void BackgroundProcess::kill_and_wait() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace vorla::platform
