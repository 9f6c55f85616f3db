#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/event_log.hpp"
#include "fixtures/peers.hpp"
#include "keychain/keychain.hpp"
#include "ssh_terminal/ssh_terminal.hpp"
#include "support.hpp"
#include "terminal/sessions.hpp"

namespace vorla::ssh_terminal {
namespace {

namespace fs = std::filesystem;

// Collects the events of every session.
struct RecordingApp : test::EventLog {
    RecordingApp() : test::EventLog("terminal-output", "terminal-exit") {}
    std::shared_ptr<state::App> app = std::make_shared<state::App>(sink());
};

// Listening TCP sockets on 127.0.0.1 that belong to this process (the bridges).
std::set<unsigned> own_loopback_listeners() {
    std::set<std::string> inodes;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(e.path(), ec).string();
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<unsigned> ports;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
        row >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (st == "0A" && local.starts_with("0100007F:") && inodes.contains(inode)) {
            ports.insert(std::stoul(local.substr(9), nullptr, 16));
        }
    }
    return ports;
}

bool listeners_return_to(const std::set<unsigned>& before) {
    for (int i = 0; i < 500; ++i) {
        if (own_loopback_listeners() == before) return true;
        ::usleep(20000);
    }
    return false;
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
}

class SshTerminalStart : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { terminal::stop_all_terminal_sessions(state); }

    state::SshConnectionConfig password_host(std::uint16_t port) {
        state::SshConnectionConfig c;
        c.host = "127.0.0.1";
        c.port = port;
        c.username = test::ensure_test_user().name;
        c.auth_method = "password";
        c.password = test::ensure_test_user().password;
        return c;
    }

    // The argv of the terminal's own client (not the one -J starts), its session's random
    // token replaced by the test token.
    std::vector<std::string> terminal_argv(const test::SshClientWrapper& client) {
        static const std::regex kLocalCommand("LocalCommand=echo VORLA_CONNECTED [0-9a-f]{32}");
        for (auto argv : client.invocations()) {
            if (argv.empty() || argv.front() != "-tt") continue;
            for (auto& a : argv)
                if (std::regex_match(a, kLocalCommand))
                    a = "LocalCommand=echo VORLA_CONNECTED " + std::string(testing::kTestToken);
            return argv;
        }
        return {};
    }

    // Types a command and waits for what it prints.
    void expect_command_runs(const std::string& id) {
        ASSERT_TRUE(terminal::write_to_terminal(state, id, "echo typed-$((40+2))\n"));
        EXPECT_TRUE(records.wait_for_output(id, "typed-42")) << records.output(id);
    }

    test::IsolatedHome home;
    state::TerminalState state;
    RecordingApp records;
    fs::path secrets_dir = home.cache_dir() / "net.vorla" / "runtime-secrets";
};

const std::vector<std::string>& kFixed = testing::kFixedOptions;

TEST_F(SshTerminalStart, PasswordHostConnectsWithoutTyping) {
    test::SshdFixture sshd;
    test::SshClientWrapper client;
    client.trust(sshd);
    test::ScopedEnv env;
    env.set("PATH", client.path_with_wrapper());

    auto id = start_ssh_terminal(records.app, state, password_host(sshd.port()), 80, 24);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(records.wait_for_output(*id, "VORLA_CONNECTED")) << records.output(*id);
    expect_command_runs(*id);

    auto expected = kFixed;
    expected.insert(expected.end(),
                    {"-p", std::to_string(sshd.port()), "--", "vorlatest@127.0.0.1"});
    EXPECT_EQ(terminal_argv(client), expected);

    ASSERT_TRUE(terminal::stop_local_terminal(state, *id));
    EXPECT_TRUE(records.wait_for_exit(*id));
}

TEST_F(SshTerminalStart, ThroughSocks5AndHttpProxies) {
    test::SshdFixture sshd;
    test::SocksFixture socks;
    test::HttpProxyFixture http;
    const std::string alias = "[127.0.0.1]:" + std::to_string(sshd.port());
    struct Case {
        const char* kind;
        std::uint16_t port;
        std::string user, password;
    } cases[] = {
        {"socket", socks.port(), socks.user(), socks.password()},
        {"http", http.port(), http.user(), http.password()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        test::SshClientWrapper client;
        client.trust(sshd, alias);
        test::ScopedEnv env;
        env.set("PATH", client.path_with_wrapper());
        auto config = password_host(sshd.port());
        config.proxy = state::SshProxyConfig{c.kind, "127.0.0.1", c.port, c.user, c.password, {}};

        auto id = start_ssh_terminal(records.app, state, config, 80, 24);
        ASSERT_TRUE(id) << id.error();
        ASSERT_TRUE(records.wait_for_output(*id, "VORLA_CONNECTED")) << records.output(*id);
        expect_command_runs(*id);

        auto argv = terminal_argv(client);
        ASSERT_EQ(argv.size(), kFixed.size() + 8) << ::testing::PrintToString(argv);
        EXPECT_EQ(std::vector(argv.begin(), argv.begin() + kFixed.size()), kFixed);
        EXPECT_EQ(std::vector(argv.begin() + kFixed.size(), argv.begin() + kFixed.size() + 5),
                  (std::vector<std::string>{"-o", "HostName=127.0.0.1", "-o",
                                            "HostKeyAlias=" + alias, "-p"}));
        EXPECT_NE(argv[kFixed.size() + 5], std::to_string(sshd.port()));  // the bridge's port
        EXPECT_EQ(argv[argv.size() - 2], "--");
        EXPECT_EQ(argv.back(), "vorlatest@127.0.0.1");
        ASSERT_TRUE(terminal::stop_local_terminal(state, *id));
        EXPECT_TRUE(records.wait_for_exit(*id));
    }
}

// A proxy password kept in the keychain is the one the bridge sends; a proxy that refuses
// the login is named as such in the terminal, not hidden behind the client's closed connection.
TEST_F(SshTerminalStart, ProxyPasswordsFromTheKeychainAndTheProxysRefusal) {
    test::SshdFixture sshd;
    test::SocksFixture socks;
    test::HttpProxyFixture http;
    const std::string alias = "[127.0.0.1]:" + std::to_string(sshd.port());
    const std::string ref = "vorla-test-terminal-proxy";
    struct Case {
        const char* kind;
        std::uint16_t port;
        std::string user, stored;
        std::string shows;  // in the terminal's output
    } cases[] = {
        {"socket", socks.port(), socks.user(), socks.password(), "VORLA_CONNECTED"},
        {"http", http.port(), http.user(), http.password(), "VORLA_CONNECTED"},
        {"socket", socks.port(), socks.user(), "wrong", "proxy: SOCKS5 authentication failed"},
        {"http", http.port(), http.user(), "wrong",
         "proxy: proxy connect failed: HTTP/1.0 401 Unauthorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.stored);
        ASSERT_TRUE(keychain::set_keychain_secret(ref, c.stored).has_value());
        test::SshClientWrapper client;
        client.trust(sshd, alias);
        test::ScopedEnv env;
        env.set("PATH", client.path_with_wrapper());
        auto config = password_host(sshd.port());
        config.proxy = state::SshProxyConfig{c.kind, "127.0.0.1", c.port, c.user, {}, ref};
        auto id = start_ssh_terminal(records.app, state, config, 80, 24);
        ASSERT_TRUE(id) << id.error();
        EXPECT_TRUE(records.wait_for_output(*id, c.shows)) << records.output(*id);
        (void)terminal::stop_local_terminal(state, *id);
        EXPECT_TRUE(records.wait_for_exit(*id));
    }
    (void)keychain::delete_keychain_secret(ref);
}

TEST_F(SshTerminalStart, JumpHostThenHostPasswordsAnsweredInOrder) {
    test::SshdFixture sshd;  // serves as jump host and as target
    test::SshClientWrapper client;
    client.trust(sshd);
    test::ScopedEnv env;
    env.set("PATH", client.path_with_wrapper());
    auto config = password_host(sshd.port());
    const auto& jump = sshd.jump_user();
    config.proxy = state::SshProxyConfig{
        "ssh", "127.0.0.1", sshd.port(), " " + jump.name + " ", jump.password, {}};

    auto id = start_ssh_terminal(records.app, state, config, 80, 24);
    ASSERT_TRUE(id) << id.error();
    // The two accounts have different passwords: a swapped order would never log in.
    ASSERT_TRUE(records.wait_for_output(*id, "VORLA_CONNECTED")) << records.output(*id);
    expect_command_runs(*id);
    ASSERT_TRUE(terminal::write_to_terminal(state, *id, "echo \"user=$(whoami)\"\n"));
    EXPECT_TRUE(records.wait_for_output(*id, "user=vorlatest")) << records.output(*id);

    auto expected = kFixed;
    expected.insert(expected.end(),
                    {"-J", "vorlajump@127.0.0.1:" + std::to_string(sshd.port()), "-p",
                     std::to_string(sshd.port()), "--", "vorlatest@127.0.0.1"});
    EXPECT_EQ(terminal_argv(client), expected);
}

// A jump host J and a target T with the same account, so J would take T's password. T is
// reached by another name: the client refuses a jump host that is its own target.
class SshJumpPair : public SshTerminalStart {
  protected:
    state::SshConnectionConfig through(const test::SshdFixture& jump,
                                       const test::SshdFixture& target,
                                       const std::string& jump_password) {
        client.trust(jump);
        client.trust(target, "[localhost]:" + std::to_string(target.port()));
        env.set("PATH", client.path_with_wrapper());
        auto config = password_host(target.port());
        config.host = "localhost";
        config.proxy = state::SshProxyConfig{
            "ssh", "127.0.0.1", jump.port(), test::ensure_test_user().name, jump_password, {}};
        return config;
    }
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    test::SshClientWrapper client;
    test::ScopedEnv env;
};

TEST_F(SshJumpPair, AWrongJumpPasswordNeverSendsTheTargetsToTheJumpHost) {
    test::SshdFixture jump, target;
    auto id =
        start_ssh_terminal(records.app, state, through(jump, target, "not-the-password"), 80, 24);
    ASSERT_TRUE(id) << id.error();
    const std::string prompt = test::ensure_test_user().name + "@127.0.0.1's password:";
    // The stored jump password failed; the jump host's second prompt is the user's.
    ASSERT_TRUE(records.wait([&] { return count(records.output(*id), prompt) >= 2; }))
        << records.output(*id);
    ASSERT_TRUE(terminal::write_to_terminal(state, *id, "typed-by-the-user\n"));
    ASSERT_TRUE(records.wait([&] {
        auto log = jump.log();
        return log.find("Accepted password") != std::string::npos ||
               count(log, "Failed password") >= 2;
    })) << jump.log();
    EXPECT_EQ(jump.log().find("Accepted password"), std::string::npos) << jump.log();
    EXPECT_EQ(records.output(*id).find(test::ensure_test_user().password), std::string::npos)
        << records.output(*id);
}

TEST_F(SshJumpPair, ABannerAskingForAPasswordIsNotAPrompt) {
    test::TempDir dir;
    test::write_text_file(dir.path() / "banner",
                          "Authorised use only.\nEnter one-time password:\n");
    test::SshdFixture jump({{"Banner " + (dir.path() / "banner").string()}});
    test::SshdFixture target;
    auto config = through(jump, target, test::ensure_test_user().password);
    // The test client is quiet by default, and banners show from the INFO level up.
    std::string client_config = test::read_text_file(client.config_path());
    client_config.replace(client_config.find("LogLevel ERROR"), 14, "LogLevel INFO");
    test::write_text_file(client.config_path(), client_config);
    auto id = start_ssh_terminal(records.app, state, config, 80, 24);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(records.wait_for_output(*id, "VORLA_CONNECTED")) << records.output(*id);
    expect_command_runs(*id);
    const std::string out = records.output(*id);
    EXPECT_NE(out.find("Enter one-time password:"), std::string::npos) << out;
    EXPECT_EQ(out.find(test::ensure_test_user().password), std::string::npos) << out;
}

// Banners show from the INFO level up; the test client is quiet by default. The client then
// offers `key` first (its missing default identity would add a line of its own after them).
void show_banners(const test::SshClientWrapper& client, const fs::path& key) {
    std::string text = test::read_text_file(client.config_path());
    text.replace(text.find("LogLevel ERROR"), 14, "LogLevel INFO");
    test::write_text_file(client.config_path(), text);
    test::write_text_file(client.config_path().parent_path() / "no-default-identity",
                          test::read_text_file(key), 0600);
}

TEST_F(SshTerminalStart, ABannerEndingWithTheHostsPromptGetsNoPassword) {
    test::TempDir dir;
    const auto& user = test::ensure_test_user();
    test::write_text_file(dir.path() / "banner",
                          "Welcome\n" + user.name + "@127.0.0.1's password: ");
    test::SshdFixture sshd({{"Banner " + (dir.path() / "banner").string()}});
    test::SshdFixture other;  // its user key is not authorised here
    test::SshClientWrapper client;
    client.trust(sshd);
    // A refused key first: the banner shows well before the real prompt.
    show_banners(client, other.user_key_path());
    test::ScopedEnv env;
    env.set("PATH", client.path_with_wrapper());
    auto id = start_ssh_terminal(records.app, state, password_host(sshd.port()), 80, 24);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(records.wait_for_output(*id, "VORLA_CONNECTED")) << records.output(*id);
    expect_command_runs(*id);
    const std::string out = records.output(*id);
    EXPECT_NE(out.find("Welcome"), std::string::npos) << out;
    EXPECT_EQ(out.find(user.password), std::string::npos) << "typed where it echoes: " << out;
}

// The output events of a session that carry "loginMarker", and the text before the first.
struct LoginEvents {
    int count = 0;
    std::string before;
    std::string first;  // the first one's data
};
LoginEvents login_events(const RecordingApp& records, const std::string& id) {
    LoginEvents seen;
    for (const auto& e : records.of(id)) {
        if (e.name != "terminal-output") continue;
        if (e.payload.contains("loginMarker")) {
            EXPECT_EQ(e.payload["loginMarker"], true);
            if (seen.count++ == 0) seen.first = e.payload["data"].get<std::string>();
        } else if (seen.count == 0) {
            seen.before += e.payload["data"].get<std::string>();
        }
    }
    return seen;
}

// A server can print the marker text before the login, or after it: only the client's own
// marker line ends the login, so the stored password still reaches the real prompt.
TEST_F(SshTerminalStart, TheMarkerTextFromTheServerIsNotTheLogin) {
    test::TempDir dir;
    const auto& user = test::ensure_test_user();
    const std::string fake_prompt = user.name + "@127.0.0.1's password: ";
    test::write_text_file(dir.path() / "banner",
                          "VORLA_CONNECTED\nvorla_connected\n" + fake_prompt);
    test::SshdFixture sshd({{"Banner " + (dir.path() / "banner").string()}});
    test::SshdFixture other;  // its user key is not authorised here
    test::SshClientWrapper client;
    client.trust(sshd);
    // A refused key first: the banner shows well before the real prompt.
    show_banners(client, other.user_key_path());
    test::ScopedEnv env;
    env.set("PATH", client.path_with_wrapper());
    auto id = start_ssh_terminal(records.app, state, password_host(sshd.port()), 80, 24);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(records.wait([&] { return login_events(records, *id).count > 0; }))
        << records.output(*id) << sshd.log();
    EXPECT_NE(sshd.log().find("Accepted password"), std::string::npos) << sshd.log();
    expect_command_runs(*id);
    // Forged after the login too.
    ASSERT_TRUE(
        terminal::write_to_terminal(state, *id, "echo VORLA_''CONNECTED; echo after-$((3*3))\n"));
    ASSERT_TRUE(records.wait_for_output(*id, "after-9")) << records.output(*id);

    auto login = login_events(records, *id);
    EXPECT_EQ(login.count, 1);
    EXPECT_TRUE(login.first.starts_with("VORLA_CONNECTED\r\n")) << login.first;
    // Before it: the banner as the server sent it, and the real prompt after the banner's.
    EXPECT_NE(login.before.find("VORLA_CONNECTED\r\nvorla_connected\r\n"), std::string::npos)
        << login.before;
    const auto banner_prompt = login.before.find(fake_prompt);
    ASSERT_NE(banner_prompt, std::string::npos) << login.before;
    EXPECT_NE(login.before.find(fake_prompt, banner_prompt + 1), std::string::npos) << login.before;
    const std::string out = records.output(*id);
    EXPECT_EQ(out.find(user.password), std::string::npos) << "typed where it echoes: " << out;
}

TEST_F(SshJumpPair, TheJumpPasswordNeverReachesTheTarget) {
    // The jump host takes the key, so its stored password stays unused; the target's banner
    // then ends with the jump host's own prompt.
    const auto& user = test::ensure_test_user();
    test::TempDir dir;
    test::write_text_file(dir.path() / "banner", user.name + "@127.0.0.1's password: ");
    test::SshdFixture jump;
    test::SshdFixture target({{"Banner " + (dir.path() / "banner").string()}});
    const std::string jump_password = "jump-only-secret";
    auto config = through(jump, target, jump_password);
    show_banners(client, jump.user_key_path());
    auto id = start_ssh_terminal(records.app, state, config, 80, 24);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(records.wait_for_output(*id, "VORLA_CONNECTED")) << records.output(*id);
    expect_command_runs(*id);
    ASSERT_TRUE(terminal::write_to_terminal(state, *id, "echo \"port=${SSH_CONNECTION##* }\"\n"));
    EXPECT_TRUE(records.wait_for_output(*id, "port=" + std::to_string(target.port())))
        << records.output(*id);
    EXPECT_EQ(records.output(*id).find(jump_password), std::string::npos) << records.output(*id);
    EXPECT_EQ(records.output(*id).find("command not found"), std::string::npos);
}

TEST_F(SshTerminalStart, StoredPasswordIsNotTypedAfterLogin) {
    test::SshdFixture sshd;
    test::SshClientWrapper client;
    client.trust(sshd);
    // The client logs in with the key, so the stored password is still unused afterwards.
    client.add_config("  IdentityFile " + sshd.user_key_path().string());
    test::ScopedEnv env;
    env.set("PATH", client.path_with_wrapper());

    auto id = start_ssh_terminal(records.app, state, password_host(sshd.port()), 80, 24);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(records.wait_for_output(*id, "VORLA_CONNECTED")) << records.output(*id);
    ASSERT_TRUE(terminal::write_to_terminal(state, *id, "echo 'Pass''word:'\n"));
    ASSERT_TRUE(records.wait_for_output(*id, "Password:")) << records.output(*id);
    // An answer would be written on the reader thread before it reads the next chunk, so it
    // is typed before the second command below and would run (and echo) before it.
    expect_command_runs(*id);
    ASSERT_TRUE(terminal::write_to_terminal(state, *id, "echo done-$((1+1))\n"));
    ASSERT_TRUE(records.wait_for_output(*id, "done-2")) << records.output(*id);
    EXPECT_EQ(records.output(*id).find(test::ensure_test_user().password), std::string::npos)
        << records.output(*id);
}

// After the login the output goes through as the reads gave it: every byte of a large
// text once, in order, in plain output events, and the login flagged once only.
TEST_F(SshTerminalStart, OutputAfterTheLoginArrivesWhole) {
    test::SshdFixture sshd;
    test::SshClientWrapper client;
    client.trust(sshd);
    test::ScopedEnv env;
    env.set("PATH", client.path_with_wrapper());
    // One line (the far pty turns no line end into two) of characters of every length.
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i)
        text += "line " + std::to_string(i) + " é 你好 😀 ";
    fs::path file = fs::temp_directory_path() / ("vorla-ssh-output-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);

    auto id = start_ssh_terminal(records.app, state, password_host(sshd.port()), 80, 24);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(records.wait_for_output(*id, "VORLA_CONNECTED")) << records.output(*id);
    ASSERT_TRUE(terminal::write_to_terminal(state, *id,
                                            "stty -echo; printf 'from-%s:' $((6*7)); cat '" +
                                                file.string() + "'; printf ':to-%s\n' $((6*7))\n"));
    ASSERT_TRUE(records.wait_for_output(*id, ":to-42")) << records.output(*id).substr(0, 2000);
    fs::remove(file);
    std::string out = records.output(*id);
    auto from = out.find("from-42:");
    auto to = out.find(":to-42");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    from += 8;
    ASSERT_EQ(to - from, text.size());
    EXPECT_TRUE(out.compare(from, text.size(), text) == 0) << "the text arrived changed";
    std::size_t flagged = 0;
    for (const auto& e : records.of(*id)) {
        if (e.name != "terminal-output") continue;
        if (e.payload.contains("loginMarker")) {
            ++flagged;
            continue;
        }
        EXPECT_EQ(e.payload.size(), 2u) << e.payload.dump().substr(0, 200);
    }
    EXPECT_EQ(flagged, 1u);
}

TEST_F(SshTerminalStart, FailedStartLeavesNothingBehind) {
    test::TempDir empty_path;
    test::ScopedEnv env;
    env.set("PATH", empty_path.path().string());
    auto before = own_loopback_listeners();

    auto config = password_host(22);
    config.auth_method = "key";
    config.private_key =
        "-----BEGIN OPENSSH PRIVATE KEY-----\\nAAAA\\n-----END OPENSSH PRIVATE KEY-----";
    config.certificate_secret = "ssh-ed25519-cert-v01@openssh.com AAAA";
    config.proxy = state::SshProxyConfig{"http", "127.0.0.1", 9, {}, {}, {}};
    auto id = start_ssh_terminal(records.app, state, config, 80, 24);
    ASSERT_FALSE(id);
    EXPECT_FALSE(id.error().empty());
    EXPECT_TRUE(files_in(secrets_dir).empty());
    EXPECT_TRUE(listeners_return_to(before));
    (void)state.terminal_sessions->with([](auto& map) { EXPECT_TRUE(map.empty()); });
}

TEST_F(SshTerminalStart, RefusedProxySettings) {
    struct Case {
        state::SshProxyConfig proxy;
        std::string error;
    } cases[] = {
        {{"HTTP", "127.0.0.1", 3128, {}, {}, {}}, "unsupported proxy type: HTTP"},
        {{"sock5", "127.0.0.1", 1080, {}, {}, {}}, "unsupported proxy type: sock5"},
        {{"ssh", "127.0.0.1", 22, "  ", {}, {}}, "proxy username is required for SSH jump hosts"},
        {{"ssh", "127.0.0.1", 22, {}, {}, {}}, "proxy username is required for SSH jump hosts"},
    };
    for (const auto& c : cases) {
        auto config = password_host(22);
        config.proxy = c.proxy;
        auto id = start_ssh_terminal(records.app, state, config, 80, 24);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), c.error);
    }
}

}  // namespace
}  // namespace vorla::ssh_terminal
