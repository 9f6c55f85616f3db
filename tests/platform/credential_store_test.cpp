/*
 * Checks the size limits on credentials, then stores, reads, replaces and deletes entries through
 * the system credential store. The limit tests need no store and run anywhere. The SecretService
 * fixture needs a D-Bus session bus and skips its tests without one. It hands out user names
 * unique to the process and remembers them, so that TearDown can remove whatever a test left
 * behind.
 */
#include "platform/credential_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vorla::platform {
namespace {

// Lengths are counted in UTF-16 units, not in bytes or characters: "a", the key emoji and "b" take
// 6 bytes of UTF-8 but 1 + 2 + 1 = 4 units. The checks return an empty optional when the text
// fits.
TEST(CredentialLimits, CountUtf16UnitsAndNameTheAttribute) {
    struct Case {
        std::string text;
        std::size_t units;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},          // é
        {"\xE2\x82\xAC", 1},      // €
        {"\xF0\x9F\x94\x91", 2},  // a key emoji needs a surrogate pair
        {"a\xF0\x9F\x94\x91"
         "b",
         4},
    };
    for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;

    // The limit is inclusive: 513 units pass and 514 do not.
    EXPECT_FALSE(check_credential_user(std::string(513, 'u')).has_value());
    auto user = check_credential_user(std::string(514, 'u'));
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->kind, CredentialError::Kind::TooLong);
    EXPECT_EQ(user->text, "Attribute 'user' is longer than platform limit of 513 chars");

    // The secret's limit is 2560 bytes of UTF-16 at two bytes a unit, so 1280 ASCII characters
    // just fit and 1281 need 2562.
    EXPECT_FALSE(check_credential_secret(std::string(1280, 's')).has_value());
    auto secret = check_credential_secret(std::string(1281, 's'));
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(secret->text,
              "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
}

// A variable that is set but empty counts as no bus.
bool has_session_bus() {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return a != nullptr && *a != '\0';
}

class SecretService : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!has_session_bus())
            GTEST_SKIP() << "no D-Bus session bus: run under tests/fixtures/with-session.sh for "
                            "a private Secret Service";
    }
    // Every test binary shares the one keyring of the session: ids are unique per process.
    std::string id(std::string_view name) {
        std::string s = "platform-test-" + std::to_string(::getpid()) + "-" + std::string(name);
        // Recorded before the entry is made, so TearDown removes it even when an assertion ends
        // the test early.
        used_.push_back(s);
        return s;
    }
    // Also runs after a skipped SetUp, when used_ is empty and the store is left alone. Results
    // are ignored because many of these entries never existed or are already deleted.
    void TearDown() override {
        for (const auto& u : used_) {
            (void)store().delete_secret("Vorla", u);
            (void)store().delete_secret("VorlaOther", u);
        }
    }
    CredentialStore& store() { return system_credential_store(); }
    std::vector<std::string> used_;
};

TEST_F(SecretService, StoresReadsReplacesAndDeletes) {
    const std::string user = id("round-trip");
    // The NUL byte is added as a separate string, because building from one literal would stop at
    // it. Reading back the same value shows that newlines, multi-byte text and NUL all survive.
    const std::string secret = std::string("multi\nline \xC3\xA9\xF0\x9F\x94\x91 with ") +
                               std::string(1, '\0') + " inside";
    ASSERT_TRUE(store().set_secret("Vorla", user, secret).has_value());
    EXPECT_EQ(store().get_secret("Vorla", user).value(), secret);
    ASSERT_TRUE(store().set_secret("Vorla", user, "second").has_value());
    EXPECT_EQ(store().get_secret("Vorla", user).value(), "second");

    // The service is part of the entry's name.
    auto other = store().get_secret("VorlaOther", user);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().kind, CredentialError::Kind::NoEntry);

    ASSERT_TRUE(store().delete_secret("Vorla", user).has_value());
    // Once deleted, the entry is gone for reading and for a second delete alike, with the same
    // error.
    for (auto r : {store().get_secret("Vorla", user).error(),
                   store().delete_secret("Vorla", user).error()}) {
        EXPECT_EQ(r.kind, CredentialError::Kind::NoEntry);
        EXPECT_EQ(r.text, "No matching entry found in secure storage");
    }
}

TEST_F(SecretService, LimitsAreTestedBeforeTheStoreIsAsked) {
    const std::string user = id("limits");
    auto too_long = store().set_secret("Vorla", user, std::string(1281, 'x'));
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().kind, CredentialError::Kind::TooLong);
    // NoEntry shows that the refused secret left nothing behind, not even a shortened one.
    EXPECT_EQ(store().get_secret("Vorla", user).error().kind, CredentialError::Kind::NoEntry);
    // Reading and deleting apply the limit to the user name too; otherwise this unknown name would
    // give NoEntry.
    EXPECT_EQ(store().get_secret("Vorla", std::string(514, 'u')).error().kind,
              CredentialError::Kind::TooLong);
    EXPECT_EQ(store().delete_secret("Vorla", std::string(514, 'u')).error().kind,
              CredentialError::Kind::TooLong);
}

TEST_F(SecretService, SecretThatIsNotUtf8IsReportedAsSuch) {
    const std::string user = id("not-utf8");
    // Planted by another program, as a secret from another tool would be.
    std::string cmd = "secret-tool store --label=planted service Vorla account " + user;
    FILE* p = ::popen(cmd.c_str(), "w");
    ASSERT_NE(p, nullptr);
    // The length is given outright, as these are raw bytes and not a C string; 0xFF can never
    // occur in UTF-8.
    std::fwrite("\xff\xfe\x41", 1, 3, p);
    // Waits for the tool to finish, so the entry is in place before it is read; a non-zero exit
    // ends the test here.
    ASSERT_EQ(::pclose(p), 0);
    auto r = store().get_secret("Vorla", user);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, CredentialError::Kind::NotUtf8);
    EXPECT_EQ(r.error().text, "Data is not UTF-8 encoded");
    // An entry whose secret cannot be read as text can still be deleted.
    EXPECT_TRUE(store().delete_secret("Vorla", user).has_value());
}

}  // namespace
}  // namespace vorla::platform
