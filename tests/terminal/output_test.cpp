/*
 * Covers both directions of a terminal session's text: output bytes decoded to UTF-8 and sent as
 * events, typed input encoded for the session, stored answers written when a prompt appears, and
 * the environment given to the program. Decoding is tested once for chunks taken alone and once
 * with a decoder that carries state from read to read. The prompt tests feed chunks to a shared
 * list whose entries are used up, and compare all that was written so far after each step, so the
 * order of the steps matters.
 */
#include "terminal/output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_encoding.hpp"
#include "support.hpp"
#include "terminal/command.hpp"

namespace vorla::terminal {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct DecodeCase {
    const char* what;
    const char* label;
    std::string chunk;
    std::string text;
};

// No state is kept between calls here, so a character cut in two gives U+FFFD on both sides: E2 82
// at the end of one chunk becomes one, and the AC opening the next becomes another. A byte order
// mark likewise picks the encoding for its own chunk only and is removed from the text.
TEST(TerminalOutputDecoding, EachChunkOnItsOwnWithByteOrderMarks) {
    const std::string euro_gbk = "\x80";
    const DecodeCase cases[] = {
        {"character cut: end of the first chunk", "utf-8", "ab\xE2\x82", "ab\xEF\xBF\xBD"},
        {"character cut: start of the next chunk", "utf-8",
         "\xAC"
         "cd",
         "\xEF\xBF\xBD"
         "cd"},
        {"gbk output", "gbk", "\xC4\xE3\xBA\xC3", "你好"},
        {"label in capitals with spaces", "  GBK ", "\xC4\xE3", "你"},
        {"label naming nothing is UTF-8", "no-such-encoding", "\xE4\xBD\xA0", "你"},
        {"UTF-16LE mark overrides gbk", "gbk",
         std::string("\xFF\xFE"
                     "A\0",
                     4),
         "A"},
        {"the next chunk without a mark is gbk again", "gbk", "\xC4\xE3", "你"},
        {"UTF-16BE mark", "utf-8", std::string("\xFE\xFF\0B", 4), "B"},
        {"UTF-8 mark over windows-1252", "windows-1252", "\xEF\xBB\xBF\xE2\x82\xAC", "€"},
        {"a lone UTF-8 mark gives empty text", "utf-8", "\xEF\xBB\xBF", ""},
        {"a mark not at the start is kept", "utf-8", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
        {"two bytes of a UTF-8 mark are no mark", "windows-1252", "\xEF\xBB", "ï»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode_terminal_output(bytes_of(c.chunk), c.label), c.text);
    }
}

// An empty chunk sends no event, while a chunk holding just a byte order mark sends one with empty
// data. With "hi" and the exit that makes three events.
TEST(TerminalOutputDecoding, EmitsOutputEventsAndSkipsEmptyChunks) {
    auto log = std::make_shared<testing::EventLog>();
    auto app = testing::recording_app(log);
    OutputDecoder decoder("utf-8");
    decode_and_emit_output(*app, "term-1", bytes_of(""), decoder);
    decode_and_emit_output(*app, "term-1", bytes_of("\xEF\xBB\xBF"), decoder);
    decode_and_emit_output(*app, "term-1", bytes_of("hi"), decoder);
    emit_output_rest(*app, "term-1", decoder);  // nothing is left: no event
    emit_terminal_exit(*app, "term-1");
    auto events = log->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(json::compact(events[0].payload), R"({"sessionId":"term-1","data":""})");
    EXPECT_EQ(json::compact(events[1].payload), R"({"sessionId":"term-1","data":"hi"})");
    EXPECT_EQ(events[2].name, "terminal-exit");
    EXPECT_EQ(json::compact(events[2].payload), R"({"sessionId":"term-1"})");
}

TEST(TerminalOutputDecoding, ACharacterCutByAReadIsCompletedByTheNext) {
    struct Case {
        const char* what;
        const char* label;
        std::vector<std::string> chunks;
        std::vector<std::string> texts;  // one per chunk, then what the end gives
    };
    // In the gbk case C4 is held and gives nothing, E3 completes 你 while BA is held in turn, and
    // C3 completes 好. In the iso-2022-jp case the first read only switches to two-byte characters;
    // that mode must survive for the next two bytes to be read as あ, before the second escape
    // returns to ASCII for k.
    const Case cases[] = {
        {"three bytes cut after one",
         "utf-8",
         {"a\xE4",
          "\xBD\xA0"
          "b"},
         {"a", "你b", ""}},
        {"four bytes cut twice", "utf-8", {"\xF0\x9F", "\x98", "\x80!"}, {"", "", "😀!", ""}},
        {"a cut character the output never completes",
         "utf-8",
         {"ok\xE2\x82"},
         {"ok", "\xEF\xBF\xBD"}},
        {"a broken sequence is not held back", "utf-8", {"\xE2x", "y"}, {"\xEF\xBF\xBDx", "y", ""}},
        {"gbk cut between its two bytes",
         "gbk",
         {"\xC4", "\xE3\xBA", "\xC3"},
         {"", "你", "好", ""}},
        {"shift_jis cut", "shift_jis", {"\x82", "\xA0"}, {"", "あ", ""}},
        {"UTF-16LE cut inside a unit",
         "utf-16le",
         {std::string("A\0\x60", 3), "\x4F"},
         {"A", "你", ""}},
        {"a mark after a cut character is text",
         "utf-8",
         {"\xE4\xBD", "\xA0\xEF\xBB\xBF"},
         {"", "你\xEF\xBB\xBF", ""}},
        {"the session's own mark is dropped, the decoder goes on",
         "utf-8",
         {"\xEF\xBB\xBF\xE4", "\xBD\xA0"},
         {"", "你", ""}},
        {"single-byte encodings have nothing to carry",
         "windows-1252",
         {"\x80", "\xE9"},
         {"€", "é", ""}},
        {"a stateful encoding keeps its mode across reads",
         "iso-2022-jp",
         {"\x1B$B", "$\"\x1B(Bk"},
         {"", "あk", ""}},
        {"the replacement encoding gives one U+FFFD for the whole output",
         "hz-gb-2312",
         {"ab", "cd"},
         {"\xEF\xBF\xBD", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OutputDecoder decoder(c.label);
        std::vector<std::string> texts;
        for (const auto& chunk : c.chunks) texts.push_back(decoder.decode(bytes_of(chunk)));
        // What finish() returns is the extra last entry: empty if nothing was held, or U+FFFD for
        // a character the output never completed.
        texts.push_back(decoder.finish());
        EXPECT_EQ(texts, c.texts);
    }
}

// A character the encoding lacks becomes a decimal character reference: 中 is U+4E2D, which is
// 20013. The labels utf-16le and bogus both give UTF-8 bytes, and a label is matched without
// regard to case or surrounding spaces.
TEST(TerminalInputEncoding, UsesTheSessionLabel) {
    EXPECT_EQ(encode_terminal_input("€中", "windows-1252"), "\x80&#20013;");
    EXPECT_EQ(encode_terminal_input("中", "utf-16le"), "中");
    EXPECT_EQ(encode_terminal_input("中", "bogus"), "中");
    EXPECT_EQ(encode_terminal_input("你", " GBK"), "\xC4\xE3");
}

// Input the prompt answers wrote, in order.
class RecordingWriter final : public TerminalWriter {
  public:
    explicit RecordingWriter(std::shared_ptr<std::vector<std::string>> sink)
        : sink_(std::move(sink)) {}
    // Each call adds one entry, so the expected lists also require an answer and its line feed to
    // arrive in a single write.
    std::expected<void, std::string> write(std::span<const std::uint8_t> b) override {
        sink_->emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
        return {};
    }
    std::expected<void, std::string> flush() override { return {}; }

  private:
    // Shared with the test, which gives the writer away to the session and still has to read what
    // was recorded.
    std::shared_ptr<std::vector<std::string>> sink_;
};

TEST(PromptAnswering, OneAnswerPerChunkInListOrder) {
    auto written = std::make_shared<std::vector<std::string>>();
    auto writer = make_session_writer(std::make_unique<RecordingWriter>(written));
    // Entries are tried in order and the first whose prompt matches is taken out, whatever still
    // waits before it. "PASSWORD: and again password:" therefore takes jump-secret, once, and
    // leaves the login entry for "Username: ". The next password prompt uses up the empty answer
    // without writing, which keeps host-secret for the prompt after it.
    auto list = make_prompt_list({
        {{"login:", "username:"}, "alice"},
        {{"password:"}, "jump-secret"},
        {{"password:"}, ""},
        {{"password:"}, "host-secret"},
    });
    struct Step {
        std::string chunk;
        std::vector<std::string> written_so_far;
    } steps[] = {
        {"Welcome\r\n", {}},
        {"Passw", {}},  // a prompt split across reads is not answered
        {"ord: ", {}},
        {"PASSWORD: and again password:", {"jump-secret\n"}},  // login: stays first in line
        {"Username: ", {"jump-secret\n", "alice\n"}},
        {"Password:", {"jump-secret\n", "alice\n"}},  // the empty answer: removed, nothing sent
        {"password:", {"jump-secret\n", "alice\n", "host-secret\n"}},
        {"password:", {"jump-secret\n", "alice\n", "host-secret\n"}},  // list used up
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.chunk);
        answer_prompt(*writer, *list, bytes_of(s.chunk));
        EXPECT_EQ(*written, s.written_so_far);
    }
}

// The prompt must name both the user and the host, in either of OpenSSH's two forms, and must end
// the chunk apart from trailing blanks. Case is ignored, so Jump.Example matches jump.example.
TEST(PromptAnswering, AStoredPasswordAnswersOnlyItsOwnHostsPromptOnce) {
    struct Step {
        std::string chunk;
        std::vector<std::string> written_so_far;
    };
    struct Case {
        const char* name;
        std::vector<PromptAnswer> entries;
        std::vector<Step> steps;
    } cases[] = {
        {"jump host and target",
         {openssh_password_prompt("jo", "Jump.Example", "jump-secret"),
          openssh_password_prompt("ann", "[10.0.0.2]:2222", "host-secret")},
         {
             {"Enter one-time password:\r\n", {}},               // a banner, not a prompt
             {"Enter one-time password:", {}},                   // not OpenSSH's form
             {"see jo@jump.example's password: below\r\n", {}},  // mentioned, not asked
             {"Welcome\r\njo@jump.example's password: ", {"jump-secret\n"}},
             {"Permission denied, please try again.\r\njo@jump.example's password: ",
              {"jump-secret\n"}},  // the second prompt of the same host is the user's
             {"(ann@[10.0.0.2]:2222) Password: ", {"jump-secret\n", "host-secret\n"}},
             {"ann@[10.0.0.2]:2222's password: ", {"jump-secret\n", "host-secret\n"}},
         }},
        {"the target's prompt before the jump host's",
         {openssh_password_prompt("jo", "10.0.0.1", "jump-secret"),
          openssh_password_prompt("ann", "10.0.0.2", "host-secret")},
         {
             {"ann@10.0.0.1's password: ", {}},  // the target's user on the jump host
             {"ann@10.0.0.2's password:\t", {"host-secret\n"}},
         }},
        {"prompts that read the same keep the list's order",
         {openssh_password_prompt("ann", "10.0.0.1", "jump-secret"),
          openssh_password_prompt("ann", "10.0.0.1", "host-secret")},
         {
             {"ann@10.0.0.1's password: ", {"jump-secret\n"}},
             {"ann@10.0.0.1's password: ", {"jump-secret\n", "host-secret\n"}},
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = std::make_shared<std::vector<std::string>>();
        auto writer = make_session_writer(std::make_unique<RecordingWriter>(written));
        // The entries are moved out of the case, which is why the loop takes it by non-const
        // reference. A new list and writer for each case keep used-up answers from affecting the
        // next.
        auto list = make_prompt_list(std::move(c.entries));
        for (const auto& s : c.steps) {
            SCOPED_TRACE(s.chunk);
            answer_prompt(*writer, *list, bytes_of(s.chunk));
            EXPECT_EQ(*written, s.written_so_far);
        }
    }
}

TEST(PromptAnswering, MatchesAfterFullLowerCasingAndInvalidBytes) {
    std::vector<PromptAnswer> entries = {{{"пароль:"}, "x"}};
    // The caller lower-cases the output before the lookup, and the stored prompt is already in
    // lower case. The lowering has to cover Cyrillic as well as ASCII, and the invalid byte 0xFF
    // in front must not spoil the match. The answer found is removed from the vector.
    auto taken = take_prompt_answer(entries, platform::to_lower_utf8("\xFF ПАРОЛЬ:"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->answer, "x");
    EXPECT_TRUE(entries.empty());
}

TEST(TerminalEnvironment, ReplacesTheUsersValuesAndKeepsTheRest) {
    TerminalCommand command("/bin/sh");
    command.set_env("TERM", "vt100");
    command.set_env("TERM_PROGRAM", "Other");
    command.set_env("KEEP_ME", "1");
    // Applied after the user's values are set, since it has to replace TERM and TERM_PROGRAM.
    // KEEP_ME shows that variables it does not set stay as they were.
    apply_terminal_environment(command);
    const std::pair<const char*, std::string> expected[] = {
        {"TERM", "xterm-256color"},
        {"COLORTERM", "truecolor"},
        {"TERM_PROGRAM", "Vorla"},
        {"FORCE_COLOR", "1"},
        {"CLICOLOR", "1"},
        {"CLICOLOR_FORCE", "1"},
        {"LSCOLORS", "ExGxFxDxCxegedabagacad"},
        {"KEEP_ME", "1"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(command.env(name), value) << name;
    EXPECT_EQ(command.env("LS_COLORS")->size(), 229u);
    // The program itself is the first argument, and setting the environment adds no others.
    EXPECT_EQ(command.arguments, std::vector<std::string>{"/bin/sh"});
}

}  // namespace
}  // namespace vorla::terminal
