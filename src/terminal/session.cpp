/*
 * Builds what a session's record and its reader thread share, and ends a program running under a
 * pseudo terminal. Typed input and automatic answers both go through write_terminal_input, whose
 * lock spans write and flush so that they cannot mix. A process-wide count of reader threads lets
 * shut-down wait for them.
 */
#include "terminal/session.hpp"

#include "platform/text_encoding.hpp"
#include "terminal/sessions.hpp"

namespace vorla::terminal {

std::shared_ptr<SessionWriter> make_session_writer(std::unique_ptr<TerminalWriter> writer) {
    // The slot starts out null and is filled before the pointer is handed to anyone; a slot left
    // null shows up later as an error from write_terminal_input.
    auto shared = std::make_shared<SessionWriter>(kWriterLockError);
    (void)shared->with([&](std::unique_ptr<TerminalWriter>& slot) { slot = std::move(writer); });
    return shared;
}

std::shared_ptr<PromptList> make_prompt_list(std::vector<PromptAnswer> entries) {
    auto list = std::make_shared<PromptList>("failed to lock prompt list");
    (void)list->with([&](std::vector<PromptAnswer>& slot) { slot = std::move(entries); });
    return list;
}

PromptAnswer openssh_password_prompt(std::string_view user, std::string_view host,
                                     std::string answer) {
    // Matching runs on lower-cased output, so user "Bob" on "Web1" must become "bob@web1".
    std::string who = platform::to_lower_utf8(std::string(user) + "@" + std::string(host));
    // The password method's prompt, and keyboard-interactive's form of the same question.
    return PromptAnswer{{who + "'s password:", "(" + who + ") password:"}, std::move(answer), true};
}

AskingProgram pty_asking_program(std::shared_ptr<platform::Pty> pty, pid_t client) {
    // The callable owns a share of the pty, so it stays usable after the caller drops its own.
    return [pty = std::move(pty), client]() -> std::optional<PromptOwner> {
        if (!pty || client <= 0 || pty->echo_on()) return std::nullopt;
        auto holder = platform::process_holding_tty(client);
        if (!holder) return std::nullopt;
        // With client 100, holder 100 means the client itself asks; holder 140 is another program
        // of its session.
        return *holder == client ? PromptOwner::Client : PromptOwner::JumpClient;
    };
}

std::expected<void, std::string> write_terminal_input(SessionWriter& writer,
                                                      std::span<const std::uint8_t> bytes) {
    auto outcome =
        writer.with([&](std::unique_ptr<TerminalWriter>& w) -> std::expected<void, std::string> {
            if (!w) return std::unexpected(std::string(kWriterLockError));
            if (auto r = w->write(bytes); !r) return r;
            return w->flush();
        });
    // Two failures are kept apart: the outer result says the lock failed, the inner one that the
    // write or flush did.
    if (!outcome) return std::unexpected(outcome.error());
    return *outcome;
}

std::expected<void, std::string> PtyKind::resize(std::uint16_t cols, std::uint16_t rows) {
    return pseudo_console->resize(cols, rows);
}

// The kill must precede the wait, which would otherwise block until the program ended by itself;
// the wait then reaps it. Clearing the flag's pointer makes a repeated call skip the store.
void PtyKind::end() {
    if (bridge_stop_flag) {
        bridge_stop_flag->store(true);
        bridge_stop_flag.reset();
    }
    (void)child.kill();
    (void)child.wait();
    // Ends the reader's reads even when a background job still holds the terminal open.
    pseudo_console->hang_up();
}

void kill_terminal_session(TerminalSession& session) {
    if (session.kind) session.kind->end();
}

namespace {
state::ThreadCount& reader_threads() {
    static auto* count = new state::ThreadCount;  // outlives detached readers at exit
    return *count;
}
}  // namespace

state::ThreadCount::Held hold_reader_thread() { return reader_threads().hold(); }

bool wait_for_reader_threads(std::chrono::milliseconds timeout) {
    return reader_threads().wait_for_none(timeout);
}

}  // namespace vorla::terminal
