// The keychain commands against a real Secret Service (the private one of with-session.sh).
#include "keychain/commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "keychain/index.hpp"
#include "keychain/keychain.hpp"
#include "support.hpp"

namespace vorla::keychain {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::read_file;
using testing::unique_id;
using testing::write_file;

class KeychainCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        VORLA_REQUIRE_SECRET_SERVICE();
        register_keychain_commands(table_);
    }
    void TearDown() override {
        for (const auto& id : cleanup_) (void)delete_keychain_secret(id);
    }

    lib::CommandResult call(const std::string& name, Json args) {
        const auto* entry = table_.find(name);
        EXPECT_NE(entry, nullptr) << name;
        lib::Args a(name, lib::Payload{std::move(args)});
        lib::CommandContext ctx{app_, state_, a};
        return entry->immediate(ctx);
    }
    lib::CommandResult upsert(Json payload) {
        if (payload.is_object() && payload.contains("id"))
            cleanup_.push_back(std::string(trim_white_space(payload["id"].get<std::string>())));
        return call("keychain_upsert_secret", Json{{"payload", std::move(payload)}});
    }
    Json entries() {
        auto r = call("keychain_list_entries", Json::object());
        EXPECT_TRUE(r.has_value()) << r.error();
        return r ? Json::parse(json::compact(*r)) : Json();
    }
    std::string index_text() const { return read_file(app_shared_->index_path()); }

    testing::TempDir dir_;
    std::shared_ptr<testing::TestApp> app_shared_ = std::make_shared<testing::TestApp>(dir_.path());
    std::shared_ptr<state::App> app_ = app_shared_;
    std::shared_ptr<state::TerminalState> state_ = std::make_shared<state::TerminalState>();
    lib::CommandTable table_;
    std::vector<std::string> cleanup_;
};

TEST_F(KeychainCommands, UpsertTrimsTheIdAndGetStampsLastUse) {
    const std::string id = unique_id("k1");
    ASSERT_TRUE(
        upsert({{"id", "  " + id + " "}, {"label", "L"}, {"kind", "password"}, {"value", "s3cret"}})
            .has_value());
    auto list = entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_TRUE(list[0]["lastUsedAt"].is_null());
    EXPECT_EQ(list[0]["createdAt"], list[0]["updatedAt"]);

    auto secret = call("keychain_get_secret", {{"id", id}});
    ASSERT_TRUE(secret.has_value()) << secret.error();
    EXPECT_EQ(*secret, "s3cret");
    EXPECT_FALSE(entries()[0]["lastUsedAt"].is_null());

    auto padded = call("keychain_get_secret", {{"id", "  " + id + " "}});
    ASSERT_FALSE(padded.has_value());
    EXPECT_EQ(padded.error(), "No matching entry found in secure storage");

    ASSERT_TRUE(call("keychain_delete_entry", {{"id", " " + id + "  "}}).has_value());
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(get_keychain_secret(id).error(), "No matching entry found in secure storage");
}

TEST_F(KeychainCommands, SecondUpsertChangesTheEntryInPlace) {
    const std::string a = unique_id("a"), b = unique_id("b");
    ASSERT_TRUE(upsert({{"id", a},
                        {"label", "A"},
                        {"kind", "password"},
                        {"value", "1"},
                        {"connectionId", "c1"},
                        {"publicKey", "ssh-ed25519 X"}})
                    .has_value());
    ASSERT_TRUE(
        upsert({{"id", b}, {"label", "B"}, {"kind", "password"}, {"value", "2"}}).has_value());
    ASSERT_TRUE(call("keychain_get_secret", {{"id", a}}).has_value());
    Json before = entries()[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // a later updatedAt
    ASSERT_TRUE(
        upsert({{"id", a}, {"label", "A2"}, {"kind", "key"}, {"value", "new"}}).has_value());
    Json list = entries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], a);
    EXPECT_EQ(list[0]["label"], "A2");
    EXPECT_EQ(list[0]["kind"], "key");
    EXPECT_TRUE(list[0]["connectionId"].is_null());
    EXPECT_FALSE(list[0].contains("publicKey"));
    EXPECT_EQ(list[0]["createdAt"], before["createdAt"]);
    EXPECT_EQ(list[0]["lastUsedAt"], before["lastUsedAt"]);
    EXPECT_GT(list[0]["updatedAt"].get<std::uint64_t>(), before["updatedAt"].get<std::uint64_t>());
    EXPECT_EQ(list[1]["id"], b);
    EXPECT_EQ(get_keychain_secret(a).value(), "new");
}

TEST_F(KeychainCommands, RefusalsLeaveStoreAndIndexAlone) {
    const std::string id = unique_id("limit");
    struct Case {
        const char* what;
        Json payload;
        std::string error;
    } cases[] = {
        {"blank id",
         {{"id", " \t"}, {"label", "L"}, {"kind", "k"}, {"value", "v"}},
         "secret id is required"},
        {"empty value",
         {{"id", id}, {"label", "L"}, {"kind", "k"}, {"value", ""}},
         "secret value is required"},
        {"1281 units",
         {{"id", id}, {"label", "L"}, {"kind", "k"}, {"value", std::string(1281, 'x')}},
         "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
        {"641 surrogate pairs",
         {{"id", id},
          {"label", "L"},
          {"kind", "k"},
          {"value",
           [] {
               std::string s;
               for (int i = 0; i < 641; ++i) s += "\xF0\x9F\x94\x91";
               return s;
           }()}},
         "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
        {"514-byte id",
         {{"id", std::string(514, 'i')}, {"label", "L"}, {"kind", "k"}, {"value", "v"}},
         "Attribute 'user' is longer than platform limit of 513 chars"},
        {"no value",
         {{"id", id}, {"label", "L"}, {"kind", "k"}},
         "invalid args `payload` for command `keychain_upsert_secret`: missing field `value`"},
        {"short array", Json::array({id, "L", "k"}),
         "invalid args `payload` for command `keychain_upsert_secret`: invalid length 3, "
         "expected struct KeychainUpsertPayload with 6 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = upsert(c.payload);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(app_shared_->index_path()));
    EXPECT_EQ(get_keychain_secret(id).error(), "No matching entry found in secure storage");

    // The limits themselves pass, and a blank value is a value.
    std::string pairs;
    for (int i = 0; i < 640; ++i) pairs += "\xF0\x9F\x94\x91";
    for (const std::string& value : {std::string(1280, 'x'), pairs, std::string(" ")}) {
        ASSERT_TRUE(
            upsert({{"id", id}, {"label", "L"}, {"kind", "k"}, {"value", value}}).has_value());
        EXPECT_EQ(get_keychain_secret(id).value(), value);
    }
    const std::string at_limit(513, 'j');
    ASSERT_TRUE(upsert(Json::array({at_limit, "L", "k", "v", nullptr, nullptr})).has_value());
    EXPECT_EQ(get_keychain_secret(at_limit).value(), "v");
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(KeychainCommands, DamagedIndexBlocksCommandsButNotSessions) {
    const std::string id = unique_id("damaged");
    ASSERT_TRUE(upsert({{"id", id}, {"label", "L"}, {"kind", "k"}, {"value", "v1"}}).has_value());
    write_file(app_shared_->index_path(), "{\"version\": 1}");
    const std::string damaged = "missing field `entries` at line 1 column 14";

    EXPECT_EQ(call("keychain_list_entries", Json::object()).error(), damaged);
    EXPECT_EQ(call("keychain_get_secret", {{"id", id}}).error(), damaged);
    EXPECT_EQ(get_keychain_secret(id).value(), "v1");
    auto r = resolve_secret(std::nullopt, id);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "v1");

    // Upsert writes the secret, then fails on the index; delete removes it, then fails.
    EXPECT_EQ(upsert({{"id", id}, {"label", "L"}, {"kind", "k"}, {"value", "v2"}}).error(),
              damaged);
    EXPECT_EQ(get_keychain_secret(id).value(), "v2");
    EXPECT_EQ(call("keychain_delete_entry", {{"id", id}}).error(), damaged);
    EXPECT_EQ(get_keychain_secret(id).error(), "No matching entry found in secure storage");
    EXPECT_EQ(index_text(), "{\"version\": 1}");
}

TEST_F(KeychainCommands, HandEditedDuplicatesAndMissingEntries) {
    const std::string id = unique_id("dup"), lone = unique_id("lone");
    ASSERT_TRUE(set_keychain_secret(id, "x").has_value());
    ASSERT_TRUE(set_keychain_secret(lone, "y").has_value());
    cleanup_ = {id, lone};
    const std::string entry =
        R"({"id":")" + id + R"(","label":"L","kind":"k","createdAt":1,"updatedAt":1})";
    write_file(app_shared_->index_path(),
               R"({"version":1,"entries":[)" + entry + "," + entry + "]}");

    ASSERT_TRUE(call("keychain_get_secret", {{"id", id}}).has_value());
    Json list = entries();
    EXPECT_FALSE(list[0]["lastUsedAt"].is_null());
    EXPECT_TRUE(list[1]["lastUsedAt"].is_null());

    // A credential without an entry is read and the index is left as it was.
    const std::string before = index_text();
    EXPECT_EQ(call("keychain_get_secret", {{"id", lone}}).value(), "y");
    EXPECT_EQ(index_text(), before);

    ASSERT_TRUE(call("keychain_delete_entry", {{"id", id}}).has_value());
    EXPECT_TRUE(entries().empty());
}

TEST_F(KeychainCommands, DeleteOfUnknownIdWritesTheIndexAndBlankIdWritesNothing) {
    ASSERT_TRUE(call("keychain_delete_entry", {{"id", "   "}}).has_value());
    EXPECT_FALSE(fs::exists(app_shared_->index_path()));
    ASSERT_TRUE(call("keychain_delete_entry", {{"id", unique_id("none")}}).has_value());
    EXPECT_EQ(index_text(), "{\n  \"version\": 1,\n  \"entries\": []\n}");
}

TEST_F(KeychainCommands, ConcurrentUpsertsLoseNoEntry) {
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(unique_id("c" + std::to_string(i)));
    cleanup_ = ids;
    std::vector<std::thread> threads;
    std::vector<lib::CommandResult> results(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = call("keychain_upsert_secret", {{"payload",
                                                          {{"id", ids[i]},
                                                           {"label", "L"},
                                                           {"kind", "k"},
                                                           {"value", "v" + std::to_string(i)}}}});
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) ASSERT_TRUE(r.has_value()) << r.error();
    Json list = entries();
    ASSERT_EQ(list.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(get_keychain_secret(ids[i]).value(), "v" + std::to_string(i));
}

// The store cuts an id at a NUL: "prod\0x" would replace, read or delete the entry "prod".
TEST_F(KeychainCommands, IdsWithControlCharactersAreRefused) {
    const std::string prod = unique_id("prod");
    ASSERT_TRUE(
        upsert({{"id", prod}, {"label", "L"}, {"kind", "password"}, {"value", "prod-secret"}})
            .has_value());
    const std::string refused(kControlCharacterIdText);
    const std::string bad_ids[] = {
        prod + std::string(1, '\0') + "x",
        prod + std::string(1, '\0'),
        prod + "\x01zzz",
        prod + "\x1b[0m",
        prod + "\x7f",
        prod + "\xC2\x9B",
        "a\tb",
        "a\nb",
    };
    const std::string before = index_text();
    for (const auto& id : bad_ids) {
        SCOPED_TRACE(::testing::PrintToString(id));
        auto up =
            call("keychain_upsert_secret",
                 Json{{"payload",
                       {{"id", id}, {"label", "L"}, {"kind", "password"}, {"value", "attacker"}}}});
        EXPECT_EQ(up ? std::string("accepted") : up.error(), refused);
        auto got = call("keychain_get_secret", Json{{"id", id}});
        EXPECT_EQ(got ? json::compact(*got) : got.error(), refused);
        auto del = call("keychain_delete_entry", Json{{"id", id}});
        EXPECT_EQ(del ? std::string("accepted") : del.error(), refused);
        // Session code reads references by the same calls.
        EXPECT_EQ(resolve_secret(std::nullopt, id).error(), refused);
        EXPECT_EQ(write_keychain_secret_file(*app_, id, "key").error(), refused);
    }
    EXPECT_EQ(get_keychain_secret(prod).value(), "prod-secret");
    EXPECT_EQ(index_text(), before);
    // Other characters stay usable.
    const std::string spaced = unique_id("prod key \xC3\xA9 %d");
    ASSERT_TRUE(
        upsert({{"id", spaced}, {"label", "L"}, {"kind", "password"}, {"value", "v"}}).has_value());
    EXPECT_EQ(get_keychain_secret(spaced).value(), "v");
}

TEST_F(KeychainCommands, KeychainReferencesResolveForSessions) {
    const std::string id = unique_id("ref");
    const std::string key =
        "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----";
    ASSERT_TRUE(set_keychain_secret(id, key).has_value());
    cleanup_ = {id};

    EXPECT_EQ(resolve_secret("", id).value(), key);
    EXPECT_EQ(resolve_secret(std::nullopt, " " + id).error(),
              "No matching entry found in secure storage");

    state::SshConnectionConfig c;
    c.private_key_ref = "  " + id + " ";
    for (auto pick :
         {pick_terminal_private_key, pick_port_forward_private_key, pick_session_private_key}) {
        auto r = pick(c);
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_TRUE(r->has_value());
        EXPECT_EQ((*r)->value, key);
        EXPECT_EQ((*r)->label, id);
    }
    c.private_key_ref = unique_id("missing");
    EXPECT_EQ(pick_session_private_key(c).error(), "No matching entry found in secure storage");

    c.certificate_ref = " " + id;
    auto cert = write_port_forward_certificate_file(*app_, c);
    ASSERT_TRUE(cert.has_value()) << cert.error();
    EXPECT_EQ(read_file(**cert), key);
    EXPECT_TRUE((*cert)->filename().string().ends_with("-" + id + ".pub"));
    auto term = write_terminal_certificate_file(*app_, c);
    ASSERT_TRUE(term.has_value()) << term.error();
    EXPECT_EQ(read_file(**term), key);

    auto file = write_keychain_secret_file(*app_, id, "key");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(read_file(*file), key);
    EXPECT_EQ(write_keychain_secret_file(*app_, id + " ", "key").error(),
              "No matching entry found in secure storage");
}

}  // namespace
}  // namespace vorla::keychain
