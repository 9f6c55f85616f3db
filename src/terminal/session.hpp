// The terminal session record kept in `terminal_sessions`, and what its threads share.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pty.hpp"
#include "state/guarded.hpp"
#include "state/thread_count.hpp"

namespace vorla::terminal {

inline constexpr const char* kWriterLockError = "failed to lock terminal writer";
inline constexpr const char* kSessionNotFound = "terminal session not found";

// Set to true when the session ends (a proxy bridge polls it).
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The byte sink that carries input to a session: the pty's input, or a Telnet writer.
class TerminalWriter {
  public:
    virtual ~TerminalWriter() = default;
    // Writes every byte or fails with the error's text.
    virtual std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
    virtual std::expected<void, std::string> flush() = 0;
};

// The session's writer behind its own lock, shared by the record and the reader thread.
using SessionWriter = state::Guarded<std::unique_ptr<TerminalWriter>>;
std::shared_ptr<SessionWriter> make_session_writer(std::unique_ptr<TerminalWriter> writer);

// What differs between kinds of session. The pty kind is below; the Telnet kind derives its
// own in the Telnet module.
class TerminalKind {
  public:
    virtual ~TerminalKind() = default;
    // Runs outside the lock of `terminal_sessions`, also while or after the session ends.
    virtual std::expected<void, std::string> resize(std::uint16_t cols, std::uint16_t rows) = 0;
    // Ends a record that has been removed from the map; every failure is ignored. After it,
    // the session's reader thread finds its input ended.
    virtual void end() = 0;
};

// A program running under a pseudo terminal.
class PtyKind final : public TerminalKind {
  public:
    PtyKind(platform::PtyProcess child, std::shared_ptr<platform::Pty> pseudo_console,
            StopFlag bridge_stop_flag)
        : child(std::move(child)),
          pseudo_console(std::move(pseudo_console)),
          bridge_stop_flag(std::move(bridge_stop_flag)) {}

    std::expected<void, std::string> resize(std::uint16_t cols, std::uint16_t rows) override;
    void end() override;

    platform::PtyProcess child;
    std::shared_ptr<platform::Pty> pseudo_console;
    StopFlag bridge_stop_flag;
};

struct TerminalSession {
    std::string encoding_label;
    std::shared_ptr<SessionWriter> writer;
    std::unique_ptr<TerminalKind> kind;
};

// Lower-case texts to look for in the output, and what to answer when one shows. With
// `ends_chunk` a pattern counts only where it ends the chunk (trailing blanks aside): a prompt
// waits for input there, while a banner line that mentions a password does not.
// Which program of an SSH session a prompt belongs to: the client the back end started, or
// the jump host's client, which that one starts.
enum class PromptOwner { Any, Client, JumpClient };

struct PromptAnswer {
    std::vector<std::string> patterns;
    std::string answer;
    bool ends_chunk = false;
    PromptOwner owner = PromptOwner::Any;
};

// Who waits for a hidden answer right now, asked once a pattern has matched: none when nothing
// does (the text was only printed, as a server's banner is, while the terminal echoes).
using AskingProgram = std::function<std::optional<PromptOwner>()>;

// For a client under a pseudo terminal: a prompt asks only while echo is off and a program
// holds the terminal open to read the answer; `client` asks for its own host, any other
// program of its session (the jump client) for the jump host.
AskingProgram pty_asking_program(std::shared_ptr<platform::Pty> pty, pid_t client);

// The prompts OpenSSH's client prints for `user`'s password on `host` (the host as its command
// line names it, or the host key alias it was given), answered with `answer`. Only that
// host's own prompt gets its password.
PromptAnswer openssh_password_prompt(std::string_view user, std::string_view host,
                                     std::string answer);

using PromptList = state::Guarded<std::vector<PromptAnswer>>;
std::shared_ptr<PromptList> make_prompt_list(std::vector<PromptAnswer> entries);

// Writes all the bytes to the session's writer, then flushes.
std::expected<void, std::string> write_terminal_input(SessionWriter& writer,
                                                      std::span<const std::uint8_t> bytes);

// Ends a record removed from the map (kills and reaps a pty program, shuts a socket down).
void kill_terminal_session(TerminalSession& session);

// Counts a session reader thread while it runs, so shut-down can wait for the last
// "terminal-exit". Taken before the reader starts; the reader holds it for its whole life.
state::ThreadCount::Held hold_reader_thread();

}  // namespace vorla::terminal
