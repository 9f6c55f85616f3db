/*
 * Checks the Telnet engine by feeding it bytes from a server and comparing, byte for byte, the
 * data meant for the terminal and the replies meant for the server. One table of protocol cases
 * runs whole, cut in two and byte by byte, since the engine keeps its parse state and option state
 * between calls to feed. Further tests cover window size reports, oversized subnegotiations,
 * environment requests, special characters and the encoding of typed input. The engine shares a
 * window state object with the test, which changes the size there and reads back whether size
 * reports are on.
 */
#include "telnet/engine.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vorla::telnet {
namespace {

using namespace code;

// Takes ints so that protocol constants, character literals and plain numbers can be mixed in one
// list. The cast keeps the low 8 bits, so values should stay within 0 to 255.
Bytes bytes(std::initializer_list<int> list) {
    Bytes out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// A literal passed here ends at its first NUL, since string_view measures it that way; use bytes()
// for data that holds a NUL.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in order without adding or escaping anything, so framing such as IAC SB and IAC
// SE has to be among the parts.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Comparing hex text makes a failed check print readable bytes: 255, 10 becomes "FF 0A ".
std::string hex(const Bytes& b) {
    std::string out;
    // Room for two hex digits, a space and the closing NUL.
    char buf[4];
    for (auto c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

// The reader owns its map, so it stays usable after the caller's map is gone. A name that is not
// in the map gives nullopt, which is different from a name set to an empty string; the LANG cases
// in Requests depend on that difference.
EnvironmentReader fake_environment(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Holds one engine with a window state and an environment of its own, so nothing from the real
// environment or another case gets in. `window` must stay declared before `engine`: members are
// initialised in declaration order, and the engine is built from the pointer.
struct Fixture {
    std::shared_ptr<TelnetWindowState> window;
    TelnetEngine engine;
    explicit Fixture(std::string user = "alice", std::uint16_t cols = 80, std::uint16_t rows = 24,
                     std::map<std::string, std::string> env = {})
        : window(std::make_shared<TelnetWindowState>(cols, rows)),
          engine("xterm-256color", std::move(user), window, fake_environment(std::move(env))) {}
    // Copies the flag out inside the callback, as the fields are reached only through with().
    bool naws() {
        bool on = false;
        window->with([&](TelnetWindowState::Fields& f) { on = f.naws_enabled; });
        return on;
    }
};

// Each size is two bytes, high byte first: 80 is 0, 80 and 24 is 0, 24.
const Bytes kNaws80x24 = bytes({IAC, SB, 31, 0, 80, 0, 24, IAC, SE});
// Subcommand 1 is MODE and 0x04 is its acknowledge bit. The engine sends this mask both when it
// agrees to LINEMODE and when the server proposes a mode, so a proposal of 0x03 is answered with
// 0x04 and not 0x07.
const Bytes kModeReply = bytes({IAC, SB, 34, 1, 0x04, IAC, SE});
// The 0 after option 24 is IS, which marks an answer; the name follows with no terminator but IAC
// SE.
const Bytes kTerminalType =
    cat({bytes({IAC, SB, 24, 0}), text("xterm-256color"), bytes({IAC, SE})});

// `data` is what should reach the terminal and `replies` what should go back to the server. An
// empty one is still compared, so it states that nothing may come out.
struct Case {
    const char* name;
    Bytes input;
    Bytes data;
    Bytes replies;
};

// Cases whose outcome does not depend on the environment or on earlier chunks.
std::vector<Case> protocol_cases() {
    // The SLC rows read groups of function, level and value. The reply sets 0x80 on the level and
    // gives the engine's own value, not the server's: 3, 2, 8 returns 3, 0x82, 0x03. Level 0 for a
    // function the engine supports is answered with the engine's level 1, so 3, 0, 8 returns 3,
    // 0x81, 0x03. Function 20, which it does not know, returns 0x80, 0x00, and function 0 is left
    // out. A level missing at the end counts as 0, so the lone 9 returns 9, 0x81, 0x1A.
    return {
        {"plain text", text("hello"), text("hello"), {}},
        {"IAC IAC is one 255", bytes({'a', IAC, IAC, 'b'}), bytes({'a', 255, 'b'}), {}},
        {"CR NUL is CR", bytes({'a', 13, 0, 'b'}), bytes({'a', 13, 'b'}), {}},
        {"CR LF stays", bytes({13, 10}), bytes({13, 10}), {}},
        {"lone NUL passes", bytes({'a', 0, 'b'}), bytes({'a', 0, 'b'}), {}},
        {"CR then IAC IAC", bytes({13, IAC, IAC}), bytes({13, 255}), {}},
        {"IAC ends a pending CR", bytes({13, IAC, 241, 0}), bytes({13, 0}), {}},
        {"CR NUL NUL keeps the second", bytes({13, 0, 0}), bytes({13, 0}), {}},
        {"NOP and GA vanish", bytes({'x', IAC, 241, IAC, 249, 'y'}), text("xy"), {}},
        {"DM, AYT and stray SE vanish", bytes({IAC, 242, IAC, 246, IAC, SE, 'z'}), text("z"), {}},
        {"WILL ECHO", bytes({IAC, WILL, 1}), {}, bytes({IAC, DO, 1})},
        {"DO ECHO", bytes({IAC, DO, 1}), {}, bytes({IAC, WONT, 1})},
        {"WILL BINARY", bytes({IAC, WILL, 0}), {}, bytes({IAC, DO, 0})},
        {"DO BINARY", bytes({IAC, DO, 0}), {}, bytes({IAC, WILL, 0})},
        {"WILL SGA", bytes({IAC, WILL, 3}), {}, bytes({IAC, DO, 3})},
        {"DO SGA", bytes({IAC, DO, 3}), {}, bytes({IAC, WILL, 3})},
        {"WILL TTYPE", bytes({IAC, WILL, 24}), {}, bytes({IAC, DONT, 24})},
        {"DO TTYPE", bytes({IAC, DO, 24}), {}, bytes({IAC, WILL, 24})},
        {"WILL NAWS", bytes({IAC, WILL, 31}), {}, bytes({IAC, DONT, 31})},
        {"DO NAWS at 80x24",
         bytes({IAC, DO, 31}),
         {},
         bytes({0xFF, 0xFB, 0x1F, 0xFF, 0xFA, 0x1F, 0x00, 0x50, 0x00, 0x18, 0xFF, 0xF0})},
        {"WILL LINEMODE", bytes({IAC, WILL, 34}), {}, bytes({IAC, DO, 34})},
        {"DO LINEMODE", bytes({IAC, DO, 34}), {}, cat({bytes({IAC, WILL, 34}), kModeReply})},
        {"WILL NEW-ENVIRON", bytes({IAC, WILL, 39}), {}, bytes({IAC, DO, 39})},
        {"DO NEW-ENVIRON", bytes({IAC, DO, 39}), {}, bytes({IAC, WILL, 39})},
        {"DO 200", bytes({IAC, DO, 200}), {}, bytes({IAC, WONT, 200})},
        {"WILL 200", bytes({IAC, WILL, 200}), {}, bytes({IAC, DONT, 200})},
        {"DO 255", bytes({IAC, DO, 255}), {}, bytes({IAC, WONT, 255})},
        {"WONT SGA after WILL",
         bytes({IAC, WILL, 3, IAC, WONT, 3}),
         {},
         bytes({IAC, DO, 3, IAC, DONT, 3})},
        {"DONT BINARY after DO",
         bytes({IAC, DO, 0, IAC, DONT, 0}),
         {},
         bytes({IAC, WILL, 0, IAC, WONT, 0})},
        {"WONT ECHO after WILL",
         bytes({IAC, WILL, 1, IAC, WONT, 1}),
         {},
         bytes({IAC, DO, 1, IAC, DONT, 1})},
        // A request for the state the option is already in is an acknowledgement.
        {"WONT SGA while off", bytes({IAC, WONT, 3}), {}, {}},
        {"DONT BINARY while off", bytes({IAC, DONT, 0}), {}, {}},
        {"DONT 200 while off", bytes({IAC, DONT, 200}), {}, {}},
        {"WILL ECHO twice", bytes({IAC, WILL, 1, IAC, WILL, 1}), {}, bytes({IAC, DO, 1})},
        {"DO SGA twice", bytes({IAC, DO, 3, IAC, DO, 3}), {}, bytes({IAC, WILL, 3})},
        {"DO LINEMODE twice",
         bytes({IAC, DO, 34, IAC, DO, 34}),
         {},
         cat({bytes({IAC, WILL, 34}), kModeReply})},
        {"a refused option is refused again",
         bytes({IAC, DO, 200, IAC, DO, 200}),
         {},
         bytes({IAC, WONT, 200, IAC, WONT, 200})},
        {"on, off, on again",
         bytes({IAC, WILL, 3, IAC, WONT, 3, IAC, WILL, 3}),
         {},
         bytes({IAC, DO, 3, IAC, DONT, 3, IAC, DO, 3})},
        {"replies keep command order", bytes({IAC, WILL, 1, 'a', IAC, DO, 3, 'b', IAC, DO, 5}),
         text("ab"), bytes({IAC, DO, 1, IAC, WILL, 3, IAC, WONT, 5})},
        {"TTYPE SEND", bytes({IAC, SB, 24, SEND, IAC, SE}), {}, kTerminalType},
        {"TTYPE IS is not answered", bytes({IAC, SB, 24, IS, 'x', IAC, SE}), {}, {}},
        {"TTYPE empty is not answered", bytes({IAC, SB, 24, IAC, SE}), {}, {}},
        {"SB interrupted by IAC NOP is dropped",
         bytes({IAC, SB, 24, SEND, IAC, 241, 'o', 'k'}),
         text("ok"),
         {}},
        {"IAC IAC inside SB is folded",
         bytes({IAC, SB, 24, SEND, IAC, IAC, IAC, SE}),
         {},
         kTerminalType},
        {"SB NAWS empty gives a report", bytes({IAC, SB, 31, IAC, SE}), {}, kNaws80x24},
        {"SB NAWS with payload is ignored", bytes({IAC, SB, 31, 0, IAC, SE}), {}, {}},
        {"LINEMODE MODE gets ACK alone", bytes({IAC, SB, 34, 1, 0x03, IAC, SE}), {}, kModeReply},
        {"LINEMODE SLC groups",
         bytes({IAC, SB, 34, 3, 3, 2, 8, 3, 0, 8, 20, 3, 1, 0, 0, 0, 4, 3, 9, 9, 1, 0, IAC, SE}),
         {},
         bytes({IAC,  SB,   34, 3,    3,    0x82, 0x03, 3,    0x81, 0x03, 20,
                0x80, 0x00, 4,  0x83, 0x00, 9,    0x81, 0x1A, IAC,  SE})},
        {"LINEMODE SLC short last group",
         bytes({IAC, SB, 34, 3, 10, 2, 9, 9, IAC, SE}),
         {},
         bytes({IAC, SB, 34, 3, 10, 0x82, 0x7F, 9, 0x81, 0x1A, IAC, SE})},
        {"LINEMODE SLC one-byte group of NOSUPPORT",
         bytes({IAC, SB, 34, 3, 13, IAC, SE}),
         {},
         bytes({IAC, SB, 34, 3, 13, 0x80, 0x00, IAC, SE})},
        {"LINEMODE SLC only zeros",
         bytes({IAC, SB, 34, 3, 0, 0, 0, IAC, SE}),
         {},
         bytes({IAC, SB, 34, 3, IAC, SE})},
        {"LINEMODE SLC function 255 goes back doubled",
         bytes({IAC, SB, 34, 3, IAC, IAC, 2, 0, IAC, SE}),
         {},
         bytes({IAC, SB, 34, 3, IAC, IAC, 0x80, 0x00, IAC, SE})},
        {"LINEMODE other subcommand", bytes({IAC, SB, 34, 2, 1, IAC, SE}), {}, {}},
        {"LINEMODE empty", bytes({IAC, SB, 34, IAC, SE}), {}, {}},
        {"unknown SB option", bytes({IAC, SB, 99, SEND, IAC, SE}), {}, {}},
        {"NEW-ENVIRON IS is not answered", bytes({IAC, SB, 39, IS, IAC, SE}), {}, {}},
    };
}

TEST(TelnetEngine, ProtocolTable) {
    for (const auto& c : protocol_cases()) {
        // A new engine for each case, because option state lasts: after one WILL ECHO, a second
        // one would get no reply and the next case would fail.
        Fixture f;
        // Only a NUL directly after a CR is removed. In 13, IAC, 241, 0 the command comes between
        // them, so the NUL stays and the data is 13, 0.
        auto out = f.engine.feed(c.input);
        EXPECT_EQ(hex(out.data), hex(c.data)) << c.name;
        EXPECT_EQ(hex(out.replies), hex(c.replies)) << c.name;
    }
}

// Every case again, cut into two chunks at every point and into single bytes: the state
// carries over, so the joined output is the same.
TEST(TelnetEngine, ChunkBoundariesChangeNothing) {
    for (const auto& c : protocol_cases()) {
        // The loop includes 0 and the full size, so an empty chunk is also fed before and after
        // the whole input. IAC, DO, 31 is cut at 0, 1, 2 and 3.
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            // Each cut needs a fresh engine, or the options agreed in the previous round would
            // silence the replies.
            Fixture f;
            std::span<const std::uint8_t> all(c.input);
            auto a = f.engine.feed(all.first(cut));
            auto b = f.engine.feed(all.subspan(cut));
            EXPECT_EQ(hex(cat({a.data, b.data})), hex(c.data)) << c.name << " cut " << cut;
            EXPECT_EQ(hex(cat({a.replies, b.replies})), hex(c.replies)) << c.name << " cut " << cut;
        }
        Fixture f;
        Bytes data, replies;
        for (auto b : c.input) {
            // The span points at the loop's copy of the byte, which lives only for this round, so
            // the output has to be collected before the next one.
            auto o = f.engine.feed(std::span<const std::uint8_t>(&b, 1));
            data.insert(data.end(), o.data.begin(), o.data.end());
            replies.insert(replies.end(), o.replies.begin(), o.replies.end());
        }
        EXPECT_EQ(hex(data), hex(c.data)) << c.name << " byte by byte";
        EXPECT_EQ(hex(replies), hex(c.replies)) << c.name << " byte by byte";
    }
}

// A trailing IAC might begin a command or be half of a doubled 255, so it yields neither data nor
// a reply until the next byte decides. The DO 31 that completes it then brings WILL and the size
// report in one go.
TEST(TelnetEngine, IacAtTheEndOfOneChunkIsAnsweredWithTheNext) {
    Fixture f;
    auto a = f.engine.feed(bytes({'x', IAC}));
    EXPECT_EQ(hex(a.data), hex(text("x")));
    EXPECT_TRUE(a.replies.empty());
    auto b = f.engine.feed(bytes({DO, 31, 'y'}));
    EXPECT_EQ(hex(b.data), hex(text("y")));
    EXPECT_EQ(hex(b.replies), hex(cat({bytes({IAC, WILL, 31}), kNaws80x24})));
}

// A size byte of 255 would look like IAC on the wire, so it is doubled wherever it falls. 255
// columns are 0x00FF and go out as 0, 255, 255; 0xFF01 goes out as 255, 255, 1. The report
// therefore has 9 bytes at the least and 13 at the most.
TEST(NawsReport, SizesAndDoubling) {
    struct {
        std::uint16_t cols, rows;
        Bytes wire;
    } cases[] = {
        {80, 24, kNaws80x24},
        {255, 24, bytes({IAC, SB, 31, 0, 255, 255, 0, 24, IAC, SE})},
        {100, 30, bytes({IAC, SB, 31, 0, 100, 0, 30, IAC, SE})},
        {0xFFFF, 0x0100, bytes({IAC, SB, 31, 255, 255, 255, 255, 1, 0, IAC, SE})},
        {0xFF01, 0x01FF, bytes({IAC, SB, 31, 255, 255, 1, 1, 255, 255, IAC, SE})},
        {0, 0, bytes({IAC, SB, 31, 0, 0, 0, 0, IAC, SE})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(build_naws_report(c.cols, c.rows)), hex(c.wire)) << c.cols << "x" << c.rows;
}

// Walks a single engine through on, off and on again, so the order of the steps matters: each
// expected reply depends on the state the step before left behind.
TEST(TelnetEngine, NawsFlagFollowsTheServer) {
    Fixture f;
    EXPECT_FALSE(f.naws());
    f.engine.feed(bytes({IAC, DO, 31}));
    EXPECT_TRUE(f.naws());
    // A second DO while on is an acknowledgement: no reply, no report.
    EXPECT_TRUE(f.engine.feed(bytes({IAC, DO, 31})).replies.empty());
    EXPECT_TRUE(f.naws());
    // WONT stops the reports; it needs no reply, since the server never had NAWS on.
    EXPECT_TRUE(f.engine.feed(bytes({IAC, WONT, 31})).replies.empty());
    EXPECT_FALSE(f.naws());
    // A DO after that is answered again in full, with the size of the moment.
    f.window->with([](TelnetWindowState::Fields& w) {
        w.cols = 255;
        w.rows = 30;
    });
    // The reply begins with WILL again, which shows that WONT had also switched off the engine's
    // own side of the option. Otherwise this DO would count as an acknowledgement, as the second
    // one did. The 255 columns appear doubled in the report.
    EXPECT_EQ(hex(f.engine.feed(bytes({IAC, DO, 31})).replies),
              hex(bytes({IAC, WILL, 31, IAC, SB, 31, 0, 255, 255, 0, 30, IAC, SE})));
    EXPECT_TRUE(f.naws());
    // DONT changes the state here and is answered with WONT; the repeat below finds the option
    // already off and stays silent.
    EXPECT_EQ(hex(f.engine.feed(bytes({IAC, DONT, 31})).replies), hex(bytes({IAC, WONT, 31})));
    EXPECT_FALSE(f.naws());
    EXPECT_TRUE(f.engine.feed(bytes({IAC, DONT, 31})).replies.empty());
}

// An exception thrown inside with() reaches the caller and leaves the window state unusable from
// then on. Reading the size then falls back to 80x24, and negotiation goes on instead of failing.
TEST(TelnetEngine, UnusableWindowLockReadsAs80x24AndStillReplies) {
    // 120x40 differs from the fallback, so an 80x24 result cannot be the stored size.
    Fixture f("alice", 120, 40);
    EXPECT_THROW(f.window->with([](TelnetWindowState::Fields&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(window_size(*f.window), (std::pair<std::uint16_t, std::uint16_t>{80, 24}));
    auto out = f.engine.feed(bytes({IAC, DO, 31}));
    EXPECT_EQ(hex(out.replies), hex(cat({bytes({IAC, WILL, 31}), kNaws80x24})));
}

// The limit counts the bytes after the option number, with SEND as the first of them. Only that
// first byte decides the answer to a terminal type request, so the filler behind it does no harm.
TEST(TelnetEngine, OversizedSubnegotiationIsDroppedAndDataResumes) {
    // A payload of exactly the limit is still answered.
    {
        Fixture f;
        Bytes in = bytes({IAC, SB, 24, SEND});
        // SEND plus kMaxSubnegotiation - 1 fillers fill the payload exactly to the limit.
        in.insert(in.end(), kMaxSubnegotiation - 1, 'x');
        in.insert(in.end(), {IAC, SE, 'o', 'k'});
        auto out = f.engine.feed(in);
        EXPECT_EQ(hex(out.replies), hex(kTerminalType));
        EXPECT_EQ(hex(out.data), hex(text("ok")));
    }
    // One byte more and it is dropped; the engine is back in data state right away.
    {
        Fixture f;
        Bytes in = bytes({IAC, SB, 24, SEND});
        // With SEND this is one byte over. The last filler triggers the drop and does not turn up
        // as data, and no IAC SE is needed before "hi" is read as text.
        in.insert(in.end(), kMaxSubnegotiation, 'x');
        auto out = f.engine.feed(in);
        EXPECT_TRUE(out.replies.empty());
        EXPECT_TRUE(out.data.empty());
        out = f.engine.feed(bytes({'h', 'i', IAC, DO, 1}));
        EXPECT_EQ(hex(out.data), hex(text("hi")));
        EXPECT_EQ(hex(out.replies), hex(bytes({IAC, WONT, 1})));
    }
    // The same when the overflow comes as IAC IAC.
    {
        Fixture f;
        Bytes in = bytes({IAC, SB, 24, SEND});
        in.insert(in.end(), kMaxSubnegotiation - 1, 'x');
        // The payload is already full, and the doubled IAC stands for one more byte, which
        // overflows it. The 'a' is then plain data, and the IAC SE after it is a stray command
        // that vanishes.
        in.insert(in.end(), {IAC, IAC, 'a', IAC, SE});
        auto out = f.engine.feed(in);
        EXPECT_TRUE(out.replies.empty());
        EXPECT_EQ(hex(out.data), hex(text("a")));
    }
}

// The values every full NEW-ENVIRON answer starts with, for user "alice" at 80x24.
Bytes environ_entry(std::uint8_t type, std::string_view name, std::string_view value) {
    // Built with the engine's own encoder, so Requests checks which entries are sent and in what
    // order. EntryEscaping checks the byte form against literal bytes.
    Bytes b;
    append_environ_variable(b, type, name, value);
    return b;
}

// Wraps the entries in IAC SB 39 IS and IAC SE. They must already be escaped, as nothing is added
// here; one element may hold several entries, as defaults_head does.
Bytes environ_reply(std::initializer_list<Bytes> entries) {
    Bytes out = bytes({IAC, SB, 39, IS});
    for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
    out.insert(out.end(), {IAC, SE});
    return out;
}

// A request that names no variable gets the full list. A request that names some gets those that
// match in type and name, in the engine's order and not the server's. If none match, the answer is
// TERM alone, never an empty list.
TEST(NewEnviron, Requests) {
    const Bytes term = environ_entry(VAR, "TERM", "xterm-256color");
    // These come first in a full answer when the environment is bare. USER and LOGNAME follow as
    // USERVAR if the user name is not empty; LC_ALL, HOME, SHELL and a LOGNAME of type VAR follow
    // only if the environment has them.
    const Bytes defaults_head = cat({
        term,
        environ_entry(VAR, "LANG", "en_US.UTF-8"),
        environ_entry(VAR, "COLUMNS", "80"),
        environ_entry(VAR, "LINES", "24"),
        environ_entry(VAR, "COLORTERM", "truecolor"),
        environ_entry(VAR, "TERM_PROGRAM", "Vorla"),
        environ_entry(VAR, "TERM_PROGRAM_VERSION", "0.1.0"),
        environ_entry(VAR, "VORLA", "1"),
    });
    // LOGNAME is "alog" here while the user is "alice", so the USERVAR and VAR entries of that
    // name can be told apart.
    const std::map<std::string, std::string> full_env = {
        {"LANG", "de_DE.UTF-8"},       {"COLORTERM", "24bit"}, {"TERM_PROGRAM", "x"},
        {"TERM_PROGRAM_VERSION", "9"}, {"LC_ALL", "C"},        {"HOME", "/home/a"},
        {"SHELL", "/bin/sh"},          {"LOGNAME", "alog"}};
    // Two rows differ in a small way. SEND, VAR, USERVAR opens two names without any characters;
    // that still counts as naming something, so the answer is TERM. SEND, 'x', 'y' never opens a
    // name, so the full list is sent. For values, a blank COLORTERM or an invalid LANG gives the
    // default and a blank HOME is left out, but a LANG set to an empty string removes the LANG
    // entry.
    struct {
        const char* name;
        std::string user;
        std::map<std::string, std::string> env;
        Bytes request;  // bytes after IAC SB 39
        Bytes reply;
    } cases[] = {
        {"SEND alone, bare environment",
         "alice",
         {},
         bytes({SEND}),
         environ_reply({defaults_head, environ_entry(USERVAR, "USER", "alice"),
                        environ_entry(USERVAR, "LOGNAME", "alice")})},
        {"INFO alone behaves as SEND",
         "alice",
         {},
         bytes({INFO}),
         environ_reply({defaults_head, environ_entry(USERVAR, "USER", "alice"),
                        environ_entry(USERVAR, "LOGNAME", "alice")})},
        {"empty user name is skipped", "", {}, bytes({SEND}), environ_reply({defaults_head})},
        {"user name is sent untrimmed",
         " alice ",
         {},
         bytes({SEND, USERVAR, 'U', 'S', 'E', 'R'}),
         environ_reply({environ_entry(USERVAR, "USER", " alice ")})},
        {"every variable from the environment", "alice", full_env, bytes({SEND}),
         environ_reply(
             {term, environ_entry(VAR, "LANG", "de_DE.UTF-8"), environ_entry(VAR, "COLUMNS", "80"),
              environ_entry(VAR, "LINES", "24"), environ_entry(VAR, "COLORTERM", "24bit"),
              environ_entry(VAR, "TERM_PROGRAM", "x"),
              environ_entry(VAR, "TERM_PROGRAM_VERSION", "9"), environ_entry(VAR, "VORLA", "1"),
              environ_entry(USERVAR, "USER", "alice"), environ_entry(USERVAR, "LOGNAME", "alice"),
              environ_entry(VAR, "LC_ALL", "C"), environ_entry(VAR, "HOME", "/home/a"),
              environ_entry(VAR, "SHELL", "/bin/sh"), environ_entry(VAR, "LOGNAME", "alog")})},
        {"blank or invalid values fall back",
         "",
         {{"LANG", "\xff"}, {"COLORTERM", " \t"}, {"HOME", "  "}, {"SHELL", "\xc3"}},
         bytes({SEND}),
         environ_reply({defaults_head})},
        {"empty LANG is skipped",
         "",
         {{"LANG", ""}},
         bytes({SEND, VAR, 'L', 'A', 'N', 'G'}),
         environ_reply({term})},
        {"one name",
         "alice",
         {},
         bytes({SEND, VAR, 'C', 'O', 'L', 'U', 'M', 'N', 'S'}),
         environ_reply({environ_entry(VAR, "COLUMNS", "80")})},
        {"names come in table order",
         "alice",
         {},
         bytes({SEND, VAR, 'L', 'I', 'N', 'E', 'S', VAR, 'C', 'O', 'L', 'U', 'M', 'N', 'S'}),
         environ_reply({environ_entry(VAR, "COLUMNS", "80"), environ_entry(VAR, "LINES", "24")})},
        {"VALUE closes a name",
         "alice",
         {},
         bytes({SEND, VAR, 'V', 'O', 'R', 'L', 'A', VALUE, 'z', 'z'}),
         environ_reply({environ_entry(VAR, "VORLA", "1")})},
        {"ESC takes the next byte into the name",
         "alice",
         {},
         bytes({SEND, VAR, 'V', ESC, 'O', 'R', 'L', 'A'}),
         environ_reply({environ_entry(VAR, "VORLA", "1")})},
        {"unknown name gives TERM",
         "alice",
         {},
         bytes({SEND, VAR, 'F', 'O', 'O'}),
         environ_reply({term})},
        {"USERVAR USER with empty user gives TERM",
         "",
         {},
         bytes({SEND, USERVAR, 'U', 'S', 'E', 'R'}),
         environ_reply({term})},
        {"the type must match",
         "alice",
         {},
         bytes({SEND, VAR, 'U', 'S', 'E', 'R'}),
         environ_reply({term})},
        {"a type with no name matches nothing",
         "alice",
         {},
         bytes({SEND, VAR, USERVAR}),
         environ_reply({term})},
        {"LOGNAME by type", "alice", full_env,
         bytes({SEND, VAR, 'L', 'O', 'G', 'N', 'A', 'M', 'E'}),
         environ_reply({environ_entry(VAR, "LOGNAME", "alog")})},
        {"bytes outside a name only",
         "alice",
         {},
         bytes({SEND, 'x', 'y'}),
         environ_reply({defaults_head, environ_entry(USERVAR, "USER", "alice"),
                        environ_entry(USERVAR, "LOGNAME", "alice")})},
    };
    for (const auto& c : cases) {
        Fixture f(c.user, 80, 24, c.env);
        // The request goes in as written, so a row that needs a 255 in a name would have to double
        // it itself.
        Bytes in = cat({bytes({IAC, SB, 39}), c.request, bytes({IAC, SE})});
        auto out = f.engine.feed(in);
        EXPECT_EQ(hex(out.replies), hex(c.reply)) << c.name;
        EXPECT_TRUE(out.data.empty()) << c.name;
    }
}

// The bytes 0 to 3 have a meaning inside an entry (VAR, VALUE, ESC, USERVAR), so in a name or
// value each gets an ESC before it, while 4 goes through unchanged. A 255 is doubled instead, as
// it would read as IAC. An empty value still writes the VALUE byte. The strings holding a NUL give
// their length, since they would otherwise end at it.
TEST(NewEnviron, EntryEscaping) {
    struct {
        std::string name, value;
        Bytes wire;
    } cases[] = {
        {"A", "b", bytes({VAR, 'A', VALUE, 'b'})},
        {"A", "", bytes({VAR, 'A', VALUE})},
        {std::string("X\x01", 2), std::string("\x00\x02\x03\xff", 4),
         bytes({VAR, 'X', ESC, 1, VALUE, ESC, 0, ESC, 2, ESC, 3, 255, 255})},
        {"U", "a\x04", bytes({VAR, 'U', VALUE, 'a', 4})},
    };
    for (const auto& c : cases) {
        Bytes b;
        append_environ_variable(b, VAR, c.name, c.value);
        EXPECT_EQ(hex(b), hex(c.wire)) << c.name;
    }
}

// The size is changed after the engine was built, so a copy taken at construction would still
// report 80 and 24. The second VAR also ends the name COLUMNS.
TEST(NewEnviron, SizeIsReadAtTheMomentOfTheRequest) {
    Fixture f;
    f.window->with([](TelnetWindowState::Fields& w) {
        w.cols = 132;
        w.rows = 50;
    });
    auto out = f.engine.feed(cat({bytes({IAC, SB, 39, SEND, VAR}), text("COLUMNS"), bytes({VAR}),
                                  text("LINES"), bytes({IAC, SE})}));
    EXPECT_EQ(hex(out.replies), hex(environ_reply({environ_entry(VAR, "COLUMNS", "132"),
                                                   environ_entry(VAR, "LINES", "50")})));
}

// An SLC request without any group gets the engine's own table as function, level and value:
// functions 1 to 16, once each, with 3 first and 1, 2 and 6 last. The levels lack the 0x80 flag,
// since this is not an answer to a proposed setting. A request with only a zero group gets an
// empty list instead.
TEST(LinemodeSlc, BareRequestListsTheWholeTable) {
    Fixture f;
    auto out = f.engine.feed(bytes({IAC, SB, 34, 3, IAC, SE}));
    EXPECT_EQ(hex(out.replies),
              hex(bytes({IAC,  SB, 34, 3,    3,  1, 0x03, 4,   0, 0x00, 5,  0, 0x00, 7,  1,
                         0x1C, 8,  1,  0x04, 9,  1, 0x1A, 10,  1, 0x7F, 11, 1, 0x15, 12, 1,
                         0x17, 13, 0,  0x00, 14, 1, 0x16, 15,  1, 0x11, 16, 1, 0x13, 1,  0,
                         0x00, 2,  0,  0x00, 6,  0, 0x00, IAC, SE})));
}

// A lone LF becomes CR LF, but an LF right after a CR from the input is dropped. The CR that the
// encoder writes itself does not count, so two LFs give two full line ends. Other bytes end the CR
// state: in CR, 255, LF the LF is expanded again.
TEST(WireEncoding, LineEndsAndIac) {
    struct {
        const char* name;
        std::vector<std::string> writes;
        std::string wire;
    } cases[] = {
        {"LF becomes CR LF", {"a\nb"}, "a\r\nb"},
        {"ls", {"ls\n"}, "ls\r\n"},
        {"CR LF becomes CR", {"\r\n"}, "\r"},
        {"lone CR", {"\r"}, "\r"},
        {"CR then LF in the next write", {"\r", "\n"}, "\r"},
        {"two LFs", {"\n\n"}, "\r\n\r\n"},
        {"CR CR LF", {"\r\r\n"}, "\r\r"},
        {"255 doubled", {"\xff"}, "\xff\xff"},
        {"CR 255 LF", {"\r\xff\n"}, "\r\xff\xff\r\n"},
        {"NUL passes", {std::string("\0", 1)}, std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        // encode_for_wire reads and updates this flag, so it has to live across the writes of one
        // case and start anew for the next. With "\r" and "\n" in separate writes, the first call
        // sets it and the second drops the LF; a reset between them would give "\r\r\n".
        bool last_was_cr = false;
        std::string wire;
        for (const auto& w : c.writes) {
            Bytes in(w.begin(), w.end());
            Bytes out = encode_for_wire(in, last_was_cr);
            wire.append(out.begin(), out.end());
        }
        EXPECT_EQ(wire, c.wire) << c.name;
    }
}

}  // namespace
}  // namespace vorla::telnet
