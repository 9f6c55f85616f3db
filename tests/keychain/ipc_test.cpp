// The keychain commands as a user drives them: through vorla-ipc, one request per line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fixtures/ipc_driver.hpp"
#include "support.hpp"

extern char** environ;

namespace vorla::keychain {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::unique_id;
using testing::write_file;

using Ipc = vorla::test::IpcDriver;

class KeychainIpc : public ::testing::Test {
  protected:
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
    std::map<std::string, std::string> folders() const {
        return {{"HOME", dir_.path().string()},
                {"XDG_DATA_HOME", (dir_.path() / "data").string()},
                {"XDG_CACHE_HOME", (dir_.path() / "cache").string()}};
    }
    fs::path index_path() const { return dir_.path() / "data/net.vorla/keychain-index.json"; }
    fs::path runtime_folder() const { return dir_.path() / "cache/net.vorla/runtime-secrets"; }
    testing::TempDir dir_;
};

TEST_F(KeychainIpc, UpsertGetAndTheIndexText) {
    VORLA_REQUIRE_SECRET_SERVICE();
    Ipc ipc({}, folders());
    const std::string id = unique_id("k1");
    EXPECT_EQ(ipc.call("keychain_list_entries", json::object()),
              json({{"id", 1}, {"ok", json::array()}}));
    EXPECT_FALSE(fs::exists(index_path()));

    json r = ipc.call("keychain_upsert_secret", {{"payload",
                                                  {{"id", "  " + id + " "},
                                                   {"label", "Prod DB"},
                                                   {"kind", "password"},
                                                   {"value", "s3cret"}}}});
    ASSERT_TRUE(r.contains("ok")) << r;
    EXPECT_TRUE(r["ok"].is_null());
    EXPECT_EQ(ipc.call("keychain_get_secret", {{"id", id}})["ok"], "s3cret");
    EXPECT_EQ(ipc.call("keychain_get_secret", {{"id", "  " + id + " "}})["error"],
              "No matching entry found in secure storage");

    json list = ipc.call("keychain_list_entries", json::object())["ok"];
    ASSERT_EQ(list.size(), 1u);
    const auto& e = list[0];
    ASSERT_TRUE(e["lastUsedAt"].is_number());
    EXPECT_EQ(read_file(index_path()),
              "{\n"
              "  \"version\": 1,\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"id\": \"" +
                  id +
                  "\",\n"
                  "      \"label\": \"Prod DB\",\n"
                  "      \"kind\": \"password\",\n"
                  "      \"connectionId\": null,\n"
                  "      \"createdAt\": " +
                  e["createdAt"].dump() +
                  ",\n"
                  "      \"updatedAt\": " +
                  e["updatedAt"].dump() +
                  ",\n"
                  "      \"lastUsedAt\": " +
                  e["lastUsedAt"].dump() +
                  "\n"
                  "    }\n"
                  "  ]\n"
                  "}");

    // Limits: 1280 UTF-16 units store, 1281 fail and the index stays as it was.
    EXPECT_TRUE(ipc.call("keychain_upsert_secret", {{"payload",
                                                     {{"id", id},
                                                      {"label", "Prod DB"},
                                                      {"kind", "password"},
                                                      {"value", std::string(1280, 'x')}}}})
                    .contains("ok"));
    const std::string before = read_file(index_path());
    EXPECT_EQ(ipc.call("keychain_upsert_secret", {{"payload",
                                                   {{"id", id},
                                                    {"label", "changed"},
                                                    {"kind", "password"},
                                                    {"value", std::string(1281, 'x')}}}})["error"],
              "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    EXPECT_EQ(read_file(index_path()), before);

    const std::string fresh = unique_id("empty");
    EXPECT_EQ(ipc.call("keychain_upsert_secret",
                       {{"payload",
                         {{"id", fresh}, {"label", "L"}, {"kind", "k"}, {"value", ""}}}})["error"],
              "secret value is required");
    EXPECT_EQ(ipc.call("keychain_get_secret", {{"id", fresh}})["error"],
              "No matching entry found in secure storage");

    // A damaged index blocks the command; the credential itself is still there.
    write_file(index_path(), "{\"version\":1,\"entries\":[}");
    EXPECT_EQ(ipc.call("keychain_get_secret", {{"id", id}})["error"],
              "expected value at line 1 column 25");
    EXPECT_EQ(ipc.call("keychain_delete_entry", {{"id", id}})["error"],
              "expected value at line 1 column 25");
    EXPECT_EQ(ipc.call("keychain_get_secret", {{"id", id}})["error"],
              "No matching entry found in secure storage");
    EXPECT_EQ(ipc.finish(), 0);
}

TEST_F(KeychainIpc, PlantedSecretThatIsNotUtf8) {
    VORLA_REQUIRE_SECRET_SERVICE();
    const std::string id = unique_id("bad-utf8");
    std::string cmd = "secret-tool store --label=planted service Vorla account " + id;
    FILE* p = ::popen(cmd.c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fwrite("\xc3\x28", 1, 2, p);
    ASSERT_EQ(::pclose(p), 0);
    Ipc ipc({}, folders());
    EXPECT_EQ(ipc.call("keychain_get_secret", {{"id", id}})["error"], "Data is not UTF-8 encoded");
    EXPECT_TRUE(ipc.call("keychain_delete_entry", {{"id", id}}).contains("ok"));
    EXPECT_EQ(ipc.call("keychain_get_secret", {{"id", id}})["error"],
              "No matching entry found in secure storage");
}

TEST_F(KeychainIpc, WithoutSessionBusTheStoreCannotBeReached) {
    auto env = folders();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_.path() / "no-bus").string();
    Ipc ipc({}, env, {"DISPLAY", "WAYLAND_DISPLAY"});
    const json calls[] = {
        {"keychain_get_secret", {{"id", "k1"}}},
        {"keychain_upsert_secret",
         {{"payload", {{"id", "k1"}, {"label", "L"}, {"kind", "k"}, {"value", "v"}}}}},
    };
    for (const auto& c : calls) {
        json r = ipc.call(c[0], c[1]);
        ASSERT_TRUE(r.contains("error")) << r;
        EXPECT_TRUE(
            r["error"].get<std::string>().starts_with("Couldn't access platform secure storage: "))
            << r;
    }
    // A delete the store cannot carry out fails and keeps the entry that points at the secret.
    const std::string index_text =
        "{\n  \"version\": 1,\n  \"entries\": [\n    {\n      \"id\": \"k1\",\n      \"label\": "
        "\"L\",\n      \"kind\": \"k\",\n      \"connectionId\": null,\n      \"createdAt\": 1,\n "
        "     \"updatedAt\": 1,\n      \"lastUsedAt\": null\n    }\n  ]\n}";
    write_file(index_path(), index_text);
    json r = ipc.call("keychain_delete_entry", {{"id", "k1"}});
    ASSERT_TRUE(r.contains("error")) << r;
    EXPECT_TRUE(
        r["error"].get<std::string>().starts_with("Couldn't access platform secure storage: "))
        << r;
    EXPECT_EQ(read_file(index_path()), index_text);
}

// Two back ends upsert and delete one id at the same moment, round after round: whatever
// order they take, the secret is in the store exactly when the index lists it.
TEST_F(KeychainIpc, TwoBackEndsUpsertAndDeleteOneIdKeepStoreAndIndexInAgreement) {
    VORLA_REQUIRE_SECRET_SERVICE();
    Ipc a({}, folders()), b({}, folders());
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const std::string id = unique_id("race");
        a.send("keychain_upsert_secret",
               {{"payload", {{"id", id}, {"label", "L"}, {"kind", "password"}, {"value", "v"}}}});
        b.send("keychain_delete_entry", {{"id", id}});
        ASSERT_TRUE(a.collect(static_cast<std::size_t>(round) + 1));
        ASSERT_TRUE(b.collect(static_cast<std::size_t>(round) + 1));
        EXPECT_TRUE(a.others.back().contains("ok")) << a.others.back();
        EXPECT_TRUE(b.others.back().contains("ok")) << b.others.back();

        json entries = a.call("keychain_list_entries", json::object());
        ASSERT_TRUE(entries.contains("ok")) << entries;
        bool listed = false;
        for (const auto& e : entries["ok"]) listed = listed || e["id"] == id;
        json secret = a.call("keychain_get_secret", {{"id", id}});
        EXPECT_EQ(secret.contains("ok"), listed) << "round " << round << ": " << secret;
        a.call("keychain_delete_entry", {{"id", id}});
    }
}

TEST_F(KeychainIpc, LockedKeyringIsOutOfReachNotEmpty) {
    if (std::system("command -v dbus-run-session gnome-keyring-daemon secret-tool >/dev/null") != 0)
        GTEST_SKIP() << "needs dbus-run-session, gnome-keyring-daemon and secret-tool";
    // A session of its own: locking the shared keyring would disturb the other tests.
    const fs::path out = dir_.path() / "replies.txt";
    const std::string script =
        "export HOME='" + dir_.path().string() + "' XDG_DATA_HOME='" +
        (dir_.path() / "data").string() + "' XDG_CACHE_HOME='" + (dir_.path() / "cache").string() +
        "'; unset DISPLAY WAYLAND_DISPLAY; "
        "printf pw | XDG_DATA_HOME=\"$HOME/keyrings\" gnome-keyring-daemon --unlock "
        "--components=secrets >/dev/null 2>&1; "
        "'" VORLA_SOURCE_DIR
        "/tests/fixtures/keyring-ready.sh' || exit 1; "
        "ipc='" VORLA_BINARY_DIR
        "/tools/vorla-ipc/vorla-ipc'; "
        "echo '{\"id\":1,\"cmd\":\"keychain_upsert_secret\",\"args\":{\"payload\":"
        "{\"id\":\"k\",\"label\":\"L\",\"kind\":\"k\",\"value\":\"v\"}}}' | \"$ipc\"; "
        "secret-tool lock --collection=login >/dev/null 2>&1; "
        "echo '{\"id\":2,\"cmd\":\"keychain_get_secret\",\"args\":{\"id\":\"k\"}}' | "
        "\"$ipc\"";
    const std::string cmd =
        "dbus-run-session -- bash -c \"$VORLA_LOCKED_SCRIPT\" >'" + out.string() + "' 2>/dev/null";
    ::setenv("VORLA_LOCKED_SCRIPT", script.c_str(), 1);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ::unsetenv("VORLA_LOCKED_SCRIPT");
    // Only the reply lines: the keyring daemon started on demand prints its control socket.
    std::string replies;
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("{")) replies += line + "\n";
    EXPECT_EQ(replies,
              "{\"id\":1,\"ok\":null}\n"
              "{\"id\":2,\"error\":\"Couldn't access platform secure storage: the collection "
              "holding the secret is locked\"}\n");
}

TEST_F(KeychainIpc, SetupHookWipesTheRuntimeSecretsFolder) {
    write_file(runtime_folder() / "123-inline-key.key", "old key");
    fs::create_directories(runtime_folder() / "nested");
    Ipc ipc({"--setup-hook"}, folders());
    EXPECT_EQ(ipc.finish(), 0);
    EXPECT_FALSE(fs::exists(runtime_folder()));
    EXPECT_TRUE(fs::is_directory(runtime_folder().parent_path()));

    Ipc again({"--setup-hook"}, folders());  // nothing to wipe
    EXPECT_EQ(again.finish(), 0);
}

}  // namespace
}  // namespace vorla::keychain
