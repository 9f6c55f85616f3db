/*
 * Tests drive Telnet terminal sessions over real loopback sockets and check both ends: the bytes
 * that reach the server, and the output and exit events that reach the application. Most of them
 * pair a ScriptedServer, which the test plays by hand, with a Session, which owns the client's
 * state and stops it on destruction. The usual order is to start the session, accept its
 * connection, exchange bytes, then send a probe whose answer shows that nothing else was sent. The
 * probe also serves as a synchronisation point between client and test. Two tests run against
 * busybox telnetd instead, and one needs a secret service for the keychain.
 */
#include "telnet/session.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/event_log.hpp"
#include "fixtures/loopback.hpp"
#include "fixtures/peers.hpp"
#include "keychain/keychain.hpp"
#include "terminal/sessions.hpp"

namespace vorla::telnet {
namespace {

using namespace std::chrono_literals;
using namespace code;

// The map lookup comes back wrapped, so a lookup that could not be made counts as not registered,
// just like a missing id.
bool registered(const state::TerminalState& s, const std::string& id) {
    auto r = s.terminal_sessions->with([&](auto& map) { return map.contains(id); });
    return r && *r;
}

// Fields not passed here, such as password_ref, keep their defaults; the keychain test sets that
// one on the returned copy.
TelnetConnectionConfig config(std::uint16_t port, std::string user,
                              std::optional<std::string> password,
                              std::optional<std::string> encoding = std::nullopt) {
    TelnetConnectionConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    c.username = std::move(user);
    c.password = std::move(password);
    c.encoding = std::move(encoding);
    return c;
}

// Both conversions copy by range, so zero bytes and bytes above 127 survive. Comparing wire data
// as strings keeps each byte significant.
std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes as_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A scripted Telnet server on loopback: the test plays the server byte by byte.
class ScriptedServer {
  public:
    // `receive_buffer`: a fixed, small receive buffer for the accepted connection (0: the
    // system's own), so a server that does not read fills up soon.
    explicit ScriptedServer(int receive_buffer = 0) {
        ::signal(SIGPIPE, SIG_IGN);
        // port_ is passed in the constructor body, after its own initializer has run; in the
        // member initializer list the later `= 0` would overwrite the chosen port.
        listener_ = platform::TcpSocket(test::listen_loopback(port_, 4));
        if (receive_buffer > 0)
            ::setsockopt(listener_.fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer,
                         sizeof receive_buffer);
    }
    std::uint16_t port() const { return port_; }
    // The client's connect completed through the backlog; take it.
    void accept() {
        // Blocks until a connection is waiting, so call it after the session has started. The
        // receive timeout below covers peer_ only, not this wait.
        peer_ = platform::TcpSocket(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(peer_.valid());
        // The limit applies to each single read, so a receive() that keeps getting bytes may take
        // longer than 20 seconds in total.
        timeval tv{20, 0};  // a hang guard, not a timing assertion
        ::setsockopt(peer_.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void send(const Bytes& b) { ASSERT_TRUE(peer_.write_all(b).has_value()); }
    void send(std::string_view s) { send(as_bytes(s)); }
    // Exactly n bytes from the client (fewer when it closes or the guard fires).
    Bytes receive(std::size_t n) {
        // TCP may deliver the n bytes in several pieces, so the buffer is made full size, filled
        // piece by piece, and cut to what really arrived.
        Bytes out(n);
        std::size_t got = 0;
        while (got < n) {
            auto r = peer_.read(std::span<std::uint8_t>(out.data() + got, n - got));
            // A timeout or other error and an orderly close end the loop alike; callers notice
            // through the shorter result.
            if (!r || *r == 0) break;
            got += *r;
        }
        out.resize(got);
        return out;
    }
    // Everything until the client closes its side.
    Bytes receive_all() {
        // A read that times out also ends the loop, so the result is what had arrived by then.
        Bytes out;
        std::uint8_t buf[512];
        for (;;) {
            auto r = peer_.read(buf);
            if (!r || *r == 0) break;
            out.insert(out.end(), buf, buf + *r);
        }
        return out;
    }
    // Proves the client has sent nothing else so far: the next bytes are the answer to a probe.
    void expect_quiet() {
        // TCP keeps order, so stray bytes sent earlier would be read in place of the three
        // expected ones and fail the comparison. The answer also proves that the client has
        // processed what the server sent before the probe. This relies on the client refusing
        // option 200 each time it is asked.
        send(Bytes{IAC, DO, 200});
        EXPECT_EQ(as_text(receive(3)), as_text(Bytes{IAC, WONT, 200}));
    }
    // Closes the accepted connection only; the listener stays open.
    void close() { peer_.close(); }
    // A connection made so far waits in the backlog; one that was never made does not.
    bool has_pending_connection() {
        // A listening socket polls as readable when a connection waits to be accepted. The zero
        // timeout makes this a check of the present moment, not a wait.
        pollfd p{listener_.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

  private:
    platform::TcpSocket listener_, peer_;
    std::uint16_t port_ = 0;
};

// One client session with its event recorder. events comes first because app is built from its
// sink; members are destroyed in reverse order, so the recorder outlives app and state.
struct Session {
    test::EventLog events{"terminal-output", "terminal-exit"};
    std::shared_ptr<state::App> app = std::make_shared<state::App>(events.sink());
    state::TerminalState state;
    std::string id;
    // Starts the session at 80x24 and keeps its id.
    ::testing::AssertionResult start(const TelnetConnectionConfig& c) {
        auto started = start_telnet_terminal(app, state, c, 80, 24);
        // On failure id stays empty, which tells the destructor that there is no session to stop.
        if (!started) return ::testing::AssertionFailure() << started.error();
        id = *started;
        return ::testing::AssertionSuccess();
    }
    ~Session() {
        // Runs even when a test has already stopped the session, since stopping an ended session
        // succeeds. Waiting for the reader threads here, before the members are destroyed, keeps a
        // late event from reaching a recorder that is gone.
        if (!id.empty()) (void)terminal::stop_local_terminal(state, id);
        terminal::wait_for_reader_threads(20s);
    }
};

TEST(TelnetSession, PromptAnswersOnTheWire) {
    // Each case gets a fresh server and session. In the "one chunk" case, "Password: login: " ends
    // in the login prompt, so only "alice" goes out; the password answer stays unused and
    // "PASSWORD:" then draws it, whatever the letter case. An answer is given once, which is why
    // the second "Password: " in the first case expects nothing.
    struct Case {
        const char* name;
        std::string user;
        std::optional<std::string> password;
        // server sends .first, then expects exactly .second back ("" = nothing)
        std::vector<std::pair<std::string, std::string>> script;
    } cases[] = {
        {"login then password, trimmed user",
         " alice ",
         "pw1",
         {{"Login: ", "alice\r\n"}, {"Password: ", "pw1\r\n"}, {"Password: ", ""}}},
        {"username prompt", "bob", "x", {{"Username: ", "bob\r\n"}, {"login: ", ""}}},
        {"one chunk, one answer: the prompt that ends it",
         "alice",
         "pw1",
         {{"Password: login: ", "alice\r\n"}, {"PASSWORD:", "pw1\r\n"}}},
        {"a prompt inside a chunk is not answered",
         "alice",
         "pw1",
         {{"Your password: expires soon\r\n", ""}, {"Password: ", "pw1\r\n"}}},
        {"a device that asks only for the login keeps the password from its shell",
         "alice",
         "pw1",
         {{"login: ", "alice\r\n"},
          {"alice", ""},
          {"\r\n$ ", ""},
          {"echo password:\r\npassword:", ""},
          {"[sudo] password for alice: ", ""}}},
        {"the login's echo does not end the login",
         "alice",
         "pw1",
         {{"login: ", "alice\r\n"}, {"alice", ""}, {"\r\nPassword: ", "pw1\r\n"}}},
        {"not the prompt text",
         "alice",
         "pw1",
         {{"Password for alice: ", ""}, {"password:", "pw1\r\n"}}},
        {"split prompt is not answered", "alice", "pw1", {{"pass", ""}, {"word:", ""}}},
        {"blank user: no login answer", "  ", "pw1", {{"login: ", ""}, {"Password:", "pw1\r\n"}}},
        {"no password: left to the user", "alice", std::nullopt, {{"Password:", ""}}},
        {"empty password counts as none", "alice", "", {{"Password:", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        Session s;
        // The connection completes in the listener's backlog, so the session can start before the
        // test accepts, all on one thread.
        ASSERT_TRUE(s.start(config(server.port(), c.user, c.password)));
        server.accept();
        for (const auto& [send, want] : c.script) {
            server.send(send);
            if (!want.empty()) {
                EXPECT_EQ(as_text(server.receive(want.size())), want) << send;
            }
            // Prompts must still be shown to the user, answered or not. Waiting before the probe
            // is sent also keeps the probe out of the chunk under test, where it would follow the
            // prompt.
            EXPECT_TRUE(s.events.wait_for_output(s.id, send));
            server.expect_quiet();
        }
    }
}

TEST(TelnetSession, ACharacterCutBetweenReadsArrivesWhole) {
    struct Case {
        // E4 BD A0 is one UTF-8 character sent over three reads, F0 9F 98 80 is cut before its
        // last byte, and C4 E3 is a two-byte GBK character cut in the middle.
        const char* encoding;
        std::vector<std::string> pieces;  // each read by the client before the next is sent
        std::string text;
    } cases[] = {
        {"utf-8", {"a\xE4", "\xBD", "\xA0z"}, "a你z"},
        {"utf-8", {"\xF0\x9F\x98", "\x80."}, "😀."},
        {"gbk", {"x\xC4", "\xE3y"}, "x你y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedServer server;
        Session s;
        ASSERT_TRUE(s.start(config(server.port(), "", std::nullopt, c.encoding)));
        server.accept();
        for (const auto& piece : c.pieces) {
            server.send(piece);
            // The probe's command bytes fall between the parts of a cut character, so the decoder
            // has to keep its partial state while Telnet commands are taken out of the stream.
            server.expect_quiet();  // the client has read it, so the next piece is a new read
        }
        ASSERT_TRUE(s.events.wait_for_output(s.id, c.text)) << s.events.output(s.id);
        // EF BF BD is U+FFFD, the replacement character; finding it would mean that a part was
        // decoded by itself.
        EXPECT_EQ(s.events.output(s.id).find("\xEF\xBF\xBD"), std::string::npos);
    }
    // A character still cut when the server closes shows as one replacement, before the exit.
    ScriptedServer server;
    Session s;
    ASSERT_TRUE(s.start(config(server.port(), "", std::nullopt)));
    server.accept();
    server.send("end\xE4\xBD");
    server.expect_quiet();
    // The probe before this has shown that the client read the two bytes of the unfinished
    // character, so the close arrives as a separate event.
    server.close();
    ASSERT_TRUE(s.events.wait_for_exit(s.id));
    EXPECT_EQ(s.events.output(s.id), "end\xEF\xBF\xBD");
    EXPECT_TRUE(s.events.exit_is_last(s.id));
}

TEST(TelnetSession, NawsOnlyAfterTheServerAsks) {
    ScriptedServer server;
    Session s;
    ASSERT_TRUE(s.start(config(server.port(), "", std::nullopt)));
    server.accept();
    // Nothing may be sent yet, but the new size has to be remembered: the report after the
    // server's request carries 100x30, not the 80x24 the session started with.
    ASSERT_TRUE(terminal::resize_terminal(s.state, s.id, 100, 30).has_value());
    server.expect_quiet();
    server.send(Bytes{IAC, DO, NAWS});
    Bytes want{IAC, WILL, NAWS};
    // The expected bytes come from build_naws_report itself, so this test checks when a report is
    // sent and with which size, not its layout.
    Bytes report = build_naws_report(100, 30);
    want.insert(want.end(), report.begin(), report.end());
    EXPECT_EQ(as_text(server.receive(want.size())), as_text(want));
    // Width 255 contains a byte equal to IAC, which Telnet requires to be doubled inside a
    // subnegotiation. Reading wide.size() bytes allows for the longer report.
    ASSERT_TRUE(terminal::resize_terminal(s.state, s.id, 255, 40).has_value());
    Bytes wide = build_naws_report(255, 40);
    EXPECT_EQ(as_text(server.receive(wide.size())), as_text(wide));
    server.send(Bytes{IAC, DONT, NAWS});
    EXPECT_EQ(as_text(server.receive(3)), as_text(Bytes{IAC, WONT, NAWS}));
    // After DONT the client must fall silent again, so this resize changes the size without a
    // report.
    ASSERT_TRUE(terminal::resize_terminal(s.state, s.id, 90, 20).has_value());
    server.expect_quiet();
}

// A server that stops reading: a paste waits in the session's own queue instead of holding up
// the session's resize and its next keys; more than the queue holds is refused whole; once
// the server reads, every byte arrives in the order sent.
TEST(TelnetSession, AServerThatDoesNotReadHoldsUpNoneOfTheSessionsRequests) {
    ScriptedServer server(64 * 1024);
    Session s;
    ASSERT_TRUE(s.start(config(server.port(), "", std::nullopt)));
    server.accept();
    // Window reports are switched on first; otherwise the later resize would put nothing on the
    // wire and could not be held up by the paste.
    server.send(Bytes{IAC, DO, NAWS});
    Bytes naws{IAC, WILL, NAWS};
    Bytes first_report = build_naws_report(80, 24);
    naws.insert(naws.end(), first_report.begin(), first_report.end());
    ASSERT_EQ(as_text(server.receive(naws.size())), as_text(naws));

    // Each request on a thread of its own, as delivery runs it; a hang guard, then the stop
    // ends a request still stuck so the test itself ends.
    auto answer = [&](auto request) -> std::optional<std::expected<void, std::string>> {
        // A future from std::async blocks in its destructor until the task ends. The stop after a
        // timeout therefore has to come before the return, or a stuck request would hang the test
        // there. An empty optional means stuck; the inner expected holds the request's own result.
        auto pending = std::async(std::launch::async, request);
        if (pending.wait_for(60s) == std::future_status::ready) return pending.get();
        (void)terminal::stop_local_terminal(s.state, s.id);
        return std::nullopt;
    };
    // More than the connection's buffers hold, less than the queue's limit.
    const std::string paste(12 * 1024 * 1024, 'p');
    auto pasted = answer([&] { return terminal::write_to_terminal(s.state, s.id, paste); });
    ASSERT_TRUE(pasted) << "the paste waited for the server to read";
    ASSERT_TRUE(pasted->has_value()) << pasted->error();
    auto resized = answer([&] { return terminal::resize_terminal(s.state, s.id, 100, 30); });
    ASSERT_TRUE(resized) << "the resize waited behind the paste";
    ASSERT_TRUE(resized->has_value()) << resized->error();
    auto typed = answer([&] { return terminal::write_to_terminal(s.state, s.id, "\n!"); });
    ASSERT_TRUE(typed) << "the next keys waited behind the paste";
    ASSERT_TRUE(typed->has_value()) << typed->error();
    // These 9 MiB are fewer than the paste that was accepted, so the refusal comes from what is
    // already queued, not from the size of this write alone.
    auto refused = answer(
        [&] { return terminal::write_to_terminal(s.state, s.id, std::string(9 << 20, 'x')); });
    ASSERT_TRUE(refused);
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(refused->error(), "the server is not reading what this session sends");

    // The order is paste, window report, keys; the typed "\n" goes out as CR LF. The refused text
    // must not appear, not even in part.
    std::string want = paste + as_text(build_naws_report(100, 30)) + "\r\n!";
    std::string got = as_text(server.receive(want.size()));
    EXPECT_EQ(got.size(), want.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 12 MiB each.
    EXPECT_TRUE(got == want) << "the bytes arrived changed or out of order";
    server.expect_quiet();
}

TEST(TelnetSession, InputIsEncodedConvertedAndDoubled) {
    ScriptedServer server;
    Session s;
    // The label is given with spaces and in capitals, so it has to be normalised before the
    // encoding is looked up.
    ASSERT_TRUE(s.start(config(server.port(), "", std::nullopt, "  WINDOWS-1252 ")));
    server.accept();
    ASSERT_TRUE(terminal::write_to_terminal(s.state, s.id, "ls\n").has_value());
    EXPECT_EQ(as_text(server.receive(4)), "ls\r\n");
    // C3 BF is "ÿ" in UTF-8 and the single byte FF in windows-1252. FF is also IAC, so it has to
    // be doubled after encoding, not before.
    ASSERT_TRUE(terminal::write_to_terminal(s.state, s.id, "\xc3\xbf\r").has_value());  // "ÿ"
    // This line feed follows a carriage return from the previous write and must add nothing: the
    // wire holds FF FF 0D and then stays quiet. The client has to remember the CR across writes.
    ASSERT_TRUE(terminal::write_to_terminal(s.state, s.id, "\n").has_value());
    EXPECT_EQ(as_text(server.receive(3)), "\xff\xff\r");
    server.expect_quiet();
    // Output is decoded with the same label.
    server.send(std::string("caf\xe9"));
    EXPECT_TRUE(s.events.wait_for_output(s.id, "caf\xc3\xa9"));
}

TEST(TelnetSession, ServerCloseEndsTheSessionOnce) {
    ScriptedServer server;
    Session s;
    ASSERT_TRUE(s.start(config(server.port(), "u", std::nullopt)));
    server.accept();
    EXPECT_TRUE(registered(s.state, s.id));
    // Text and a command share one chunk; the output must be exactly "bye", with the command bytes
    // removed.
    server.send(Bytes{'b', 'y', 'e', IAC, DO, 1});
    // Receiving this refusal before closing proves that the client has handled the chunk.
    EXPECT_EQ(as_text(server.receive(3)), as_text(Bytes{IAC, WONT, 1}));
    server.close();
    ASSERT_TRUE(s.events.wait_for_exit(s.id));
    // The exits are counted only after the reader threads have ended, when a second exit event
    // would already have been recorded.
    EXPECT_TRUE(terminal::wait_for_reader_threads(20s));
    EXPECT_EQ(s.events.output(s.id), "bye");
    EXPECT_EQ(s.events.exits(s.id), 1u);
    EXPECT_TRUE(s.events.exit_is_last(s.id));
    EXPECT_FALSE(registered(s.state, s.id));
    EXPECT_EQ(terminal::write_to_terminal(s.state, s.id, "x").error(),
              "terminal session not found");
}

TEST(TelnetSession, StopShutsTheConnectionDownAndExitsOnce) {
    ScriptedServer server;
    Session s;
    ASSERT_TRUE(s.start(config(server.port(), "u", std::nullopt)));
    server.accept();
    ASSERT_TRUE(terminal::stop_local_terminal(s.state, s.id).has_value());
    // The entry is gone as soon as the stop returns, without waiting for the exit event.
    EXPECT_FALSE(registered(s.state, s.id));
    EXPECT_EQ(as_text(server.receive_all()), "");  // the client closed without sending
    ASSERT_TRUE(s.events.wait_for_exit(s.id));
    EXPECT_TRUE(terminal::wait_for_reader_threads(20s));
    EXPECT_EQ(s.events.exits(s.id), 1u);
    // Stopping an id that is no longer registered still succeeds and must not raise another exit
    // event.
    EXPECT_TRUE(terminal::stop_local_terminal(s.state, s.id).has_value());
    EXPECT_EQ(s.events.exits(s.id), 1u);
}

TEST(TelnetSession, ConnectFailureRegistersNothing) {
    std::uint16_t port = test::free_port();  // nothing listens there any more
    Session s;
    // Called directly instead of through s.start(), because the test needs the error text. s.id
    // stays empty, so the destructor has nothing to stop.
    auto id = start_telnet_terminal(s.app, s.state, config(port, "u", "p"), 80, 24);
    ASSERT_FALSE(id.has_value());
    // 111 is ECONNREFUSED on Linux.
    EXPECT_EQ(id.error(), "Connection refused (os error 111)");
    auto size = s.state.terminal_sessions->with([](auto& map) { return map.size(); });
    EXPECT_EQ(*size, 0u);
    EXPECT_EQ(s.events.count(), 0u);
}

TEST(TelnetSession, PromptListAndEncodingLabel) {
    struct {
        std::string user;
        std::optional<std::string> password;
        std::vector<std::string> answers;
    } lists[] = {
        {" alice ", "pw", {"alice", "pw"}},
        {"", "pw", {"pw"}},
        {"\t \xe3\x80\x80", std::nullopt, {}},
        {"bob", "", {"bob"}},
        {"bob", " ", {"bob", " "}},
    };
    for (const auto& c : lists) {
        auto list = telnet_prompt_list(c.user, c.password);
        std::vector<std::string> answers;
        for (const auto& e : list) answers.push_back(e.answer);
        EXPECT_EQ(answers, c.answers) << c.user;
    }
    auto list = telnet_prompt_list("a", "b");
    ASSERT_EQ(list.size(), 2u);
    // Both login patterns belong to one entry, so answering "Username:" also uses up "login:". The
    // patterns are lower case, yet prompts in capitals match them in the wire test.
    EXPECT_EQ(list[0].patterns, (std::vector<std::string>{"login:", "username:"}));
    EXPECT_EQ(list[1].patterns, (std::vector<std::string>{"password:"}));
    EXPECT_TRUE(list[0].ends_chunk && list[1].ends_chunk);  // a prompt waits at the end

    struct {
        std::optional<std::string> encoding;
        std::string label;
    } labels[] = {{std::nullopt, "utf-8"},
                  {"", "utf-8"},
                  {"  ", "utf-8"},
                  {" UTF-8 ", "utf-8"},
                  {"GBK", "gbk"}};
    for (const auto& c : labels) EXPECT_EQ(telnet_encoding_label(c.encoding), c.label);
}

// An unset variable and an empty one both count as no bus. No connection is tried here.
bool has_secret_service() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus != nullptr && *bus != '\0';
}

TEST(TelnetSession, PasswordFromTheKeychain) {
    if (!has_secret_service())
        GTEST_SKIP() << "no D-Bus session bus: run under tests/fixtures/with-session.sh";
    // The process id keeps test runs at the same time from sharing an entry.
    std::string id = "telnet-test-" + std::to_string(::getpid());
    ASSERT_TRUE(keychain::set_keychain_secret(id, "kpw").has_value());
    // A destructor removes the entry even when a failed ASSERT returns from the test early.
    // cleanup keeps its own copy of the id.
    struct Cleanup {
        std::string id;
        ~Cleanup() { (void)keychain::delete_keychain_secret(id); }
    } cleanup{id};

    // An empty inline password gives way to the keychain entry.
    {
        ScriptedServer server;
        Session s;
        auto c = config(server.port(), "alice", "");
        c.password_ref = id;
        ASSERT_TRUE(s.start(c));
        server.accept();
        server.send("Password: ");
        EXPECT_EQ(as_text(server.receive(5)), "kpw\r\n");
    }
    // A reference that names no entry fails before anything is opened.
    {
        ScriptedServer server;
        Session s;
        auto c = config(server.port(), "alice", std::nullopt);
        c.password_ref = id + "-missing";
        auto started = start_telnet_terminal(s.app, s.state, c, 80, 24);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), "No matching entry found in secure storage");
        // A loopback connect would have reached the backlog before the start returned, so an empty
        // backlog shows that the missing entry was found out first.
        EXPECT_FALSE(server.has_pending_connection());
        EXPECT_EQ(s.events.count(), 0u);
    }
}

// busybox telnetd with a fake login that records what it was given.
class Telnetd {
  public:
    // -F keeps telnetd in the foreground, so the child process held here is the daemon itself. The
    // login script gets the output directory through its environment, and received() reads the
    // files there. The constructor returns after waiting for the port, so a session can connect
    // straight away.
    Telnetd() {
        port_ = test::free_port();
        std::string login = std::string(VORLA_SOURCE_DIR) + "/tests/fixtures/telnet-login.sh";
        process_ = test::ChildProcess(
            {"/usr/bin/env", "TELNET_LOGIN_OUT=" + dir_.path().string(), "/bin/busybox", "telnetd",
             "-F", "-f", "/dev/null", "-p", std::to_string(port_), "-b", "127.0.0.1", "-l", login},
            dir_.path() / "telnetd.log");
        EXPECT_TRUE(test::wait_for_port(port_));
    }
    std::uint16_t port() const { return port_; }
    std::string received(const char* what) const {
        auto p = dir_.path() / what;
        // A file that was not written gives a marker text, so a comparison fails with a readable
        // message instead of a read error.
        return std::filesystem::exists(p) ? test::read_text_file(p) : "<none>";
    }

  private:
    test::TempDir dir_{"vorla-telnetd"};
    std::uint16_t port_ = 0;
    // Declared last and therefore destroyed first, before the directory that holds its log and the
    // login's files.
    test::ChildProcess process_;
};

TEST(TelnetSessionWithTelnetd, LogsInResizesAndStops) {
    Telnetd telnetd;
    Session s;
    ASSERT_TRUE(s.start(config(telnetd.port(), " alice ", "pw1")));
    // The greeting comes after the login, so the recorded user and password are read only once it
    // has appeared.
    ASSERT_TRUE(s.events.wait_for_output(s.id, "Welcome alice")) << s.events.output(s.id);
    EXPECT_EQ(telnetd.received("user"), "alice");
    EXPECT_EQ(telnetd.received("password"), "pw1");
    EXPECT_EQ(s.events.output(s.id).find("pw1"), std::string::npos);  // not echoed

    ASSERT_TRUE(terminal::resize_terminal(s.state, s.id, 100, 30).has_value());
    ASSERT_TRUE(terminal::write_to_terminal(s.state, s.id, "stty size\n").has_value());
    // stty prints rows before columns, so 100 columns by 30 rows shows as "30 100".
    EXPECT_TRUE(s.events.wait_for_output(s.id, "30 100")) << s.events.output(s.id);

    ASSERT_TRUE(terminal::stop_local_terminal(s.state, s.id).has_value());
    ASSERT_TRUE(s.events.wait_for_exit(s.id));
    EXPECT_TRUE(terminal::wait_for_reader_threads(20s));
    EXPECT_EQ(s.events.exits(s.id), 1u);
    EXPECT_TRUE(s.events.exit_is_last(s.id));
}

TEST(TelnetSessionWithTelnetd, ShellExitEndsTheSession) {
    Telnetd telnetd;
    Session s;
    ASSERT_TRUE(s.start(config(telnetd.port(), "bob", "secret")));
    ASSERT_TRUE(s.events.wait_for_output(s.id, "Welcome bob"));
    // The shell computes 6*7, so "done-42" can only come from the command's output; the terminal's
    // echo of the typed line shows the expression instead.
    ASSERT_TRUE(
        terminal::write_to_terminal(s.state, s.id, "echo done-$((6*7)); exit\n").has_value());
    ASSERT_TRUE(s.events.wait_for_exit(s.id));
    EXPECT_TRUE(terminal::wait_for_reader_threads(20s));
    EXPECT_NE(s.events.output(s.id).find("done-42"), std::string::npos) << s.events.output(s.id);
    EXPECT_EQ(s.events.exits(s.id), 1u);
    EXPECT_FALSE(registered(s.state, s.id));
}

}  // namespace
}  // namespace vorla::telnet

namespace vorla::telnet {
namespace {

// Reads the client's bytes up to and including its answer to the quiet probe (DO 200).
Bytes receive_through_probe_answer(ScriptedServer& server) {
    // Bytes are taken one at a time so that nothing after the probe's answer is consumed. The
    // length is tested first because end() - 3 is invalid on a shorter buffer. A close or timeout
    // returns what was read so far.
    const Bytes answer{IAC, WONT, 200};
    Bytes got;
    while (got.size() < 3 || !std::equal(answer.begin(), answer.end(), got.end() - 3)) {
        Bytes b = server.receive(1);
        if (b.empty()) break;
        got.push_back(b[0]);
    }
    return got;
}

// The option commands in `wire`, without subnegotiations; option 200 is the probe's.
std::vector<std::pair<std::uint8_t, std::uint8_t>> option_commands(const Bytes& wire) {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
    // Stops where fewer than three bytes remain, so the verb and option can be read without
    // further checks.
    for (std::size_t i = 0; i + 2 < wire.size(); ++i) {
        if (wire[i] != IAC) continue;
        std::uint8_t verb = wire[i + 1];
        // The inner loop stops on the IAC of IAC SE; the outer increment then moves to SE, which
        // is not IAC and is passed over. Without this skip, a window report's contents could be
        // taken for commands.
        if (verb == SB) {
            while (i + 1 < wire.size() && !(wire[i] == IAC && wire[i + 1] == SE)) ++i;
            continue;
        }
        // The range test works because WILL, WONT, DO and DONT have the consecutive codes 251 to
        // 254.
        if (verb >= WILL && verb <= DONT && wire[i + 2] != 200) out.emplace_back(verb, wire[i + 2]);
        // Together with the loop's own increment this moves past the whole three-byte command.
        i += 2;
    }
    return out;
}

TEST(TelnetSession, NegotiationWithAPeerThatAcknowledgesEveryAcknowledgementSettles) {
    ScriptedServer server;
    Session s;
    ASSERT_TRUE(s.start(config(server.port(), "", std::nullopt)));
    server.accept();
    Bytes requests{IAC, WILL, ECHO,          IAC, WILL, SGA,  IAC, DO, SGA,
                   IAC, DO,   TERMINAL_TYPE, IAC, DO,   NAWS, IAC, DO, LINEMODE,
                   IAC, WONT, BINARY,        IAC, DONT, 5,    IAC, DO, 200};
    server.send(requests);
    // The peer answers each of the client's replies in kind (DO with WILL, WONT with DONT, and
    // so on), each round followed by the probe. Once a round brings nothing but the probe's
    // answer, the two sides agree.
    int rounds = 0;
    for (;; ++rounds) {
        // A client that replies to acknowledgements would keep this exchange going forever; the
        // limit turns that into a failure.
        ASSERT_LT(rounds, 20) << "the client keeps answering acknowledgements";
        Bytes got = receive_through_probe_answer(server);
        ASSERT_GE(got.size(), 3u) << "the client closed";
        auto commands = option_commands(got);
        if (commands.empty()) break;
        Bytes echo;
        for (auto [verb, option] : commands) {
            // Each verb maps to the agreeing one from the other side: if the client sends DO for
            // an option, the peer confirms with WILL for the same option, which should need no
            // further reply.
            std::uint8_t ack = verb == DO ? WILL : verb == WILL ? DO : verb == DONT ? WONT : DONT;
            echo.insert(echo.end(), {IAC, ack, option});
        }
        echo.insert(echo.end(), {IAC, DO, 200});
        server.send(echo);
    }
    // rounds counts the rounds that brought commands. The replies to the first requests may make
    // one; the acknowledgements after them must bring only the probe's answer, so the loop ends
    // with rounds at 1.
    EXPECT_LE(rounds, 1);
}

}  // namespace
}  // namespace vorla::telnet
