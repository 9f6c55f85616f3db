/*
 * Runs a Telnet session from connecting to clean-up, with one detached reader thread per session.
 * The start opens the connection, duplicates its socket for the reader, the output queue and the
 * shut-down, registers the session record and only then starts the reader. Received bytes pass
 * through the engine; its replies go out first, then the remaining data is decoded, emitted and
 * checked for login prompts. Typed input, replies and size reports share one locked output queue.
 * Ending the session shuts the connection down, which brings the reader out of its loop to remove
 * the record and announce the exit.
 */
#include "telnet/session.hpp"

#include <array>
#include <cerrno>
#include <thread>

#include "keychain/keychain.hpp"
#include "platform/net.hpp"
#include "platform/unicode_text.hpp"
#include "proxy/proxy.hpp"
#include "state/session_id.hpp"
#include "terminal/output.hpp"
#include "terminal/sessions.hpp"

namespace vorla::telnet {

namespace {

// The most one read takes, and so the largest chunk the engine and the login check see at once.
constexpr std::size_t kReadSize = 8192;

// Everything the reader thread holds.
struct Reader {
    std::shared_ptr<state::App> app;
    std::string username;
    std::string session_id;
    std::string encoding_label;
    platform::TcpSocket socket;
    std::shared_ptr<TelnetWindowState> window_state;
    std::shared_ptr<ControlStream> control_stream;
    // Prompt answers use the same writer as typed input, so both share its memory of a trailing
    // CR.
    std::shared_ptr<terminal::SessionWriter> writer;
    state::SharedMap<std::shared_ptr<terminal::TerminalSession>> sessions;
    std::shared_ptr<terminal::PromptList> prompt_list;
    // Taken before the thread starts, so shut-down never misses a reader about to run.
    state::ThreadCount::Held counted;
};

// Types the stored answers only while the login lasts, and only at a prompt that ends a chunk.
// Once something was answered, the first chunk that ends with a line other than a prompt of
// the list or the answer's own echo (a shell's prompt, a menu) ends the login: nothing is
// typed after it, whatever the session prints later.
class LoginAnswers {
  public:
    void on_data(terminal::SessionWriter& writer, terminal::PromptList& list,
                 std::span<const std::uint8_t> data) {
        (void)list.with([&](std::vector<terminal::PromptAnswer>& entries) {
            if (entries.empty()) return;
            std::string lowered = platform::to_lower_utf8(
                std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
            // Only text after the last line break can be a prompt still waiting:
            // "Welcome\r\nLogin: " is lower-cased, cut after the LF and trimmed to "login:".
            std::string_view last = lowered;
            if (auto cut = last.find_last_of("\r\n"); cut != std::string_view::npos)
                last.remove_prefix(cut + 1);
            last = platform::trim_white_space(last);
            if (last.empty()) return;  // the chunk ends a line: nothing waits for input
            auto taken = terminal::take_prompt_answer(entries, lowered);
            if (!taken) {
                // Before the first answer, banners and other lines leave the list alone.
                // Afterwards only the answer's echo does: with "Bob" typed, a last line "bob"
                // keeps the entries, while "bob@host:~$" clears them. Both sides are lower-cased
                // for this comparison.
                if (answered_ && last != last_answer_) entries.clear();  // logged in
                return;
            }
            answered_ = true;
            last_answer_ = platform::to_lower_utf8(taken->answer);
            // An empty answer still counts as given, but no bare line end is typed for it.
            if (taken->answer.empty()) return;
            std::string line = taken->answer + "\n";
            (void)terminal::write_terminal_input(
                writer, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
        });
    }

  private:
    bool answered_ = false;
    std::string last_answer_;
};

// Owns everything in `r` until it returns, so the thread needs nothing from the function that
// started it. An end of stream, a read error or a failed wait leaves the loop, and all three go
// through the same clean-up below.
void telnet_reader_thread(Reader r) {
    TelnetEngine engine(kTerminalType, r.username, r.window_state);
    std::array<std::uint8_t, kReadSize> buffer;
    terminal::OutputDecoder decoder(r.encoding_label);
    LoginAnswers login;
    int wake = r.control_stream->with([](OutputQueue& q) { return q.wake_fd(); }).value_or(-1);
    for (;;) {
        // Also watches for room on the connection while sends wait for the server to read.
        bool waiting =
            r.control_stream->with([](OutputQueue& q) { return q.waiting(); }).value_or(false);
        // `waiting` is fixed before the wait begins. A send that leaves bytes behind meanwhile
        // signals the wake descriptor, so the loop comes round and watches for output room too;
        // otherwise those bytes could sit until the server sent something.
        std::array<platform::WaitEntry, 2> fds{
            {{.fd = r.socket.fd(), .input = true, .output = waiting}, {.fd = wake, .input = true}}};
        if (platform::wait_any(fds, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Left undrained, the descriptor would stay readable and the loop would spin.
        if (fds[1].any()) platform::drain_wake(wake);
        if (fds[0].writable) (void)r.control_stream->with([](OutputQueue& q) { q.flush(); });
        // A failed socket goes on to the read, which reports the error or the end and so leaves
        // the loop.
        if (!fds[0].readable && !fds[0].failed) continue;
        auto n = r.socket.read(buffer);
        if (!n || *n == 0) break;
        auto out = engine.feed(std::span<const std::uint8_t>(buffer.data(), *n));
        // Protocol replies go out before the data is passed on; failures are not ours to report.
        if (!out.replies.empty()) (void)send_raw(*r.control_stream, out.replies);
        // A chunk made only of protocol bytes leaves no data. Otherwise the prompt is emitted
        // before its answer is typed.
        if (!out.data.empty()) {
            terminal::decode_and_emit_output(*r.app, r.session_id, out.data, decoder);
            login.on_data(*r.writer, *r.prompt_list, out.data);
        }
    }
    terminal::emit_output_rest(*r.app, r.session_id, decoder);
    std::shared_ptr<terminal::TerminalSession> removed;
    (void)r.sessions->with([&](auto& map) {
        // The record may already be gone, in which case there is nothing left to kill here.
        auto it = map.find(r.session_id);
        if (it == map.end()) return;
        // Taken out of the map before it is killed, all under the map's lock, so no lookup can
        // find a session that is half ended.
        removed = std::move(it->second);
        map.erase(it);
        terminal::kill_terminal_session(*removed);
        removed.reset();
    });
    // Sent after the map's lock is released, and whether or not the record was still there.
    terminal::emit_terminal_exit(*r.app, r.session_id);
    r.socket.close();
}

// Changes only A to Z, independent of the locale; bytes of multi-byte characters pass through as
// they are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// The size is stored even while NAWS is off, so that the shared state is current when it is turned
// on. The flag is copied out and the report sent after the window lock is released, so the two
// locks are not held together. An unusable window lock counts as success.
std::expected<void, std::string> TelnetKind::resize(std::uint16_t cols, std::uint16_t rows) {
    bool naws_enabled = false;
    bool usable = window_state->with([&](TelnetWindowState::Fields& f) {
        f.cols = cols;
        f.rows = rows;
        naws_enabled = f.naws_enabled;
    });
    if (!usable || !naws_enabled) return {};
    return send_raw(*control_stream, build_naws_report(cols, rows));
}

// The queue closes first, so later sends fail with a clear message. The shut-down acts on the
// connection, not on one descriptor, and therefore reaches the reader's duplicate as well.
void TelnetKind::end() {
    (void)control_stream->with([](OutputQueue& q) { q.close(); });
    shutdown_socket.shutdown_both();
}

std::expected<void, std::string> TelnetSessionWriter::write(std::span<const std::uint8_t> bytes) {
    auto r = writer_.write(bytes);
    if (!r) return std::unexpected(r.error());
    return {};
}

std::vector<terminal::PromptAnswer> telnet_prompt_list(const std::string& username,
                                                       const std::optional<std::string>& password) {
    std::vector<terminal::PromptAnswer> list;
    std::string_view user = platform::trim_white_space(username);
    if (!user.empty()) list.push_back({{"login:", "username:"}, std::string(user), true});
    // Unlike the user name, the password is not trimmed: spaces may belong to it.
    if (password && !password->empty()) list.push_back({{"password:"}, *password, true});
    return list;
}

std::string telnet_encoding_label(const std::optional<std::string>& encoding) {
    if (encoding) {
        std::string_view trimmed = platform::trim_white_space(*encoding);
        if (!trimmed.empty()) return ascii_lower(trimmed);
    }
    return "utf-8";
}

// Everything that can fail early comes before the record enters the map, so those returns have no
// registration to undo.
std::expected<std::string, std::string> start_telnet_terminal(
    const std::shared_ptr<state::App>& app, const state::TerminalState& state,
    const TelnetConnectionConfig& connection, std::uint16_t cols, std::uint16_t rows) {
    auto password = keychain::resolve_secret(connection.password, connection.password_ref);
    if (!password) return std::unexpected(password.error());
    auto prompts = telnet_prompt_list(connection.username, *password);
    std::string encoding_label = telnet_encoding_label(connection.encoding);

    auto socket = proxy::connect_tcp(connection.host, connection.port);
    if (!socket) return std::unexpected(socket.error());
    socket->set_no_delay();

    std::string session_id = state::new_session_id("term-");

    // Reader, shut-down and sending side each own a handle to the same connection, so one can
    // close its own without invalidating the others.
    auto reader_socket = socket->duplicate();
    if (!reader_socket) return std::unexpected(reader_socket.error());
    auto shutdown_socket = socket->duplicate();
    if (!shutdown_socket) return std::unexpected(shutdown_socket.error());
    auto control_socket = socket->duplicate();
    if (!control_socket) return std::unexpected(control_socket.error());

    auto window_state = std::make_shared<TelnetWindowState>(cols, rows);
    auto control_stream = make_control_stream(std::move(*control_socket));
    auto writer =
        terminal::make_session_writer(std::make_unique<TelnetSessionWriter>(control_stream));

    auto record = std::make_shared<terminal::TerminalSession>();
    record->encoding_label = encoding_label;
    record->writer = writer;
    record->kind =
        std::make_unique<TelnetKind>(control_stream, window_state, std::move(*shutdown_socket));

    auto sessions = state.terminal_sessions;
    // Registered before the thread starts: if the server hangs up at once, the reader's clean-up
    // must find the record, or it would stay in the map.
    auto inserted = sessions->with([&](auto& map) { map[session_id] = record; });
    if (!inserted) return std::unexpected(inserted.error());

    // Filled by position: swapping two of the neighbouring strings would still compile.
    Reader reader{app,
                  connection.username,
                  session_id,
                  encoding_label,
                  std::move(*reader_socket),
                  window_state,
                  control_stream,
                  writer,
                  sessions,
                  terminal::make_prompt_list(std::move(prompts)),
                  terminal::hold_reader_thread()};
    try {
        std::thread(telnet_reader_thread, std::move(reader)).detach();
    } catch (const std::system_error& e) {
        // Without a reader nobody would ever end the session: take it back out.
        (void)sessions->with([&](auto& map) {
            auto it = map.find(session_id);
            // Removes only the record this call inserted.
            if (it != map.end() && it->second == record) map.erase(it);
        });
        terminal::kill_terminal_session(*record);
        return std::unexpected(std::string(e.what()));
    }
    return session_id;
}

}  // namespace vorla::telnet
