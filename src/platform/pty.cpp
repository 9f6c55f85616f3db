#include "platform/pty.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace vorla::platform {

namespace {

constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC
// After the program has ended, output still in flight from it is read until the terminal
// has been quiet this long (a background job may hold the other side open for ever).
constexpr int kQuietAfterExitMs = 100;
constexpr std::size_t kDrainAfterExitLimit = 4 * 1024 * 1024;
// A read that brought at least this much may have left more behind.
constexpr std::size_t kGatherAfterReadOf = 1024;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::unexpected<std::string> os_failure(int code) { return std::unexpected(os_error_text(code)); }

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& entry : env) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

void set_window_size(int fd, std::uint16_t cols, std::uint16_t rows, int& error) {
    struct winsize ws {};
    ws.ws_col = cols;
    ws.ws_row = rows;
    error = ::ioctl(fd, TIOCSWINSZ, &ws) == 0 ? 0 : errno;
}

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void exec_child(int slave, int report, const char* path, char* const* argv,
                             char* const* envp, const char* directory, int max_fd) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // SIGPIPE among them

    int err = 0;
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0) err = errno;
    if (err == 0) {
        for (int target = 0; target < 3 && err == 0; ++target)
            if (::dup2(slave, target) < 0) err = errno;
    }
    if (err == 0) {
        // Descriptors other code opened without close-on-exec must not reach the program.
        if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) != 0) {
            for (int fd = 3; fd < max_fd; ++fd) {
                int flags = ::fcntl(fd, F_GETFD);
                if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
        if (directory != nullptr && ::chdir(directory) != 0) err = errno;
    }
    if (err == 0) {
        ::execve(path, argv, envp);
        err = errno;
    }
    ssize_t ignored = ::write(report, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Calls `visit(pid)` for every process whose session is `sid`, until it answers true.
// A process can end between listing and reading; its file then reads as an error and is passed.
template <class Visit>
void for_each_session_member(pid_t sid, Visit visit) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        int fd =
            ::openat(::dirfd(proc), (std::string(name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        auto stat = read_to_end(fd);
        ::close(fd);
        if (!stat) continue;
        auto close_paren = stat->rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream fields(stat->substr(close_paren + 1));
        std::string state;
        long ppid = 0, pgrp = 0, session = 0;
        if (!(fields >> state >> ppid >> pgrp >> session) || session != sid) continue;
        if (visit(static_cast<pid_t>(std::stol(std::string(name))))) break;
    }
    ::closedir(proc);
}

// SIGKILL to every process of the session `sid` leads (jobs of its shell in other process
// groups included), as closing a console ends every program attached to it.
void kill_session_members(pid_t sid) {
    for (int pass = 0; pass < 2; ++pass) {
        for_each_session_member(sid, [](pid_t pid) {
            ::kill(pid, SIGKILL);
            return false;
        });
    }
}

}  // namespace

std::expected<std::shared_ptr<Pty>, std::string> Pty::open(std::uint16_t cols, std::uint16_t rows) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return os_failure(errno);
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        int e = errno;
        ::close(master);
        return os_failure(e);
    }
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        int e = errno;
        ::close(master);
        return os_failure(e);
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int input_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Input goes out without blocking, so a program that does not read holds up nobody.
    int flags = ::fcntl(master, F_GETFL);
    if (wake < 0 || input_wake < 0 || flags < 0 ||
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0) {
        int e = errno;
        if (wake >= 0) ::close(wake);
        if (input_wake >= 0) ::close(input_wake);
        ::close(slave);
        ::close(master);
        return os_failure(e);
    }
    std::shared_ptr<Pty> pty(new Pty(master, slave, wake, input_wake));
    struct termios tio {};
    if (::tcgetattr(slave, &tio) == 0) {
        tio.c_iflag |= IUTF8;  // line editing erases whole characters
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    int err = 0;
    set_window_size(master, cols, rows, err);
    if (err != 0) return os_failure(err);
    return pty;
}

Pty::~Pty() {
    close_fd(child_exit_);
    close_fd(input_wake_);
    close_fd(wake_);
    close_fd(slave_);
    close_fd(master_);
}

std::expected<void, std::string> Pty::resize(std::uint16_t cols, std::uint16_t rows) {
    int err = 0;
    set_window_size(master_, cols, rows, err);
    if (err != 0) return os_failure(err);
    return {};
}

std::expected<std::size_t, std::string> Pty::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        bool waiting_input;
        {
            std::lock_guard lock(input_mutex_);
            waiting_input = !pending_.empty();
        }
        struct pollfd fds[4] = {
            {master_, static_cast<short>(POLLIN | (waiting_input ? POLLOUT : 0)), 0},
            {wake_, POLLIN, 0},
            {-1, POLLIN, 0},
            {input_wake_, POLLIN, 0}};
        int timeout = -1;
        if (child_gone_) {
            if (drained_after_exit_ >= kDrainAfterExitLimit) return 0;
            timeout = kQuietAfterExitMs;
        } else {
            fds[2].fd = child_exit_;
        }
        int n = ::poll(fds, 4, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (fds[1].revents != 0) return 0;
        if (n == 0) return 0;  // quiet after the program's end
        if (fds[3].revents != 0) {
            std::uint64_t count;
            ssize_t ignored = ::read(input_wake_, &count, sizeof count);
            (void)ignored;
        }
        if (fds[0].revents & POLLOUT) {
            std::lock_guard lock(input_mutex_);
            flush_pending_locked();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = ::read(master_, buffer.data(), buffer.size());
            if (got > 0) {
                // A read takes at most what the terminal's own buffer holds (a few KiB); while
                // more is there, gather it: one wait and one chunk for the lot. A short read
                // (a keystroke's echo) had it all: no further read to find nothing.
                std::size_t total = static_cast<std::size_t>(got);
                std::size_t last = total;
                while (total < buffer.size() && last >= kGatherAfterReadOf) {
                    ssize_t more = ::read(master_, buffer.data() + total, buffer.size() - total);
                    if (more < 0 && errno == EINTR) continue;
                    if (more <= 0) break;  // drained, or ended: the next call sees the end
                    last = static_cast<std::size_t>(more);
                    total += last;
                }
                if (child_gone_) drained_after_exit_ += total;
                return total;
            }
            if (got == 0) return 0;
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == EIO) return 0;  // every holder of the other side closed it
            return os_failure(errno);
        }
        if (fds[2].revents != 0) {
            child_gone_ = true;
            // Nobody is left to read what was typed.
            std::lock_guard lock(input_mutex_);
            pending_.clear();
            pending_.shrink_to_fit();
        }
    }
}

std::expected<void, std::string> Pty::write_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return os_failure(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

void Pty::flush_pending_locked() {
    std::size_t done = 0;
    while (done < pending_.size()) {
        ssize_t n = ::write(master_, pending_.data() + done, pending_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) pending_.clear();  // the terminal is gone: nothing can arrive
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    pending_.erase(0, done);
}

std::expected<void, std::string> Pty::queue_input(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(input_mutex_);
    if (input_closed_) return std::unexpected(std::string("the terminal has ended"));
    if (pending_.size() + bytes.size() > kPendingInputLimit)
        return std::unexpected(
            std::string("the program in this terminal is not reading its input"));
    bool was_empty = pending_.empty();
    pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!was_empty) return {};  // earlier input goes first; the reader is on it
    flush_pending_locked();
    if (!pending_.empty()) {
        std::uint64_t one = 1;
        ssize_t ignored = ::write(input_wake_, &one, sizeof one);
        (void)ignored;
    }
    return {};
}

void Pty::hang_up() {
    {
        std::lock_guard lock(input_mutex_);
        input_closed_ = true;
        pending_.clear();
    }
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wake_, &one, sizeof one);
    (void)ignored;
}

PtyProcess& PtyProcess::operator=(PtyProcess&& o) noexcept {
    if (this != &o) {
        if (pid_ > 0) {
            (void)kill();
            (void)wait();
        }
        pid_ = o.pid_;
        o.pid_ = -1;
    }
    return *this;
}

PtyProcess::~PtyProcess() {
    if (pid_ > 0) {
        (void)kill();
        (void)wait();
    }
}

std::expected<void, std::string> PtyProcess::kill() {
    if (pid_ <= 0) return {};
    int err = 0;
    if (::killpg(pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0) err = errno;
    kill_session_members(pid_);
    if (err != 0) return os_failure(err);
    return {};
}

std::expected<int, std::string> PtyProcess::wait() {
    if (pid_ <= 0) return 0;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) break;
        if (r < 0 && errno == EINTR) continue;
        int e = errno;
        pid_ = -1;
        if (e == ECHILD) return 0;  // reaped elsewhere (SIGCHLD ignored)
        return os_failure(e);
    }
    pid_ = -1;
    return status;
}

std::expected<PtyProcess, std::string> spawn_in_pty(Pty& pty, const ProcessSpec& spec) {
    if (spec.arguments.empty() || spec.arguments.front().empty())
        return std::unexpected(std::string("no program to start"));
    const std::string& program = spec.arguments.front();
    auto fail = [&](int code) {
        return std::unexpected("unable to start `" + program + "`: " + os_error_text(code));
    };
    if (pty.slave_ < 0) return fail(EBUSY);

    // The program is looked up on the PATH the program itself will see.
    std::string path = program;
    if (program.find('/') == std::string::npos) {
        std::optional<std::string> search = env_value(spec.environment, "PATH");
        if (!search) {
            char buf[256];
            std::size_t n = ::confstr(_CS_PATH, buf, sizeof buf);
            search = n > 0 && n <= sizeof buf ? std::string(buf) : std::string("/bin:/usr/bin");
        }
        auto found = find_on_path(program, search, std::nullopt, PathRules::Posix,
                                  host_file_test(PathRules::Posix));
        if (!found) return fail(ENOENT);
        path = *found;
    }

    std::vector<char*> argv;
    for (const auto& a : spec.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : spec.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string directory = spec.working_directory ? spec.working_directory->string() : "";
    const char* dir = spec.working_directory ? directory.c_str() : nullptr;
    long open_max = ::sysconf(_SC_OPEN_MAX);
    int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(e);
    }
    if (pid == 0)
        exec_child(pty.slave_, report[1], path.c_str(), argv.data(), envp.data(), dir, max_fd);

    ::close(report[1]);
    PtyProcess child(pid);
    int child_error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        (void)child.wait();
        return fail(child_error);
    }

    close_fd(pty.slave_);  // the program holds the only other side now
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        pty.child_exit_ = pidfd;
    }
    return child;
}

bool Pty::echo_on() const {
    struct termios tio {};
    // On Linux the controlling side reads the terminal's own settings.
    if (::tcgetattr(master_, &tio) != 0) return true;
    return (tio.c_lflag & ECHO) != 0;
}

namespace {
// The characters that signal the program and flush the terminal's queued output; none while
// the terminal does not (ISIG off or NOFLSH on) or its settings cannot be read.
std::vector<cc_t> flushing_characters(int fd) {
    struct termios tio {};
    if (::tcgetattr(fd, &tio) != 0) return {};
    if ((tio.c_lflag & ISIG) == 0 || (tio.c_lflag & NOFLSH) != 0) return {};
    std::vector<cc_t> out;
    for (cc_t c : {tio.c_cc[VINTR], tio.c_cc[VQUIT], tio.c_cc[VSUSP]})
        if (c != _POSIX_VDISABLE) out.push_back(c);
    return out;
}
}  // namespace

bool Pty::input_flushes_output(std::span<const std::uint8_t> input) const {
    auto chars = flushing_characters(master_);
    return std::any_of(chars.begin(), chars.end(), [&](cc_t c) {
        return std::find(input.begin(), input.end(), c) != input.end();
    });
}

bool Pty::interrupt_flushes_output() const { return !flushing_characters(master_).empty(); }

std::optional<pid_t> process_holding_tty(pid_t session_leader) {
    std::optional<pid_t> found;
    for_each_session_member(session_leader, [&](pid_t pid) {
        DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
        if (fds == nullptr) return false;
        while (const dirent* f = ::readdir(fds)) {
            char target[64];
            ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, target, sizeof target);
            if (n == 8 && std::string_view(target, 8) == "/dev/tty") {
                found = pid;
                break;
            }
        }
        ::closedir(fds);
        return found.has_value();
    });
    return found;
}

}  // namespace vorla::platform
