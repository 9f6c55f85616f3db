/*
 * Starts programs under pseudo terminals and carries out write, resize and stop on registered
 * sessions. A pty session has a record in the `terminal_sessions` map and a detached reader thread
 * that passes on output, answers prompts and cleans up when reading ends. Stopping a session
 * removes and ends its record; the reader then finds its input ended and does the remaining
 * cleanup. Lookups and removals happen under the map's lock, while writes and resizes run after it
 * is released.
 */
#include "terminal/sessions.hpp"

#include <array>
#include <system_error>
#include <thread>

#include "keychain/runtime_secrets.hpp"
#include "state/session_id.hpp"
#include "terminal/output.hpp"

namespace vorla::terminal {

namespace {

class PtyWriter final : public TerminalWriter {
  public:
    PtyWriter(std::shared_ptr<platform::Pty> pty, std::shared_ptr<state::App> app,
              std::string session_id)
        : pty_(std::move(pty)), app_(std::move(app)), session_id_(std::move(session_id)) {}
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
        // Before the byte goes in: all output emitted so far was read before the terminal
        // flushed what it still held.
        if (pty_->input_flushes_output(bytes)) emit_terminal_interrupt(*app_, session_id_);
        // write_terminal_input holds the writer's lock around this whole method, so no other input
        // can get between the interrupt event and the bytes that cause it.
        return pty_->queue_input(bytes);
    }
    std::expected<void, std::string> flush() override { return {}; }  // writes are unbuffered

  private:
    std::shared_ptr<platform::Pty> pty_;
    std::shared_ptr<state::App> app_;
    std::string session_id_;
};

// Holds shared pointers and copies, not references, because the detached thread outlives the call
// that started it and may outlive the session's record.
struct PtyReader {
    std::shared_ptr<state::App> app;
    std::string session_id;
    std::string encoding_label;
    std::shared_ptr<platform::Pty> output;
    std::shared_ptr<SessionWriter> writer;
    std::shared_ptr<PromptList> prompt_list;
    std::vector<std::filesystem::path> secret_files;
    std::shared_ptr<TerminalSessions> sessions;
    // Counted from before the thread starts, so a shut-down right after a start waits for it.
    state::ThreadCount::Held counted;
};

// Removes the session's record when it is still registered and ends it, under the map lock.
void remove_and_end(TerminalSessions& sessions, const std::string& session_id) {
    (void)sessions.with([&](auto& map) {
        auto it = map.find(session_id);
        // A missing id is normal: a stop may have removed and ended the record before the reader
        // got here.
        if (it == map.end()) return;
        // The pointer is moved out first, since the erase destroys the map's copy and the record
        // is still needed for ending it.
        std::shared_ptr<TerminalSession> removed = std::move(it->second);
        map.erase(it);
        kill_terminal_session(*removed);
    });
}

// A chunk gathers what the terminal holds, up to this much: during a flood one chunk, one
// event and one look at the terminal's settings stand for many reads.
constexpr std::size_t kReadChunk = 64 * 1024;

void terminal_reader_thread(PtyReader r) {
    std::vector<std::uint8_t> buffer(kReadChunk);
    OutputDecoder decoder(r.encoding_label);
    // Empty at first, so the first chunk reports the state whatever it is. For readings false,
    // false, true, events go out with the first and the third.
    std::optional<bool> flushes;
    for (;;) {
        auto n = r.output->read(buffer);
        // A read error ends the loop just as zero bytes do; both lead to the full cleanup below.
        if (!n || *n == 0) break;
        std::span<const std::uint8_t> chunk(buffer.data(), *n);
        if (bool now = r.output->interrupt_flushes_output(); now != flushes) {
            flushes = now;
            emit_interrupt_flushes(*r.app, r.session_id, now);
        }
        // The chunk is emitted before any answer is written, so the page gets the prompt ahead of
        // what the program prints in reply.
        decode_and_emit_output(*r.app, r.session_id, chunk, decoder);
        if (r.prompt_list) answer_prompt(*r.writer, *r.prompt_list, chunk);
    }
    // The order matters: the last text goes out while the session is still registered, the program
    // is ended before its secret files are deleted, and the exit event comes last, when the id is
    // no longer in the map. `r` and its thread count are released only on return, so a shut-down
    // that waits for the count also waits for that event.
    emit_output_rest(*r.app, r.session_id, decoder);
    remove_and_end(*r.sessions, r.session_id);
    for (const auto& file : r.secret_files) keychain::remove_runtime_secret_file(file);
    emit_terminal_exit(*r.app, r.session_id);
}

}  // namespace

std::expected<std::string, std::string> spawn_pty_session(
    const std::shared_ptr<state::App>& app, const state::TerminalState& state,
    TerminalCommand command, std::uint16_t cols, std::uint16_t rows,
    std::optional<std::vector<PromptAnswer>> prompt_list,
    std::vector<std::filesystem::path> secret_files, std::string encoding_label,
    StopFlag bridge_stop_flag) {
    // Every failed start leaves through here, so the files and the flag are dealt with whichever
    // step failed.
    auto give_up = [&](std::string error) -> std::expected<std::string, std::string> {
        for (const auto& file : secret_files) keychain::remove_runtime_secret_file(file);
        if (bridge_stop_flag) bridge_stop_flag->store(true);
        return std::unexpected(std::move(error));
    };

    std::string session_id = state::new_session_id("term-");
    auto pty = platform::Pty::open(cols, rows);
    if (!pty) return give_up(pty.error());
    auto child = platform::spawn_in_pty(**pty, command.process_spec());
    if (!child) return give_up(child.error());
    // The writer, the record and the reader share this one Pty, which lives until the last of them
    // lets go.
    auto writer = make_session_writer(std::make_unique<PtyWriter>(*pty, app, session_id));

    auto record = std::make_shared<TerminalSession>();
    record->encoding_label = encoding_label;
    record->writer = writer;
    record->kind = std::make_unique<PtyKind>(std::move(*child), *pty, bridge_stop_flag);
    // Registration must come before the reader starts. A program that exits at once could
    // otherwise have its reader look for the record too early, and the record would then stay in
    // the map for good.
    auto inserted =
        state.terminal_sessions->with([&](auto& map) { map.insert_or_assign(session_id, record); });
    if (!inserted) {
        // The child already runs but has no reader and no map entry, so it must be ended here.
        kill_terminal_session(*record);
        return give_up(inserted.error());
    }
    // Drops this function's share, leaving the record to the map and to whoever looks it up.
    record.reset();

    // `secret_files` is copied, not moved, because give_up still needs the list if the thread
    // cannot start.
    PtyReader reader{app,
                     session_id,
                     std::move(encoding_label),
                     *pty,
                     writer,
                     prompt_list ? make_prompt_list(std::move(*prompt_list)) : nullptr,
                     secret_files,
                     state.terminal_sessions,
                     hold_reader_thread()};
    try {
        // std::thread throws std::system_error when no thread can be created. The session is
        // already registered and running by then, so it is removed and ended before the error is
        // returned.
        std::thread(terminal_reader_thread, std::move(reader)).detach();
    } catch (const std::system_error& e) {
        remove_and_end(*state.terminal_sessions, session_id);
        return give_up(std::string("failed to start the terminal reader: ") + e.what());
    }
    return session_id;
}

namespace {
// The session's record, taken under the map's lock and used after it: a session's input or
// resize must never hold up another session's commands.
std::expected<std::shared_ptr<TerminalSession>, std::string> find_session(
    const state::TerminalState& state, const std::string& session_id) {
    // The caller gets its own share of the record, so a stop that erases the entry meanwhile does
    // not destroy it under a running write or resize.
    auto found = state.terminal_sessions->with([&](auto& map) -> std::shared_ptr<TerminalSession> {
        auto it = map.find(session_id);
        return it == map.end() ? nullptr : it->second;
    });
    // An error here means the map could not be locked; a null pointer inside a good result means
    // the id is unknown.
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string(kSessionNotFound));
    return *found;
}
}  // namespace

std::expected<void, std::string> write_to_terminal(const state::TerminalState& state,
                                                   const std::string& session_id,
                                                   std::string_view data) {
    auto session = find_session(state, session_id);
    if (!session) return std::unexpected(session.error());
    // The page's text is converted to what the program expects: under an ISO-8859-1 label, "é"
    // goes out as the single byte E9.
    std::string bytes = encode_terminal_input(data, (*session)->encoding_label);
    return write_terminal_input(
        *(*session)->writer,
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<void, std::string> resize_terminal(const state::TerminalState& state,
                                                 const std::string& session_id, std::uint16_t cols,
                                                 std::uint16_t rows) {
    auto session = find_session(state, session_id);
    if (!session) return std::unexpected(session.error());
    return (*session)->kind->resize(cols, rows);
}

std::expected<void, std::string> stop_local_terminal(const state::TerminalState& state,
                                                     const std::string& session_id) {
    // The program is killed and reaped before the lock is released. The secret files and the exit
    // event are left to the reader, whose own removal then finds no entry.
    return state.terminal_sessions->with([&](auto& map) {
        auto it = map.find(session_id);
        if (it == map.end()) return;
        std::shared_ptr<TerminalSession> removed = std::move(it->second);
        map.erase(it);
        kill_terminal_session(*removed);
    });
}

// The wait must come after the map's lock is released: a finishing reader takes that lock in
// remove_and_end, so waiting inside it would only use up `grace`. When the time runs out this
// returns anyway, even with readers still running.
void stop_all_terminal_sessions(const state::TerminalState& state,
                                std::chrono::milliseconds grace) {
    (void)state.terminal_sessions->with([](auto& map) {
        for (auto& [id, record] : map) kill_terminal_session(*record);
        map.clear();
    });
    (void)wait_for_reader_threads(grace);
}

}  // namespace vorla::terminal
