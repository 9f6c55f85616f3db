/*
 * Runs the SSH connection code end to end against a local sshd, local proxies and an external ssh
 * client. A typical test writes known_hosts, calls detect_remote_host_os with a config from
 * password_config or key_config, then compares the answer with local_os() and looks at what
 * happened to known_hosts. The server is started once per suite, while the home folder is new for
 * each test, so a host recorded by one test is unknown to the next. The JumpHost tests add an ssh
 * client wrapper on PATH and send the connection through a tunnel.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "fixtures/peers.hpp"
#include "keychain/keychain.hpp"
#include "ssh/commands.hpp"
#include "ssh/ssh.hpp"

namespace vorla::ssh {
namespace {

namespace fs = std::filesystem;
using state::SshConnectionConfig;
using state::SshProxyConfig;
using test::read_text_file;

// Adds the missing .ssh folder before writing, as a new home has none. The inner call must stay
// qualified with test::, or this function would call itself.
void write_text_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    test::write_text_file(path, text);
}

// The comma expression makes the signal call part of initialising the constant, so it runs before
// the tests. Writing to a socket whose peer has closed then fails with EPIPE instead of ending the
// whole test process.
const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);

// What the probe prints on this machine (the server runs here too).
std::string local_os() {
    std::string out;
    // Running the same command string as the code under test keeps distribution names out of the
    // expectations.
    test::run_program({"/bin/sh", "-c", std::string(kOsProbeCommand)}, &out);
    return out;
}

// The error names the host as plain host:port, unlike the bracketed form that entry_name() builds
// for known_hosts.
std::string mismatch_text(std::uint16_t port) {
    return "host key verification failed for 127.0.0.1:" + std::to_string(port) +
           ". Remove the old key from known_hosts and try again.";
}

// Compares the prefix at line starts only, and a last line without a newline still counts. For "a
// 1\na 2" and prefix "a ", positions 0 and 4 match, no further newline is found, and the result is
// 2. Callers end the prefix with a space so that port 220 does not match an entry for port 2200.
std::size_t count_lines_starting(const std::string& text, const std::string& prefix) {
    std::size_t n = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (text.compare(pos, prefix.size(), prefix) == 0) ++n;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return n;
}

// Runs `command` on the session and returns its standard output.
std::string run_remote(SshSession& session, const std::string& command) {
    // libssh2 does not allow two threads to use one session at the same time, so the whole
    // exchange from opening to freeing the channel stays inside a single with() call. If the
    // channel cannot be opened, the error text is returned as the output, and the caller's
    // comparison then shows the cause.
    return session.with([&](LIBSSH2_SESSION* s) {
        LIBSSH2_CHANNEL* ch = libssh2_channel_open_session(s);
        if (ch == nullptr) return ssh_error_text(s);
        libssh2_channel_exec(ch, command.c_str());
        std::string out;
        char buf[4096];
        ssize_t n;
        // A read returns 0 at the end of the output and a negative number on an error; both end
        // the loop with what has arrived so far.
        while ((n = libssh2_channel_read(ch, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        libssh2_channel_free(ch);
        return out;
    });
}

// gtest builds a new fixture object for each test, so home_ and app_ start fresh, while the static
// server and the spare keys last for the whole suite. Tests must therefore leave the shared server
// as they found it and keep their changes inside their own home.
class SshSetUp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sshd_ = new test::SshdFixture();
        other_keys_ = new test::TempDir("vorla-other-keys");
        // ssh-keygen writes the private key under the type's name and the public half beside it
        // with ".pub" added, which is the file other_line reads.
        for (const char* type : {"ed25519", "ecdsa"})
            test::run_program({"ssh-keygen", "-q", "-t", type, "-N", "", "-f",
                               (other_keys_->path() / type).string()});
    }
    static void TearDownTestSuite() {
        delete other_keys_;
        delete sshd_;
    }

    const test::SshdFixture& sshd() const { return *sshd_; }
    std::uint16_t port() const { return sshd_->port(); }
    std::string entry_name() const { return "[127.0.0.1]:" + std::to_string(port()); }
    fs::path known_hosts() const { return home_.path() / ".ssh" / "known_hosts"; }
    // Key text is put in a file below this folder when a tunnel's ssh process needs a file name.
    // Tests look here to see whether such a file was made or left behind.
    fs::path runtime_secrets() const { return home_.cache_dir() / "net.vorla" / "runtime-secrets"; }

    // The server's host key of `type` ("ed25519" or "ecdsa") as a known_hosts line.
    std::string host_line(const std::string& type, const std::string& name = "") const {
        // The leading space makes the search match the key type field and not the start of a line.
        // " ecdsa-" leaves the curve open. getline drops the newline, so it is put back to let
        // callers join lines; the result is empty if the server has no key of that type.
        std::istringstream lines(sshd_->known_hosts_lines(name));
        std::string line;
        while (std::getline(lines, line))
            if (line.find(type == "ed25519" ? " ssh-ed25519 " : " ecdsa-") != std::string::npos)
                return line + "\n";
        return {};
    }
    // Another key of the same type under the server's name.
    std::string other_line(const std::string& type, const std::string& name = "") const {
        // A .pub file holds type, key and comment. Reading two words leaves the comment out, and
        // the result pairs the server's name with a key the server does not have.
        std::istringstream pub(read_text_file(other_keys_->path() / (type + ".pub")));
        std::string t, blob;
        pub >> t >> blob;
        return (name.empty() ? entry_name() : name) + " " + t + " " + blob + "\n";
    }

    // A config that logs in as it stands. Tests copy it and change the one field they are about,
    // so a failure can be traced to that field.
    SshConnectionConfig password_config() const {
        SshConnectionConfig c;
        c.host = "127.0.0.1";
        c.port = port();
        c.username = sshd_->user().name;
        c.auth_method = "password";
        c.password = sshd_->user().password;
        return c;
    }
    SshConnectionConfig key_config() const {
        // Clearing the password leaves the key as the only credential, so a successful login
        // proves that the key was used.
        SshConnectionConfig c = password_config();
        c.auth_method = "key";
        c.password.reset();
        c.private_key = sshd_->user_key_path().string();
        return c;
    }

    static inline test::SshdFixture* sshd_ = nullptr;
    static inline test::TempDir* other_keys_ = nullptr;
    test::IsolatedHome home_;
    state::App app_{nullptr};
};

TEST_F(SshSetUp, DetectsTheOsAndRecordsANewHostOnce) {
    // The text has no newline at its end. The new entry must first close that line, or it would
    // become part of the "# end" comment and the host would stay unknown. Four old lines and one
    // entry make the five newlines counted below.
    write_text_file(known_hosts(), "# my hosts\n\nexample.org ssh-ed25519 AAAAC3Nza\n# end");
    auto os = detect_remote_host_os(app_, password_config());
    ASSERT_TRUE(os) << os.error();
    EXPECT_EQ(*os, local_os());
    std::string after = read_text_file(known_hosts());
    EXPECT_TRUE(after.starts_with("# my hosts\n\nexample.org ssh-ed25519 AAAAC3Nza\n# end\n"));
    EXPECT_EQ(count_lines_starting(after, entry_name() + " "), 1u);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 5);

    // The second connection finds the entry and must leave the file byte for byte as it was.
    ASSERT_TRUE(detect_remote_host_os(app_, password_config()));
    EXPECT_EQ(read_text_file(known_hosts()), after);
}

TEST_F(SshSetUp, CreatesTheSshFolderForTheFirstHost) {
    // Makes sure the folder is really absent, so that its existence afterwards is the work of the
    // connection.
    ASSERT_FALSE(fs::exists(known_hosts().parent_path()));
    ASSERT_TRUE(detect_remote_host_os(app_, key_config()));
    std::string text = read_text_file(known_hosts());
    EXPECT_EQ(count_lines_starting(text, entry_name() + " "), 1u);
    // One newline means one line: just the key that was checked is recorded, although the server
    // has both an ed25519 and an ecdsa key.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

// Whatever key type the host was recorded with, the check must not see a changed key.
TEST_F(SshSetUp, AcceptsAHostRecordedWithAnyOfItsKeyTypes) {
    // ssh-keygen -H hashes the host names in place and keeps the old file under another name, so
    // it works in a folder of its own. Hashed names begin with "|1|", which the assertion below
    // uses to confirm that the rewrite took place.
    test::TempDir hashing;
    std::string ed25519 = host_line("ed25519");
    write_text_file(hashing.path() / "kh", ed25519);
    test::run_program({"ssh-keygen", "-q", "-H", "-f", (hashing.path() / "kh").string()});
    std::string hashed = read_text_file(hashing.path() / "kh");
    ASSERT_TRUE(hashed.starts_with("|1|"));
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"ed25519 only", ed25519},
        {"ecdsa only", host_line("ecdsa")},
        {"both", host_line("ecdsa") + ed25519},
        {"hashed ed25519", hashed},
        {"CRLF endings", "# mine\r\n" + ed25519.substr(0, ed25519.size() - 1) + "\r\n"},
    };
    // The server can show either of its keys. With just one type on record, the connection has to
    // ask for that type first, or the server could answer with the other key and look changed. The
    // unchanged file also shows that the second type is not added.
    for (const auto& c : cases) {
        write_text_file(known_hosts(), c.text);
        auto os = detect_remote_host_os(app_, password_config());
        EXPECT_TRUE(os) << c.what << ": " << os.error();
        EXPECT_EQ(read_text_file(known_hosts()), c.text) << c.what;
    }
}

TEST_F(SshSetUp, AcceptsAHostTheExternalClientRecorded) {
    test::SshClientWrapper client;
    fs::create_directories(known_hosts().parent_path());
    std::string out;
    // accept-new records an unknown host without asking, and BatchMode makes the client fail
    // rather than wait for a prompt. The exit status has to be 0 before the recorded file means
    // anything.
    ASSERT_EQ(test::run_program({(client.bin_dir() / "ssh").string(), "-o",
                                 "UserKnownHostsFile=" + known_hosts().string(), "-o",
                                 "StrictHostKeyChecking=accept-new", "-o", "BatchMode=yes", "-i",
                                 sshd().user_key_path().string(), "-p", std::to_string(port()),
                                 sshd().user().name + "@127.0.0.1", "true"},
                                &out),
              0)
        << out;
    std::string recorded = read_text_file(known_hosts());
    ASSERT_FALSE(recorded.empty());
    auto os = detect_remote_host_os(app_, password_config());
    ASSERT_TRUE(os) << os.error();
    // The connection must recognise the client's own entries; an added line would mean that it
    // took the host for a new one.
    EXPECT_EQ(read_text_file(known_hosts()), recorded);
}

// In the second case the file says nothing about the server's ecdsa key. That key must not be
// accepted as new while the recorded ed25519 key does not match. A refusal also leaves the file
// alone, so the old entry is there until the user removes it.
TEST_F(SshSetUp, RefusesChangedHostKeys) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"both types changed", other_line("ed25519") + other_line("ecdsa")},
        {"the only known type changed", other_line("ed25519")},
    };
    for (const auto& c : cases) {
        write_text_file(known_hosts(), c.text);
        auto os = detect_remote_host_os(app_, password_config());
        ASSERT_FALSE(os) << c.what;
        EXPECT_EQ(os.error(), mismatch_text(port())) << c.what;
        EXPECT_EQ(read_text_file(known_hosts()), c.text) << c.what;
    }
}

// The file is read as OpenSSH reads it: markers count, a port other than 22 is looked up
// only under "[host]:port", and lines that cannot be read are passed over.
TEST_F(SshSetUp, ReadsKnownHostsAsTheExternalClientDoes) {
    // Puts the marker on every line the server fixture gives, so the outcome does not depend on
    // which key type is negotiated. A name replaces the host field, which lets the cases use
    // patterns and other hosts.
    auto marked = [&](const std::string& marker, const std::string& name = "") {
        std::istringstream lines(sshd().known_hosts_lines(name));
        std::string out, line;
        while (std::getline(lines, line)) out += marker + " " + line + "\n";
        return out;
    };
    const std::string revoked_text =
        "host key verification failed for 127.0.0.1:" + std::to_string(port()) +
        ": the server's key is marked as revoked in known_hosts.";
    const std::string recorded = entry_name() + " ";
    struct Case {
        const char* what;
        std::string text;
        std::string error;     // empty: the check passes
        std::size_t appended;  // entries of the host added to the file
    } cases[] = {
        {"every key revoked", marked("@revoked"), revoked_text, 0},
        {"revoked beside a trusted entry", host_line("ed25519") + marked("@revoked"), revoked_text,
         0},
        {"revoked under a wildcard", marked("@revoked", "*"), revoked_text, 0},
        {"revoked under a list with the host", marked("@revoked", "x,[127.0.0.1]:*"), revoked_text,
         0},
        {"revoked for another host", marked("@revoked", "example.org"), "", 1},
        {"revoked for a negated host", marked("@revoked", "*,![127.0.0.1]:*"), "", 1},
        {"authority lines name no host key", marked("@cert-authority"), "", 1},
        {"authority line beside the host",
         "@cert-authority " + other_line("ed25519") + host_line("ed25519"), "", 0},
        {"bare name holds another key", other_line("ed25519", "127.0.0.1"), "", 1},
        {"bare name holds the same key", host_line("ed25519", "127.0.0.1"), "", 1},
        {"port 22 entry in brackets", host_line("ed25519", "[127.0.0.1]:22"), "", 1},
        {"unreadable lines around the host",
         "garbage\nexample.org ssh-unheard-of AAAA\nexample.org ssh-ed25519\n@bogus x y z\n" +
             host_line("ed25519") + "example.org\n",
         "", 0},
        {"unreadable line, other key", "garbage\n" + other_line("ed25519"), mismatch_text(port()),
         0},
    };
    for (const auto& c : cases) {
        write_text_file(known_hosts(), c.text);
        auto os = detect_remote_host_os(app_, password_config());
        // gtest evaluates the streamed text only when the check fails, so error() is not read from
        // a result that holds a value. The other branch needs its own test of os for the same
        // reason.
        if (c.error.empty())
            EXPECT_TRUE(os) << c.what << ": " << os.error();
        else
            EXPECT_EQ(os ? std::string("accepted") : os.error(), c.error) << c.what;
        // The old text must survive as the start of the file, so entries are counted in the added
        // part alone. This matters where the old text already names the host, as in "authority
        // line beside the host", which expects 0 additions.
        std::string after = read_text_file(known_hosts());
        ASSERT_TRUE(after.starts_with(c.text)) << c.what;
        EXPECT_EQ(count_lines_starting(after.substr(c.text.size()), recorded), c.appended)
            << c.what;
        // Catches added bytes that are not an entry for this host, which the count above would
        // miss.
        EXPECT_EQ(after.size() > c.text.size(), c.appended > 0) << c.what;
    }
}

// Known_hosts is removed before each case in the table and must hold the host again afterwards,
// even though the login failed. This fixes the order: the host key is checked and recorded first,
// and a missing password, blank key or unknown method is reported after that.
TEST_F(SshSetUp, LoginFailuresComeAfterTheHostKeyCheck) {
    auto no_password = password_config();
    no_password.password.reset();
    auto empty_password = password_config();
    empty_password.password = "";
    auto wrong_password = password_config();
    wrong_password.password = "not-the-password";
    auto no_key = key_config();
    no_key.private_key = " \t";
    auto missing_key_file = key_config();
    missing_key_file.private_key = (home_.path() / "no-such-key").string();
    auto other_method = password_config();
    // Method names are compared exactly, so a capital letter is enough to make this one
    // unsupported.
    other_method.auth_method = "Password";
    struct Case {
        const char* what;
        SshConnectionConfig config;
        std::string error;
    } cases[] = {
        {"no password", no_password, "password is required for this connection"},
        {"empty password", empty_password, "password is required for this connection"},
        {"wrong password", wrong_password,
         "[Session(-18)] Authentication failed (username/password)"},
        {"blank key", no_key, "private key is required for this connection"},
        {"unknown method", other_method, "unsupported authentication method"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(known_hosts(), ec);
        auto os = detect_remote_host_os(app_, c.config);
        ASSERT_FALSE(os) << c.what;
        EXPECT_EQ(os.error(), c.error) << c.what;
        EXPECT_EQ(count_lines_starting(read_text_file(known_hosts()), entry_name() + " "), 1u)
            << c.what;
    }
    auto os = detect_remote_host_os(app_, missing_key_file);
    ASSERT_FALSE(os);
    // The number and wording come from the library, so just the form of a session error is checked
    // here.
    EXPECT_TRUE(os.error().starts_with("[Session(-")) << os.error();
}

TEST_F(SshSetUp, AHostThatNeverSpeaksSshEndsTheStartWithinItsLimit) {
    // Accepts every connection and never writes a byte.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The zeroed port asks the kernel for any free one, and getsockname below reads back which it
    // chose.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // The kernel completes connections for a listening socket even though accept is not called.
    // The client's connect therefore succeeds, and it then waits for an SSH greeting that does not
    // come, which is the state the time limit is for.
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    auto config = password_config();
    config.port = ntohs(at.sin_port);
    auto os = detect_remote_host_os(app_, config);
    ::close(listener);
    ASSERT_FALSE(os);
    EXPECT_EQ(os.error(),
              "the host accepted the connection but did not answer as an SSH server within 20 s");
}

TEST_F(SshSetUp, LogsInWithKeysFromAnyField) {
    std::string text = sshd().user_key_text();
    std::string escaped;
    // Turns each newline into a backslash and an "n", the shape a key takes when stored as a
    // one-line string. The loop after it cuts the trailing pairs, two characters at a time, so the
    // key also has to load without its final newline.
    for (char ch : text) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    while (escaped.ends_with("\\n")) escaped.resize(escaped.size() - 2);

    auto by_path = key_config();
    auto inline_text = key_config();
    inline_text.private_key = text;
    auto secret_escaped = key_config();
    // A blank private_key counts as not set; otherwise it would hide the secret field that this
    // case is about.
    secret_escaped.private_key = "  ";
    secret_escaped.private_key_secret = escaped;
    struct Case {
        const char* what;
        SshConnectionConfig config;
    } cases[] = {
        {"path", by_path}, {"inline text", inline_text}, {"escaped secret", secret_escaped}};
    for (const auto& c : cases) {
        auto os = detect_remote_host_os(app_, c.config);
        ASSERT_TRUE(os) << c.what << ": " << os.error();
        EXPECT_EQ(*os, local_os()) << c.what;
    }
    // Keys are used from memory: nothing is written for a direct connection.
    EXPECT_FALSE(fs::exists(runtime_secrets()));
}

TEST_F(SshSetUp, ConnectsThroughProxiesAndRecordsTheRealHost) {
    // Both proxies lead to the same sshd, so the known_hosts entry must carry the server's port
    // and not the proxy's. The file is removed before each case, because an entry left by the
    // first would let the second pass without recording anything.
    test::SocksFixture socks;
    test::HttpProxyFixture http;
    struct Case {
        const char* what;
        SshProxyConfig proxy;
    } cases[] = {
        {"socks5", {"socket", "127.0.0.1", socks.port(), socks.user(), socks.password(), {}}},
        {"http", {"http", "127.0.0.1", http.port(), http.user(), http.password(), {}}},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(known_hosts(), ec);
        auto config = password_config();
        config.proxy = c.proxy;
        auto os = detect_remote_host_os(app_, config);
        ASSERT_TRUE(os) << c.what << ": " << os.error();
        EXPECT_EQ(*os, local_os()) << c.what;
        std::string text = read_text_file(known_hosts());
        EXPECT_EQ(count_lines_starting(text, entry_name() + " "), 1u) << c.what << ": " << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.what;
    }
}

TEST_F(SshSetUp, RejectsProxyKindsExactly) {
    auto config = password_config();
    // Kinds are case-sensitive: "http" works in the test above, "HTTP" does not. The missing
    // known_hosts file shows that the refusal comes before any host key is checked.
    config.proxy = SshProxyConfig{"HTTP", "127.0.0.1", 1, {}, {}, {}};
    auto os = detect_remote_host_os(app_, config);
    ASSERT_FALSE(os);
    EXPECT_EQ(os.error(), "unsupported proxy type: HTTP");
    EXPECT_FALSE(fs::exists(known_hosts()));
}

// One sshd plays both the jump host and the target, so a single port appears on both sides of the
// tunnel. Members are destroyed in reverse order, so env_ goes before the client_ whose folder it
// put on PATH.
class JumpHost : public SshSetUp {
  protected:
    void SetUp() override {
        // The code under test finds ssh through PATH, so this must be set before a test opens a
        // connection. The wrapper then records the arguments of each call.
        env_.set("PATH", client_.path_with_wrapper());
        client_.trust(sshd());
    }
    SshConnectionConfig through_jump(SshConnectionConfig c) const {
        c.proxy = SshProxyConfig{"ssh",     "127.0.0.1", port(), " " + sshd().user().name + " ",
                                 "ignored", {}};
        return c;
    }
    test::SshClientWrapper client_;
    test::ScopedEnv env_;
};

TEST_F(JumpHost, DetectsThroughATunnelWithAKeyFileOrKeyText) {
    auto by_path = through_jump(key_config());
    auto by_text = through_jump(key_config());
    by_text.private_key = sshd().user_key_text();
    for (const auto& config : {by_path, by_text}) {
        auto os = detect_remote_host_os(app_, config);
        ASSERT_TRUE(os) << os.error();
        EXPECT_EQ(*os, local_os());
    }
    // The calls come in the order of the loop, so calls[0] belongs to the key path and calls[1] to
    // the key text.
    auto calls = client_.invocations();
    ASSERT_EQ(calls.size(), 2u);
    std::string forward_prefix = ":127.0.0.1:" + std::to_string(port());
    for (const auto& argv : calls) {
        // Stops the test before the indexes below, up to 14, could run past the end.
        ASSERT_EQ(argv.size(), 15u);
        EXPECT_EQ(argv[0], "-N");
        // The local port in front of this suffix differs from run to run, so only the target's
        // part is compared.
        EXPECT_TRUE(argv[2].ends_with(forward_prefix)) << argv[2];
        // Command lines can be read by other processes, so ssh must be given a file name and not
        // the key itself.
        EXPECT_EQ(argv[12].find("BEGIN"), std::string::npos) << "key text passed as a name";
        // "--" ends the options, so the destination after it cannot be taken for one.
        EXPECT_EQ(argv[13], "--");
        EXPECT_EQ(argv[14], sshd().user().name + "@127.0.0.1");
    }
    EXPECT_EQ(calls[0][12], sshd().user_key_path().string());
    // The key text went through a private file that is gone again.
    EXPECT_TRUE(calls[1][12].starts_with(runtime_secrets().string())) << calls[1][12];
    EXPECT_FALSE(fs::exists(calls[1][12]));
    // Recorded under the real host, never the tunnel's port.
    std::string text = read_text_file(known_hosts());
    EXPECT_EQ(count_lines_starting(text, entry_name() + " "), 1u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(JumpHost, ClosingEndsTheTunnelAndRemovesTheKeyFile) {
    auto config = through_jump(key_config());
    config.private_key = sshd().user_key_text();
    auto opened = open_ssh_session(app_, config);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(opened->tunnel);
    ASSERT_TRUE(opened->key_file);
    // The process id and the path are copied now because close() lets go of the tunnel and the key
    // file, and both are needed to check that they are gone.
    pid_t pid = opened->tunnel->pid();
    fs::path key = *opened->key_file;
    EXPECT_TRUE(fs::exists(key));
    EXPECT_EQ(run_remote(*opened->session, "echo shared"), "shared\n");
    opened->close();
    // Signal 0 sends nothing and just asks whether the process exists. ESRCH means that it has
    // ended and was also waited for, since a zombie would still be found.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(fs::exists(key));
    EXPECT_FALSE(opened->session);
}

TEST_F(JumpHost, ATunnelThatCannotLogInFails) {
    // Password login to the target: the tunnel gets no key and cannot log in without a prompt.
    auto config = through_jump(password_config());
    auto os = detect_remote_host_os(app_, config);
    ASSERT_FALSE(os);
    // The message names the jump host with its trimmed user and its own port. No known_hosts file
    // appears, since the target's host key was never reached.
    EXPECT_EQ(os.error(), "failed to establish proxy tunnel. Make sure the jump host " +
                              sshd().user().name + "@127.0.0.1:" + std::to_string(port()) +
                              " can be reached without interactive prompts.");
    EXPECT_FALSE(fs::exists(known_hosts()));
}

TEST_F(JumpHost, NeedsAJumpUserName) {
    // A missing name and a blank one are treated alike. The empty list of calls at the end shows
    // that the check comes before ssh is started.
    for (std::optional<std::string> user :
         {std::optional<std::string>{}, std::optional<std::string>{" "}}) {
        auto config = through_jump(key_config());
        config.proxy->username = user;
        auto os = detect_remote_host_os(app_, config);
        ASSERT_FALSE(os);
        EXPECT_EQ(os.error(), "proxy username is required for SSH jump hosts");
    }
    EXPECT_TRUE(client_.invocations().empty());
}

TEST_F(SshSetUp, ASharedSessionServesSeveralThreads) {
    auto opened = open_ssh_session(app_, key_config());
    ASSERT_TRUE(opened) << opened.error();
    // A direct connection has neither a tunnel nor a key file, even with key login.
    EXPECT_FALSE(opened->tunnel);
    EXPECT_FALSE(opened->key_file);
    SshSessionHandle shared = opened->session;
    // The vector has its full size before the threads start and each thread appends to its own
    // string, so no lock is needed here. The index is captured by value because the loop goes on
    // changing it. The session is what they share: if exchanges mixed, a digit would land in
    // another thread's result. Thread 2 must end with "2\n" five times.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round)
                results[i] += run_remote(*shared, "echo " + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::string one = std::to_string(i) + "\n";
        EXPECT_EQ(results[i], one + one + one + one + one);
    }
    opened->close();
    // The copy keeps the session usable after its opener let go.
    EXPECT_EQ(run_remote(*shared, "echo still"), "still\n");
}

TEST_F(SshSetUp, ParallelFirstConnectionsRecordTheHostOnce) {
    // Several threads may find the host unknown at the same moment. One entry at the end requires
    // that looking up and adding do not overlap between them; otherwise up to four lines could
    // appear.
    std::vector<std::thread> threads;
    std::vector<std::string> errors(4);
    for (std::size_t i = 0; i < errors.size(); ++i)
        threads.emplace_back([&, i] {
            auto os = detect_remote_host_os(app_, key_config());
            // Errors are kept per thread and checked after the joins, so the expectations run on
            // the main thread.
            if (!os) errors[i] = os.error();
        });
    for (auto& t : threads) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    EXPECT_EQ(count_lines_starting(read_text_file(known_hosts()), entry_name() + " "), 1u);
}

TEST_F(SshSetUp, CommandReadsTheConnectionArgument) {
    lib::CommandTable table;
    register_ssh_commands(table);
    const auto* entry = table.find("detect_remote_host_os");
    ASSERT_NE(entry, nullptr);
    // The context takes shared pointers, so this test makes its own App and does not use app_. The
    // isolated home still applies.
    auto app = std::make_shared<state::App>(nullptr);
    auto st = std::make_shared<state::TerminalState>();
    auto call = [&](json::Json args) {
        lib::Args a("detect_remote_host_os", lib::Payload{std::move(args)});
        lib::CommandContext ctx{app, st, a};
        return entry->immediate(ctx);
    };
    auto ok = call({{"connection",
                     {{"host", "127.0.0.1"},
                      {"port", port()},
                      {"username", sshd().user().name},
                      {"authMethod", "password"},
                      {"password", sshd().user().password}}}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(*ok, json::Out(local_os()));
    auto bad = call(json::Json::object());
    ASSERT_FALSE(bad);
    // The rest of the message depends on how the argument reader words a missing value, so only
    // the fixed start is compared.
    EXPECT_TRUE(
        bad.error().starts_with("invalid args `connection` for command `detect_remote_host_os`: "))
        << bad.error();
}

// Hosts whose login works but whose commands do not: the probe ends with an error, within
// the limit when the command never finishes.
TEST_F(SshSetUp, DetectionOnHostsThatDoNotRunTheProbe) {
    struct Case {
        const char* what;
        const char* force_command;
        std::string error;
    } cases[] = {
        {"a host that serves only SFTP", "internal-sftp",
         "remote os detection failed with exit status 1: This service allows sftp connections "
         "only."},
        {"a command that never ends", "sleep 607", host_silent_text()},
    };
    for (const auto& c : cases) {
        // ForceCommand makes sshd run the given command in place of the one the client asks for,
        // while the login itself goes on working. The SFTP server prints its refusal and exits
        // with 1; the sleep outlasts the limit. The login details still come from the shared
        // server, so just the port is changed.
        test::SshdFixture host(
            test::SshdOptions{.extra_config = {std::string("ForceCommand ") + c.force_command}});
        auto config = password_config();
        config.port = host.port();
        auto os = detect_remote_host_os(app_, config);
        ASSERT_FALSE(os) << c.what << ": " << *os;
        EXPECT_EQ(os.error(), c.error) << c.what;
    }
}

// A proxy password kept in the keychain is the one sent; a wrong one is the proxy's refusal.
TEST_F(SshSetUp, ProxyPasswordsFromTheKeychain) {
    test::SocksFixture socks;
    test::HttpProxyFixture http;
    const std::string good = "vorla-test-proxy-good", bad = "vorla-test-proxy-bad";
    // The two proxies have their own passwords and need an id each, while one wrong secret serves
    // both refusal cases.
    ASSERT_TRUE(keychain::set_keychain_secret(good + "-socks", socks.password()).has_value());
    ASSERT_TRUE(keychain::set_keychain_secret(good + "-http", http.password()).has_value());
    ASSERT_TRUE(keychain::set_keychain_secret(bad, "not-the-password").has_value());
    // The plain password field stays empty in each row and the last field names the keychain
    // entry, so the proxy can only be given the stored secret. The refusals differ by protocol:
    // SOCKS5 gives a fixed text, HTTP the proxy's status line.
    struct Case {
        const char* what;
        SshProxyConfig proxy;
        std::optional<std::string> error;  // none: the probe answers
    } cases[] = {
        {"socks5", {"socket", "127.0.0.1", socks.port(), socks.user(), {}, good + "-socks"}, {}},
        {"http", {"http", "127.0.0.1", http.port(), http.user(), {}, good + "-http"}, {}},
        {"socks5, wrong password",
         {"socket", "127.0.0.1", socks.port(), socks.user(), {}, bad},
         "SOCKS5 authentication failed"},
        {"http, wrong password",
         {"http", "127.0.0.1", http.port(), http.user(), {}, bad},
         "proxy connect failed: HTTP/1.0 401 Unauthorized"},
    };
    for (const auto& c : cases) {
        auto config = password_config();
        config.proxy = c.proxy;
        auto os = detect_remote_host_os(app_, config);
        if (!c.error) {
            ASSERT_TRUE(os) << c.what << ": " << os.error();
            EXPECT_EQ(*os, local_os()) << c.what;
        } else {
            ASSERT_FALSE(os) << c.what;
            EXPECT_EQ(os.error(), *c.error) << c.what;
        }
    }
    // The keychain is not part of the fixture's members, so the entries are deleted by hand. The
    // results are dropped on purpose, as they have no bearing on what was tested.
    for (const auto& id : {good + "-socks", good + "-http", bad})
        (void)keychain::delete_keychain_secret(id);
}

}  // namespace
}  // namespace vorla::ssh
