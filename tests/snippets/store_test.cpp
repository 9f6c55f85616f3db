/*
 * Checks how the snippet store turns into JSON text and back, and how that text is loaded from and
 * saved to the data folder. The first tests work on strings alone: line endings, parse errors with
 * their positions, and the exact layout written. The fixture tests then go through an app object
 * that supplies the folder, covering a missing file, older and newer versions, a left-over
 * temporary file and unreadable bytes. Failures come back as message texts and are compared word
 * for word.
 */
#include "snippets/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support.hpp"

namespace vorla::snippets {
namespace {

namespace fs = std::filesystem;

// The text is scanned once and the result isn't looked at again: in "\r\r\n" the last two
// characters become "\n", and the "\r\n" this leaves is kept.
TEST(NormalizeLineEndings, OnlyCrLfPairsChange) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\r\nb\rc\n", "a\nb\rc\n"},
        {"\r\r\n", "\r\n"},
        {"\r\n\r\n", "\n\n"},
        {"\n\r", "\n\r"},
        {"x\r", "x\r"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_line_endings(c.in), c.out) << c.in;
}

// Messages must match exactly, position included. For a bad value the column is that of its last
// character: "-1" fills columns 13 and 14 and is reported at 14. A missing member is reported
// where its object closes, as with column 2 for "{}".
TEST(ParseSnippetStore, ReaderMessages) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{\"version\": 2}", "expected value at line 1 column 1"},
        {"{}", "missing field `version` at line 1 column 2"},
        {"{\"version\": 2, \"version\": 2}", "duplicate field `version` at line 1 column 24"},
        {"{\"version\": 2} x", "trailing characters at line 1 column 16"},
        {"{\"version\": -1}", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {"{\"version\": 2, \"snippets\": \"x\"}",
         "invalid type: string \"x\", expected a sequence at line 1 column 30"},
        {"{\"version\": 2, \"snippets\": [{\"id\": \"s\", \"title\": \"t\", \"body\": \"b\", "
         "\"createdAt\": 1, \"updatedAt\": 1}]}",
         "missing field `tags` at line 1 column 98"},
        {"{\"version\": 2, \"snippets\": [{\"id\": \"s\", \"title\": \"t\", \"body\": \"b\", "
         "\"tags\": [\"a\", 3], \"createdAt\": 1, \"updatedAt\": 1}]}",
         "invalid type: integer `3`, expected a string at line 1 column 82"},
        {"{\"version\": 2, \"history\": [{\"id\": \"h\", \"command\": \"c\", \"source\": \"s\", "
         "\"createdAt\": 1.5}]}",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 86"},
    };
    for (const auto& c : cases) {
        auto r = parse_snippet_store(c.text);
        // Stops at the first text that parses after all, because error() may only be read when
        // there is no value.
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

// Only version is needed at the top level. Unknown keys are accepted at the top and inside a
// snippet, and optional members may be absent or null, which both read as no value.
TEST(ParseSnippetStore, OptionalMembersAndUnknownKeys) {
    auto r = parse_snippet_store(
        "{\"version\": 7, \"extra\": [1], \"snippets\": [{\"id\": \"s\", \"title\": \" t \", "
        "\"body\": \"\", \"tags\": [\"b\", \"a\"], \"createdAt\": 1, \"updatedAt\": 2, \"x\": 0}],"
        " \"history\": [{\"id\": \"h\", \"command\": \"c\", \"snippetId\": null, \"source\": \"\","
        " \"createdAt\": 3}]}");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->version, 7u);  // the loader replaces it, the parser keeps it
    ASSERT_EQ(r->snippets.size(), 1u);
    const auto& s = r->snippets[0];
    EXPECT_EQ(s.title, " t ");  // taken as it is
    // Parsing does no clean-up, so the order "b", "a" stays as written.
    EXPECT_EQ(s.tags, (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(s.description.has_value());
    EXPECT_FALSE(s.folder.has_value());
    ASSERT_EQ(r->history.size(), 1u);
    EXPECT_FALSE(r->history[0].snippet_id.has_value());

    // White space around the object is allowed, unlike other text after it, and missing lists read
    // as empty ones.
    auto only_version = parse_snippet_store(" {\"version\": 1}\n");
    ASSERT_TRUE(only_version.has_value());
    EXPECT_TRUE(only_version->snippets.empty());
    EXPECT_TRUE(only_version->history.empty());
}

// Empty lists stay on one line, and there is no newline after the last brace.
TEST(RenderSnippetStore, EmptyStoreText) {
    EXPECT_EQ(render_snippet_store(SnippetStore{}),
              "{\n  \"version\": 2,\n  \"snippets\": [],\n  \"history\": []\n}");
}

// Fixes the whole layout: member order, two-space indents, null for absent values and the escapes
// used.
TEST(RenderSnippetStore, FullLayoutWithEscapesAndNulls) {
    SnippetStore store;
    store.snippets.push_back(Snippet{.id = "snip-1",
                                     .title = "t\"\\",
                                     .description = std::nullopt,
                                     .body = "a\b\f\n\r\t\x01\x7f/ü中",
                                     .tags = {},
                                     .folder = "f",
                                     .created_at = 1,
                                     .updated_at = 18446744073709551615u});
    store.history.push_back(SnippetHistoryEntry{.id = "hist-5",
                                                .command = "ls",
                                                .snippet_id = "snip-1",
                                                .source = "snippets",
                                                .created_at = 5});
    EXPECT_EQ(render_snippet_store(store),
              "{\n"
              "  \"version\": 2,\n"
              "  \"snippets\": [\n"
              "    {\n"
              "      \"id\": \"snip-1\",\n"
              "      \"title\": \"t\\\"\\\\\",\n"
              "      \"description\": null,\n"
              "      \"body\": \"a\\b\\f\\n\\r\\t\\u0001\x7f/ü中\",\n"
              "      \"tags\": [],\n"
              "      \"folder\": \"f\",\n"
              "      \"createdAt\": 1,\n"
              "      \"updatedAt\": 18446744073709551615\n"
              "    }\n"
              "  ],\n"
              "  \"history\": [\n"
              "    {\n"
              "      \"id\": \"hist-5\",\n"
              "      \"command\": \"ls\",\n"
              "      \"snippetId\": \"snip-1\",\n"
              "      \"source\": \"snippets\",\n"
              "      \"createdAt\": 5\n"
              "    }\n"
              "  ]\n"
              "}");
    // What is written reads back the same.
    auto back = parse_snippet_store(render_snippet_store(store));
    ASSERT_TRUE(back.has_value()) << back.error();
    // Compares rendered texts, which covers each written member at once, instead of comparing the
    // records field by field.
    EXPECT_EQ(render_snippet_store(*back), render_snippet_store(store));
}

// Gives each test its own folder and an app that resolves to it. The folder must be declared
// before the app, because members are initialised in that order and the app's initialiser calls
// folder_.dir().
class StoreFile : public ::testing::Test {
  protected:
    void write(const std::string& text) { vorla::test::write_file(file(), text); }
    fs::path dir() const { return folder_.dir(); }
    fs::path file() const { return folder_.file(); }
    testing::DataFolder folder_;
    testing::DataDirApp app{folder_.dir()};
};

// A first start without data counts as success. Loading must not create the folder either, so that
// reading leaves no trace on disk.
TEST_F(StoreFile, MissingFileIsEmptyAndNotCreated) {
    auto s = load_snippet_store(app);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->version, 2u);
    EXPECT_TRUE(s->snippets.empty());
    EXPECT_FALSE(fs::exists(dir()));
}

// An older file is raised to this version; a newer one keeps its number and every member
// this version does not know, through a change and a save.
TEST_F(StoreFile, OlderVersionIsRaisedNewerKeepsWhatItWrote) {
    // Has no description, folder or history, so saving it must also fill in the members this
    // version writes.
    write(
        "{\"version\": 1, \"snippets\": [{\"id\": \"a\", \"title\": \"t\", \"body\": "
        "\"b\", \"tags\": [], \"createdAt\": 1, \"updatedAt\": 1}]}");
    auto old = load_snippet_store(app);
    ASSERT_TRUE(old.has_value()) << old.error();
    // The number is raised while loading, so the save below only writes what it is given.
    EXPECT_EQ(old->version, 2u);
    ASSERT_TRUE(save_snippet_store(app, *old).has_value());
    EXPECT_NE(vorla::test::read_file(file()).find("\"version\": 2,"), std::string::npos);
    EXPECT_NE(vorla::test::read_file(file()).find("\"folder\": null"), std::string::npos);

    // Puts an unknown member at each level: beside the lists, in a snippet and in a history entry.
    // Losing any of them on save would destroy data written by a newer program.
    write(
        "{\"version\": 7, \"junk\": {\"z\": 1, \"a\": [true, null]}, \"snippets\": [{\"id\": "
        "\"a\", \"title\": \"t\", \"body\": \"b\", \"tags\": [], \"createdAt\": 1, "
        "\"updatedAt\": 1, \"more\": \"x\"}], \"history\": [{\"id\": \"h\", \"command\": \"c\", "
        "\"source\": \"s\", \"createdAt\": 3, \"shell\": 2}]}");
    auto s = load_snippet_store(app);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->version, 7u);
    // Changes a known member between load and save, to show that the unknown ones travel with the
    // record and not just with an untouched file.
    s->snippets[0].title = "changed";
    ASSERT_TRUE(save_snippet_store(app, *s).has_value());
    std::string text = vorla::test::read_file(file());
    EXPECT_NE(text.find("\"version\": 7,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"title\": \"changed\""), std::string::npos) << text;
    // In file order, after the members this version writes.
    EXPECT_NE(text.find("\"updatedAt\": 1,\n      \"more\": \"x\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"createdAt\": 3,\n      \"shell\": 2\n"), std::string::npos) << text;
    // "z" stays ahead of "a", so the keys of an unknown object are not sorted, and its values are
    // indented like the rest of the file.
    EXPECT_NE(text.find("\"junk\": {\n    \"z\": 1,\n    \"a\": [\n      true,\n      null\n"),
              std::string::npos)
        << text;
    auto again = load_snippet_store(app);
    ASSERT_TRUE(again.has_value()) << again.error();
    // A second load and render gives the same bytes, so repeated saves neither move nor duplicate
    // the unknown members.
    EXPECT_EQ(render_snippet_store(*again), text);
}

// A save that was cut short can leave its temporary file behind, and this must not block the next
// save or leak into it.
TEST_F(StoreFile, LeftOverTemporaryIsReused) {
    fs::create_directories(dir());
    // The stream object lives only for this statement, so its 4096 bytes are flushed and closed
    // before the save starts. They far exceed the text of an empty store, so writing over them
    // without truncating would leave a tail.
    std::ofstream(dir() / "snippets.tmp") << std::string(4096, 'x');
    ASSERT_TRUE(save_snippet_store(app, SnippetStore{}).has_value());
    EXPECT_FALSE(fs::exists(dir() / "snippets.tmp"));
    // Such a tail would make this load fail with trailing characters.
    auto s = load_snippet_store(app);
    ASSERT_TRUE(s.has_value()) << s.error();
}

// An existing but empty file is an error, unlike a missing one: treating it as an empty store
// would let the next save hide the damage.
TEST_F(StoreFile, UnreadableContentFailsLoad) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{\"version\": 2}", "expected value at line 1 column 1"},
        {"{\"version\": 2, \"a\": \"\xff\"}", "stream did not contain valid UTF-8"},
    };
    // Each round overwrites the same file, so every load sees only its own text.
    for (const auto& c : cases) {
        write(c.text);
        auto s = load_snippet_store(app);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error(), c.message);
    }
}

// With no folder to work in, both load and save must hand back the resolver's own message
// unchanged.
TEST(StorePath, ResolverFailureIsPassedOn) {
    // Overrides just the folder lookup, the one part of the app this test needs to fail.
    class NoDirApp : public state::App {
      public:
        NoDirApp() : App(nullptr) {}
        std::expected<fs::path, std::string> app_data_dir() const override {
            return std::unexpected("no data dir here");
        }
    } app;
    EXPECT_EQ(load_snippet_store(app).error(), "no data dir here");
    EXPECT_EQ(save_snippet_store(app, SnippetStore{}).error(), "no data dir here");
}

}  // namespace
}  // namespace vorla::snippets
