#include "keychain/index.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "support.hpp"

namespace vorla::keychain {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

struct BadIndexCase {
    std::string text;
    std::string message;
    // Names the case by its message in test listings instead of raw bytes.
    friend void PrintTo(const BadIndexCase& c, std::ostream* os) { *os << c.message; }
};

class BadIndex : public ::testing::TestWithParam<BadIndexCase> {};

TEST_P(BadIndex, IsRefusedWithItsPlace) {
    auto r = parse_keychain_index(GetParam().text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), GetParam().message);
}

const std::string kEntry =
    R"({"id":"a","label":"A","kind":"password","createdAt":1,"updatedAt":2})";

INSTANTIATE_TEST_SUITE_P(
    Messages, BadIndex,
    ::testing::Values(
        BadIndexCase{"", "EOF while parsing a value at line 1 column 0"},
        BadIndexCase{"{\"version\":1,\"entries\":[]} x", "trailing characters at line 1 column 28"},
        BadIndexCase{"\xEF\xBB\xBF{\"version\":1,\"entries\":[]}",
                     "expected value at line 1 column 1"},
        BadIndexCase{R"({"entries":[]})", "missing field `version` at line 1 column 14"},
        BadIndexCase{R"({"version":1})", "missing field `entries` at line 1 column 13"},
        BadIndexCase{R"({"version":1,"entries":[],"version":1})",
                     "duplicate field `version` at line 1 column 35"},
        BadIndexCase{"[1]",
                     "invalid length 1, expected struct KeychainIndex with 2 elements at line 1 "
                     "column 3"},
        BadIndexCase{"[1,[],3]", "trailing characters at line 1 column 7"},
        BadIndexCase{"5",
                     "invalid type: integer `5`, expected struct KeychainIndex at line 1 column 1"},
        BadIndexCase{R"({"version":-1,"entries":[]})",
                     "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        BadIndexCase{R"({"version":4294967296,"entries":[]})",
                     "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        BadIndexCase{R"({"version":1,"entries":{}})",
                     "invalid type: map, expected a sequence at line 1 column 24"},
        BadIndexCase{R"({"version":1,"entries":[{"id":"a"}]})",
                     "missing field `label` at line 1 column 34"},
        BadIndexCase{R"({"version":1,"entries":[{"id":1}]})",
                     "invalid type: integer `1`, expected a string at line 1 column 31"},
        BadIndexCase{R"({"version":1,"entries":[{"id":"a","id":"b"}]})",
                     "duplicate field `id` at line 1 column 38"},
        BadIndexCase{R"({"version":1,"entries":[["a","A","k",null,null,1]]})",
                     "invalid length 6, expected struct KeychainEntryMeta with 8 elements at "
                     "line 1 column 49"},
        BadIndexCase{
            R"({"version":1,"entries":[{"id":"a","label":"A","kind":"k","createdAt":null,"updatedAt":2}]})",
            "invalid type: null, expected u64 at line 1 column 73"},
        BadIndexCase{
            R"({"version":1,"entries":[{"id":"a","label":null,"kind":"k","createdAt":1,"updatedAt":2}]})",
            "invalid type: null, expected a string at line 1 column 46"},
        BadIndexCase{std::string(129, '[') + std::string(129, ']'),
                     "recursion limit exceeded at line 1 column 129"}));

TEST(KeychainIndexText, ReadsObjectAndArrayFormsAlike) {
    const std::string object = R"({"version":7,"extra":true,"entries":[)" + kEntry + "]}";
    const std::string array = R"([7,[["a","A","password",null,null,1,2,null]]])";
    for (const auto& text : {object, array}) {
        SCOPED_TRACE(text);
        auto r = parse_keychain_index(text);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->version, 7u);
        ASSERT_EQ(r->entries.size(), 1u);
        const auto& e = r->entries[0];
        EXPECT_EQ(e.id, "a");
        EXPECT_EQ(e.label, "A");
        EXPECT_EQ(e.kind, "password");
        EXPECT_FALSE(e.connection_id.has_value());
        EXPECT_FALSE(e.public_key.has_value());
        EXPECT_EQ(e.created_at, 1u);
        EXPECT_EQ(e.updated_at, 2u);
        EXPECT_FALSE(e.last_used_at.has_value());
    }
}

TEST(KeychainIndexText, WritesTwoSpaceTextWithTheNullRules) {
    KeychainIndex index;
    index.entries.push_back({.id = "k1",
                             .label = "Schlüssel",
                             .kind = "privateKey",
                             .connection_id = std::nullopt,
                             .public_key = std::nullopt,
                             .created_at = 10,
                             .updated_at = 20,
                             .last_used_at = std::nullopt});
    index.entries.push_back({.id = "k2",
                             .label = "B",
                             .kind = "password",
                             .connection_id = "c1",
                             .public_key = "ssh-ed25519 AAAA",
                             .created_at = 1,
                             .updated_at = 2,
                             .last_used_at = 3});
    EXPECT_EQ(render_keychain_index(index),
              "{\n"
              "  \"version\": 1,\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"id\": \"k1\",\n"
              "      \"label\": \"Schlüssel\",\n"
              "      \"kind\": \"privateKey\",\n"
              "      \"connectionId\": null,\n"
              "      \"createdAt\": 10,\n"
              "      \"updatedAt\": 20,\n"
              "      \"lastUsedAt\": null\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"k2\",\n"
              "      \"label\": \"B\",\n"
              "      \"kind\": \"password\",\n"
              "      \"connectionId\": \"c1\",\n"
              "      \"publicKey\": \"ssh-ed25519 AAAA\",\n"
              "      \"createdAt\": 1,\n"
              "      \"updatedAt\": 2,\n"
              "      \"lastUsedAt\": 3\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(render_keychain_index(KeychainIndex{}), "{\n  \"version\": 1,\n  \"entries\": []\n}");
    auto back = parse_keychain_index(render_keychain_index(index));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->entries[1].public_key, "ssh-ed25519 AAAA");
    EXPECT_EQ(back->entries[1].last_used_at, 3u);
}

TEST(KeychainIndexFile, MissingFileLoadsEmptyAndIsNotCreated) {
    TempDir dir;
    TestApp app(dir.path());
    auto r = load_keychain_index(app);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->version, 1u);
    EXPECT_TRUE(r->entries.empty());
    EXPECT_FALSE(std::filesystem::exists(app.index_path()));
}

// An older index is raised to this version; a newer one keeps its number and the members
// this version does not know.
TEST(KeychainIndexFile, NewerIndexKeepsWhatItWrote) {
    TempDir dir;
    TestApp app(dir.path());
    struct Case {
        const char* text;
        std::uint32_t version;
        std::vector<std::string> kept;
    } cases[] = {
        {R"({"version":0,"entries":[{"id":"a","label":"A","kind":"k","createdAt":1,"updatedAt":2}]})",
         1,
         {}},
        {R"({"version":7,"other":[1],"entries":[{"id":"a","label":"A","kind":"k",)"
         R"("createdAt":1,"updatedAt":2,"note":"x"}]})",
         7,
         {"\"lastUsedAt\": null,\n      \"note\": \"x\"\n", "\"other\": [\n    1\n  ]\n}"}},
    };
    for (const auto& c : cases) {
        write_file(app.index_path(), c.text);
        auto r = load_keychain_index(app);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->version, c.version) << c.text;
        r->entries[0].label = "changed";
        ASSERT_TRUE(save_keychain_index(app, *r).has_value());
        const std::string text = read_file(app.index_path());
        EXPECT_EQ(text, render_keychain_index(*r));
        EXPECT_NE(text.find("\"version\": " + std::to_string(c.version) + ","), std::string::npos);
        EXPECT_NE(text.find("\"label\": \"changed\""), std::string::npos);
        for (const auto& k : c.kept) EXPECT_NE(text.find(k), std::string::npos) << text;
        EXPECT_FALSE(
            std::filesystem::exists(app.index_path().parent_path() / "keychain-index.tmp"));
    }
}

TEST(KeychainIndexFile, DamagedOrNonUtf8FileFailsWithTheReadersText) {
    TempDir dir;
    TestApp app(dir.path());
    write_file(app.index_path(), "{\"version\":1,\"entries\":[\"\xff\"]}");
    EXPECT_EQ(load_keychain_index(app).error(), "stream did not contain valid UTF-8");
    write_file(app.index_path(), "{\n  \"version\": 1\n}");
    EXPECT_EQ(load_keychain_index(app).error(), "missing field `entries` at line 3 column 1");
}

}  // namespace
}  // namespace vorla::keychain
