// A helper program that runs beside us with no terminal and no standard streams.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace vorla::platform {

class BackgroundProcess {
  public:
    // Starts argv[0] (looked up on PATH) with standard input, output and error on /dev/null,
    // in a session of its own so it can never prompt on our terminal, with default signal
    // handling. Fails with the system's text when the program cannot be started.
    static std::expected<BackgroundProcess, std::string> spawn(
        const std::vector<std::string>& argv);

    BackgroundProcess(BackgroundProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    // A process still running is killed and reaped: none is ever left behind.
    ~BackgroundProcess() { kill_and_wait(); }

    pid_t pid() const { return pid_; }
    // False once the process has ended (it is then reaped).
    bool running();
    // SIGKILL, then wait for it; failures are ignored. Idempotent.
    void kill_and_wait();

  private:
    explicit BackgroundProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

}  // namespace vorla::platform
