#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "fixtures/peers.hpp"
#include "keychain/keychain.hpp"
#include "state/session_id.hpp"
#include "support.hpp"

namespace vorla::keychain {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::TestApp;

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  k1 ", "k1"},
        {"\t\n\v\f\r k \r\n", "k"},
        {"\xC2\xA0id\xE3\x80\x80", "id"},      // no-break space, ideographic space
        {"\xE2\x80\xA8id\xC2\x85", "id"},      // line separator, next line
        {"a b", "a b"},                        // inner blanks stay
        {"\xE2\x80\x8Bid", "\xE2\x80\x8Bid"},  // zero-width space is not White_Space
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(NormalizePrivateKey, CleansPastedKeysAndKeepsPaths) {
    const std::string key =
        "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----";
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"  ~/.ssh/id_ed25519 ", "~/.ssh/id_ed25519"},
        {"C:\\keys\\new\\id", "C:\\keys\\new\\id"},  // escapes without key markers stay
        {key, key + "\n"},
        {"  " + key + "\n\n", key + "\n"},
        {"-----BEGIN RSA PRIVATE KEY-----\\nabc\\n-----END RSA PRIVATE KEY-----",
         "-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END RSA PRIVATE KEY-----\n"},
        {"-----BEGIN PRIVATE KEY-----\\r\\nabc\\r\\n-----END PRIVATE KEY-----\\r\\n",
         "-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n"},
        {"-----BEGIN PRIVATE KEY-----\\rabc\\r-----END PRIVATE KEY-----",
         "-----BEGIN PRIVATE KEY-----\rabc\r-----END PRIVATE KEY-----\n"},
        // Real line breaks present: escapes are left alone.
        {"-----BEGIN PRIVATE KEY-----\na\\nb\n-----END PRIVATE KEY-----",
         "-----BEGIN PRIVATE KEY-----\na\\nb\n-----END PRIVATE KEY-----\n"},
        {"-----BEGIN PRIVATE KEY-----\r\nabc\r\n-----END PRIVATE KEY-----\r\n",
         "-----BEGIN PRIVATE KEY-----\r\nabc\r\n-----END PRIVATE KEY-----\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_private_key(c.in), c.out) << c.in;
}

TEST(NormalizePrivateKey, KeyTextNeedsBothMarkers) {
    EXPECT_TRUE(is_private_key_text("  -----BEGIN EC PRIVATE KEY-----\n..."));
    EXPECT_FALSE(is_private_key_text("-----BEGIN PUBLIC KEY-----"));
    EXPECT_FALSE(is_private_key_text("PRIVATE KEY without the begin marker"));
    EXPECT_FALSE(is_private_key_text("/home/me/.ssh/id_ed25519"));
}

TEST(RuntimeSecretFileName, FormsTheNameSafely) {
    struct Case {
        std::string prefix, extension;
        unsigned attempt;
        std::string name;
    } cases[] = {
        {"inline-key", "key", 0, "42-inline-key.key"},
        {"inline-key", ".key", 0, "42-inline-key.key"},
        {"inline-key", " ..key ", 0, "42-inline-key.key"},
        {"inline-cert", "  ", 0, "42-inline-cert"},
        {"inline-cert", ".", 0, "42-inline-cert"},
        {"host:22:key", "pub", 0, "42-host_22_key.pub"},
        {"../../etc/passwd", "key", 0, "42-.._.._etc_passwd.key"},
        {"a<b>c\"d\\e|f?g*h\x01i", "k:y", 0, "42-a_b_c_d_e_f_g_h_i.k_y"},
        {"inline-key", "key", 3, "42-inline-key-3.key"},
        // ssh expands "%" tokens and "${...}" in key paths and splits option values at spaces.
        {"k%d %h ${HOME}'s #1", "key", 0, "42-k_d__h___HOME__s__1.key"},
        {"caf\xC3\xA9-\xE4\xB8\xAD", "pub", 0, "42-caf\xC3\xA9-\xE4\xB8\xAD.pub"},
        {std::string(300, 'k'), "key", 2, "42-" + std::string(64, 'k') + "-2.key"},
        {std::string(63, 'a') + "\xC3\xA9", "key", 0, "42-" + std::string(63, 'a') + ".key"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runtime_secret_file_name(42, c.prefix, c.extension, c.attempt), c.name)
            << c.prefix;
}

TEST(ResolveSecret, InlineValueWinsWithoutTouchingTheStore) {
    // An id no store holds: reaching the store would fail the call.
    const std::optional<std::string> missing = "no-such-keychain-entry";
    struct Case {
        std::optional<std::string> inline_value, id;
        std::optional<std::string> result;
    } cases[] = {
        {"pw", missing, "pw"},
        {" ", missing, " "},  // white space alone is a value
        {std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"", "", std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = resolve_secret(c.inline_value, c.id);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, c.result);
    }
}

state::SshConnectionConfig with_keys(std::optional<std::string> key,
                                     std::optional<std::string> secret,
                                     std::optional<std::string> ref) {
    state::SshConnectionConfig c;
    c.private_key = std::move(key);
    c.private_key_secret = std::move(secret);
    c.private_key_ref = std::move(ref);
    return c;
}

TEST(PickPrivateKey, EachCallerFollowsItsOwnRule) {
    using Pick = std::optional<PrivateKeyChoice>;
    struct Case {
        const char* what;
        state::SshConnectionConfig config;
        PrivateKeyPick (*pick)(const state::SshConnectionConfig&);
        Pick expected;
    } cases[] = {
        {"terminal: blank privateKey still wins", with_keys("  ", "KEY", "ref"),
         pick_terminal_private_key, PrivateKeyChoice{"  ", "ref"}},
        {"terminal: empty privateKey wins", with_keys("", "KEY", std::nullopt),
         pick_terminal_private_key, PrivateKeyChoice{"", "inline-key"}},
        {"terminal: secret when no privateKey", with_keys(std::nullopt, "KEY", " r "),
         pick_terminal_private_key, PrivateKeyChoice{"KEY", " r "}},
        {"terminal: blank secret and ref give nothing", with_keys(std::nullopt, " ", " "),
         pick_terminal_private_key, std::nullopt},
        {"forward: empty privateKey wins", with_keys("", "KEY", std::nullopt),
         pick_port_forward_private_key, PrivateKeyChoice{"", "inline-key"}},
        {"forward: privateKeySecret is never read", with_keys(std::nullopt, "KEY", std::nullopt),
         pick_port_forward_private_key, std::nullopt},
        {"session: blank privateKey is skipped", with_keys(" \n", "KEY", std::nullopt),
         pick_session_private_key, PrivateKeyChoice{"KEY", "inline-key"}},
        {"session: privateKey kept untrimmed", with_keys(" /k ", "KEY", std::nullopt),
         pick_session_private_key, PrivateKeyChoice{" /k ", "inline-key"}},
        {"session: nothing set", with_keys(std::nullopt, "", ""), pick_session_private_key,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = c.pick(c.config);
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_EQ(r->has_value(), c.expected.has_value());
        if (!c.expected) continue;
        EXPECT_EQ((*r)->value, c.expected->value);
        EXPECT_EQ((*r)->label, c.expected->label);
    }
}

class RuntimeFiles : public ::testing::Test {
  protected:
    TempDir dir_;
    TestApp app_{dir_.path()};
    fs::path folder() const { return dir_.path() / "cache" / "net.vorla" / "runtime-secrets"; }
};

TEST_F(RuntimeFiles, WritesThePrivateFileByteForByte) {
    const std::string secret = "line1\r\nline2\nno final line feed \xC3\xA9";
    auto p = write_runtime_secret_file(app_, "inline-key", secret, ".key");
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->parent_path(), folder());
    const std::string name = p->filename().string();
    EXPECT_TRUE(name.ends_with("-inline-key.key")) << name;
    EXPECT_NE(name.find_first_of("0123456789"), std::string::npos);
    EXPECT_EQ(read_file(*p), secret);
    EXPECT_EQ(mode_of(*p), 0600u);
    EXPECT_EQ(mode_of(folder()), 0700u);
}

// The external ssh reads the key and certificate files as they are named, whatever the id.
TEST_F(RuntimeFiles, AnyIdNamesFilesTheExternalClientReads) {
    test::SshdFixture sshd;
    test::SshClientWrapper client;
    client.trust(sshd);
    const std::string ids[] = {
        std::string(300, 'k'),      "key %d %h %%", "${HOME} $HOME", "Prod key's \"#1\"",
        "caf\xC3\xA9 \xE4\xB8\xAD",
    };
    for (const auto& id : ids) {
        auto key = prepare_client_key_file(app_, id, sshd.user_key_text());
        ASSERT_TRUE(key.has_value()) << id << ": " << key.error();
        ASSERT_TRUE(key->has_value() && (*key)->written) << id;
        auto cert = write_runtime_secret_file(app_, id, sshd.user_public_key(), "pub");
        ASSERT_TRUE(cert.has_value()) << id << ": " << cert.error();
        std::string out;
        int rc = test::run_program(
            {(client.bin_dir() / "ssh").string(), "-o", "BatchMode=yes", "-i",
             (*key)->path.string(), "-o", "CertificateFile=" + cert->string(), "-p",
             std::to_string(sshd.port()), sshd.user().name + "@127.0.0.1", "echo logged-in"},
            &out);
        EXPECT_EQ(rc, 0) << id << ": " << out;
        EXPECT_NE(out.find("logged-in"), std::string::npos) << id << ": " << out;
        remove_runtime_secret_file((*key)->path);
        remove_runtime_secret_file(*cert);
    }
}

TEST_F(RuntimeFiles, NeverReusesOrFollowsAnExistingName) {
    // Two writes in the same millisecond, and names planted in advance for the next stamps:
    // a file, and a link pointing at a file outside the folder.
    fs::create_directories(folder());
    const fs::path outside = dir_.path() / "outside.txt";
    testing::write_file(outside, "untouched");
    const std::uint64_t now = state::now_millis();
    for (std::uint64_t t = now; t < now + 2000; ++t) {
        fs::create_symlink(outside, folder() / runtime_secret_file_name(t, "id:1", "key"));
        testing::write_file(folder() / runtime_secret_file_name(t, "id:1", "key", 1), "old");
    }
    std::set<fs::path> paths;
    for (int i = 0; i < 3; ++i) {
        auto p = write_runtime_secret_file(app_, "id:1", "secret-" + std::to_string(i), "key");
        ASSERT_TRUE(p.has_value()) << p.error();
        EXPECT_FALSE(fs::is_symlink(*p));
        EXPECT_EQ(read_file(*p), "secret-" + std::to_string(i));
        EXPECT_EQ(mode_of(*p), 0600u);
        paths.insert(*p);
    }
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_EQ(read_file(outside), "untouched");
    for (std::uint64_t t = now; t < now + 2000; ++t) {
        auto planted = folder() / runtime_secret_file_name(t, "id:1", "key", 1);
        EXPECT_EQ(read_file(planted), "old");
    }
}

TEST_F(RuntimeFiles, ConcurrentWritersGetDistinctFiles) {
    std::vector<std::thread> threads;
    std::vector<std::expected<fs::path, std::string>> results(8);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = write_runtime_secret_file(app_, "inline-key", std::to_string(i), "key");
        });
    for (auto& t : threads) t.join();
    std::set<fs::path> paths;
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i].has_value()) << results[i].error();
        EXPECT_EQ(read_file(*results[i]), std::to_string(i));
        paths.insert(*results[i]);
    }
    EXPECT_EQ(paths.size(), results.size());
}

TEST_F(RuntimeFiles, FallsBackToTheTemporaryFolder) {
    app_.cache_available = false;
    const fs::path runtime = dir_.path() / "run";
    fs::create_directories(runtime);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto p = write_runtime_secret_file(app_, "inline-cert", "CERT", "pub");
    if (old)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->parent_path(), runtime);
    EXPECT_TRUE(p->filename().string().starts_with("vorla-")) << *p;
    EXPECT_TRUE(p->filename().string().ends_with("-inline-cert.pub")) << *p;
    EXPECT_EQ(read_file(*p), "CERT");
    EXPECT_EQ(mode_of(*p), 0600u);
}

TEST_F(RuntimeFiles, FolderThatCannotBeMadeFailsWithTheSystemText) {
    testing::write_file(dir_.path() / "cache" / "net.vorla", "a file where the folder goes");
    auto p = write_runtime_secret_file(app_, "inline-key", "K", "key");
    ASSERT_FALSE(p.has_value());
    EXPECT_NE(p.error().find("(os error "), std::string::npos) << p.error();
}

TEST_F(RuntimeFiles, PrepareClientKeyFileWritesOnlyKeyText) {
    auto path = prepare_client_key_file(app_, "inline-key", "  /home/me/.ssh/id_ed25519 \n");
    ASSERT_TRUE(path.has_value()) << path.error();
    ASSERT_TRUE(path->has_value());
    EXPECT_EQ((*path)->path, "/home/me/.ssh/id_ed25519");
    EXPECT_FALSE((*path)->written);
    EXPECT_FALSE(fs::exists(folder()));

    auto none = prepare_client_key_file(app_, "inline-key", " \t ");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    auto key = prepare_client_key_file(
        app_, "my:key",
        "-----BEGIN OPENSSH PRIVATE KEY-----\\nabc\\n-----END OPENSSH PRIVATE KEY-----");
    ASSERT_TRUE(key.has_value()) << key.error();
    ASSERT_TRUE(key->has_value());
    EXPECT_TRUE((*key)->written);
    EXPECT_EQ((*key)->path.parent_path(), folder());
    EXPECT_TRUE((*key)->path.filename().string().ends_with("-my_key.key"));
    EXPECT_EQ(read_file((*key)->path),
              "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
}

TEST_F(RuntimeFiles, TerminalCertificateUsesTheTrimmedInlineText) {
    state::SshConnectionConfig c;
    c.certificate_secret = "\n ssh-ed25519-cert-v01@openssh.com AAAA \n";
    auto p = write_terminal_certificate_file(app_, c);
    ASSERT_TRUE(p.has_value()) << p.error();
    ASSERT_TRUE(p->has_value());
    EXPECT_TRUE((*p)->filename().string().ends_with("-inline-cert.pub"));
    EXPECT_EQ(read_file(**p), "ssh-ed25519-cert-v01@openssh.com AAAA");

    c.certificate_secret = "  ";
    c.certificate_ref = " ";
    auto none = write_terminal_certificate_file(app_, c);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto forward = write_port_forward_certificate_file(app_, c);
    ASSERT_TRUE(forward.has_value());
    EXPECT_FALSE(forward->has_value());
}

TEST_F(RuntimeFiles, RemovingAndWipingNeverFail) {
    auto p = write_runtime_secret_file(app_, "inline-key", "K", "key");
    ASSERT_TRUE(p.has_value());
    remove_runtime_secret_file(*p);
    EXPECT_FALSE(fs::exists(*p));
    remove_runtime_secret_file(*p);        // already gone
    remove_runtime_secret_file(folder());  // folders are never removed here
    EXPECT_TRUE(fs::is_directory(folder()));

    ASSERT_TRUE(write_runtime_secret_file(app_, "a", "K", "key").has_value());
    fs::create_directories(folder() / "nested");
    wipe_runtime_secrets(app_);
    EXPECT_FALSE(fs::exists(folder()));
    wipe_runtime_secrets(app_);  // nothing left to wipe
    app_.cache_available = false;
    wipe_runtime_secrets(app_);
}

}  // namespace
}  // namespace vorla::keychain
