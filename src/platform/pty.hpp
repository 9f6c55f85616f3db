// Pseudo terminals: open one of a given size, run a program under it, read its output, write
// its input, resize it, end the program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorla::platform {

// What to run: the program (searched on the PATH of `environment` when it has no "/"), its
// argument list with the program first, the complete environment as NAME=value texts, and the
// directory to start in.
struct ProcessSpec {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::optional<std::filesystem::path> working_directory;
};

class PtyProcess;

// The controlling side of a pseudo terminal. Shared by the session record (resize, hang-up),
// the input writer and the output reader; the descriptors close with the last reference, so
// a read in progress never sees its descriptor reused.
class Pty {
  public:
    static std::expected<std::shared_ptr<Pty>, std::string> open(std::uint16_t cols,
                                                                 std::uint16_t rows);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    std::expected<void, std::string> resize(std::uint16_t cols, std::uint16_t rows);

    // Up to buffer.size() bytes of output: all there is now, as far as the buffer takes it. 0 once
    // the terminal is hung up, once every holder of the other side has closed it, or once the
    // program has ended and its output is read.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer);

    // Writes every byte, retrying short writes.
    std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes);

    // Hands input to the program without waiting for it to read: what the terminal cannot
    // take now waits here, in order, and the reader (`read`) passes it on as the program
    // reads. Fails once `kPendingInputLimit` bytes are waiting, and after `hang_up`.
    std::expected<void, std::string> queue_input(std::span<const std::uint8_t> bytes);
    static constexpr std::size_t kPendingInputLimit = 16 * 1024 * 1024;

    // Ends every read now and from now on, also while a background job still holds the other
    // side open.
    void hang_up();

    int master_fd() const { return master_; }

    // Whether the terminal echoes what is typed. Password prompts switch echo off while they
    // wait; an error reads as echo on.
    bool echo_on() const;

    // Whether `input` holds a character that makes the terminal signal its program (interrupt,
    // quit, suspend) and flush the output still queued, as it does with ISIG on and NOFLSH
    // off. An error reads as no.
    bool input_flushes_output(std::span<const std::uint8_t> input) const;
    // Whether some typed character would do so now.
    bool interrupt_flushes_output() const;

  private:
    friend std::expected<PtyProcess, std::string> spawn_in_pty(Pty& pty, const ProcessSpec& spec);
    Pty(int master, int slave, int wake, int input_wake)
        : master_(master), slave_(slave), wake_(wake), input_wake_(input_wake) {}

    // Writes what waits in `pending_` as far as the terminal takes it; under `input_mutex_`.
    void flush_pending_locked();

    int master_ = -1;
    int slave_ = -1;       // until a program has been started on it
    int wake_ = -1;        // eventfd
    int input_wake_ = -1;  // eventfd: input is waiting for the program
    std::mutex input_mutex_;
    std::string pending_;
    bool input_closed_ = false;
    int child_exit_ = -1;      // pidfd of the program, readable once it ends
    bool child_gone_ = false;  // touched by the reader alone
    std::size_t drained_after_exit_ = 0;
};

// The program started under a pseudo terminal, leader of its own session and process group.
// A process that was neither waited for nor released is killed and reaped on destruction.
class PtyProcess {
  public:
    PtyProcess() = default;
    explicit PtyProcess(pid_t pid) : pid_(pid) {}
    PtyProcess(PtyProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    PtyProcess& operator=(PtyProcess&& o) noexcept;
    ~PtyProcess();

    pid_t pid() const { return pid_; }
    // SIGKILL to its process group and to every other process of its session.
    std::expected<void, std::string> kill();
    // Waits for its end and reaps it; the exit status as waitpid reports it.
    std::expected<int, std::string> wait();

  private:
    pid_t pid_ = -1;
};

// A process of the session that `session_leader` leads which holds its controlling terminal
// open by the name /dev/tty, as a password prompt does while it waits for the answer; none
// when no such process is found.
std::optional<pid_t> process_holding_tty(pid_t session_leader);

// Starts the program with the pseudo terminal as its controlling terminal and standard
// streams. Fails before returning when the program cannot be found or executed; nothing is
// left running then.
std::expected<PtyProcess, std::string> spawn_in_pty(Pty& pty, const ProcessSpec& spec);

}  // namespace vorla::platform
