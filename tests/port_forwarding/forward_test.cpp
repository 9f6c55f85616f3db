// Forwards through the real ssh client against a throwaway sshd, driven through the dispatcher.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "fixtures/loopback.hpp"
#include "fixtures/peers.hpp"
#include "port_forwarding/check.hpp"
#include "port_forwarding/session.hpp"
#include "proxy/proxy.hpp"
#include "support.hpp"

namespace vorla::port_forwarding {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Driver;
using vorla::test::EchoServer;
using vorla::test::round_trip;

// 'Z' for a zombie, another state letter while it runs, 0 once it is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name in a stat line sits in parentheses and may hold spaces or parentheses
    // itself, so the search runs from the end. In "12 (a) b) S 1" the last ')' is the one before "
    // S", and the state letter is two characters past it.
    auto close = text.rfind(')');
    // A process that is gone has no stat file: the stream fails to open, the text stays empty, and
    // the answer is 0. A zombie still has its file, so it does not pass for gone.
    if (close == std::string::npos || close + 2 >= text.size()) return 0;
    return text[close + 2];
}

// A socket on [::1]: listening at a free port (which goes to `port`), or connected to `port`;
// -1 when that fails.
int ipv6_loopback_socket(std::uint16_t& port, bool listen) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    // Port 0 lets the kernel pick a free port when listening.
    addr.sin6_port = htons(listen ? 0 : port);
    socklen_t len = sizeof addr;
    auto* a = reinterpret_cast<sockaddr*>(&addr);
    // The steps stop at the first failure. When listening, getsockname writes the port the kernel
    // chose back into addr, which is where it is read from below.
    bool ok = fd >= 0 && (listen ? ::bind(fd, a, len) == 0 && ::listen(fd, 4) == 0 &&
                                       ::getsockname(fd, a, &len) == 0
                                 : ::connect(fd, a, len) == 0);
    // The descriptor is closed here on failure, so a caller owns one only when the result is not
    // -1.
    if (!ok) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // When connecting, the caller's port is left as it was.
    if (listen) port = ntohs(addr.sin6_port);
    return fd;
}

// The key names without their order, so that comparing with an expected set fails for a missing
// key as well as for an extra one.
std::set<std::string> keys_of(const json& row) {
    std::set<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.insert(k);
    return keys;
}

// Holds a real sshd, an echo server as the forward's target and the Driver that runs the commands.
// Each test gets its own set. The helpers wrap the three port forward commands and look at what a
// forward leaves in the process table, the session map and the runtime secrets directory.
class PortForwardThroughSsh : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        wrapper_.trust(sshd_);
        // The client is looked up on the PATH when a forward starts, so this has to be in place
        // before the first start; a test that changes PATH later changes what the next start
        // finds.
        env_.set("PATH", wrapper_.path_with_wrapper());
        driver_ = std::make_unique<Driver>();
    }
    // The driver goes first, while the sshd, the echo server and the temporary home still stand;
    // those are members and are destroyed after TearDown.
    void TearDown() override { driver_.reset(); }

    // Connection details for the fixture's own account. The password or the key text is added just
    // for the matching method, so a "key" connection carries no password that could log in
    // instead.
    json connection(const std::string& auth = "password") const {
        json c = {{"host", sshd_.host()},
                  {"port", sshd_.port()},
                  {"username", sshd_.user().name},
                  {"authMethod", auth}};
        if (auth == "password") c["password"] = sshd_.user().password;
        if (auth == "key") c["privateKey"] = sshd_.user_key_text();
        return c;
    }

    // Returns the command's raw result, for tests that expect an error. A null name is left out of
    // the payload altogether instead of being sent as null.
    lib::CommandResult start(json connection, json forward, json name = nullptr) {
        json payload = {{"connection", std::move(connection)}, {"forward", std::move(forward)}};
        if (!name.is_null()) payload["name"] = std::move(name);
        return driver_->call("start_port_forward", {{"payload", std::move(payload)}});
    }

    // For starts that should work. It returns a value, so it cannot use ASSERT, which needs a void
    // function: a failed start is recorded, the test goes on with an empty id and fails again at
    // its next step.
    std::string started(json connection, json forward, json name = nullptr) {
        auto r = start(std::move(connection), std::move(forward), std::move(name));
        EXPECT_TRUE(r) << r.error();
        return r ? r->get<std::string>() : "";
    }

    // The reply is written out and parsed again, so callers compare what has been through JSON
    // text. A failed call gives an empty array, which looks like "no forwards", but the
    // expectation above it has already failed the test.
    json list() {
        auto r = driver_->call("list_port_forwards", json::object());
        EXPECT_TRUE(r) << r.error();
        return r ? json::parse(r->dump()) : json::array();
    }

    // A failed ASSERT in this helper leaves the helper and not the test that called it; the same
    // goes for the other void helpers here.
    void stop(const std::string& id) {
        auto r = driver_->call("stop_port_forward", {{"sessionId", id}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
    }

    // Looks into the session map directly, as the listed rows carry no pid. An unknown id gives
    // -1, so the pid has to be read while the forward is still in the map, before it is stopped.
    pid_t client_pid(const std::string& id) {
        auto pid = driver_->backend().state()->port_forward_sessions->with([&](auto& map) {
            auto it = map.find(id);
            return it == map.end() ? pid_t(-1) : it->second->client.pid();
        });
        return pid.value_or(-1);
    }

    std::vector<fs::path> runtime_secret_files() const {
        std::vector<fs::path> files;
        std::error_code ec;
        // With an error code passed in, a directory that does not exist yields no entries instead
        // of throwing, so "never created" and "empty" both come out as no files.
        for (const auto& e :
             fs::directory_iterator(home_.cache_dir() / "net.vorla" / "runtime-secrets", ec))
            files.push_back(e.path());
        return files;
    }

    // The port the forward listens on, once it accepts (ssh sets it up after the login).
    void wait_until_listening(std::uint16_t port, const std::string& id) {
        ASSERT_TRUE(vorla::test::wait_for_port(port, 20000))
            << "forward never listened; output: " << driver_->log().output(id);
    }

    // Stops the forward and checks what a stop leaves: no row, one exit, no listener, no
    // zombie.
    void stop_and_check(const std::string& id, std::uint16_t port) {
        // Read before the stop, since the session map is where the pid is found and a stopped
        // forward is no longer in it.
        pid_t pid = client_pid(id);
        ASSERT_GT(pid, 0);
        stop(id);
        EXPECT_EQ(list(), json::array());
        // An empty reply is the proof here: with the listener gone, no bytes can come back.
        EXPECT_EQ(round_trip(port, "x"), "");
        // The stop's reply alone does not settle the process checks below; the exit event is
        // awaited first.
        ASSERT_TRUE(driver_->log().wait_for_exit(id));
        EXPECT_EQ(process_state(pid), 0) << "client left as a zombie or still running";
        auto events = driver_->log().of(id);
        ASSERT_FALSE(events.empty());
        // Exit has to be the last event, so a consumer can drop the id once it sees it. The count
        // below catches a stop and the client's own end each reporting an exit.
        EXPECT_EQ(events.back().name, "port-forward-exit");
        EXPECT_EQ(driver_->log().exits(id), 1u);
    }

    // Members are destroyed in reverse order, so the home, declared first, outlives the rest.
    vorla::test::IsolatedHome home_;
    vorla::test::SshdFixture sshd_;
    vorla::test::SshClientWrapper wrapper_;
    vorla::test::ScopedEnv env_;
    EchoServer echo_;
    std::unique_ptr<Driver> driver_;
};

TEST_F(PortForwardThroughSsh, LocalForwardCarriesBytesBothWaysAndIsListed) {
    std::uint16_t port = vorla::test::free_port();
    std::string id = started(connection("password"), {{"kind", "local"},
                                                      {"bindPort", port},
                                                      {"targetHost", " 127.0.0.1 "},
                                                      {"targetPort", echo_.port()}});
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    ASSERT_EQ(id.rfind("pf-", 0), 0u) << id;
    wait_until_listening(port, id);
    EXPECT_EQ(round_trip(port, "ping through the forward"), "ping through the forward");
    // The login prompt shows in the output even though the stored password answers it without a
    // user.
    EXPECT_NE(driver_->log().output(id).find("password:"), std::string::npos);
    // The client says it runs once logged in with the forward in place.
    EXPECT_TRUE(driver_->log().wait([&] {
        // Waited for instead of checked once, because the port can accept before the line has
        // reached the log.
        return driver_->log().output(id).find(port_forwarding::kForwardReadyLine) !=
               std::string::npos;
    })) << driver_->log().output(id);

    json rows = list();
    ASSERT_EQ(rows.size(), 1u);
    const json& row = rows[0];
    // The whole set is compared, so a field added to the row or dropped from it fails here and not
    // just in the checks of single values.
    EXPECT_EQ(keys_of(row),
              (std::set<std::string>{"sessionId", "name", "connectionHost", "connectionPort",
                                     "connectionUsername", "kind", "bindHost", "bindPort",
                                     "targetHost", "targetPort", "startedAt"}));
    EXPECT_EQ(row["sessionId"], id);
    EXPECT_TRUE(row["name"].is_null());
    EXPECT_EQ(row["connectionHost"], sshd_.host());
    EXPECT_EQ(row["connectionPort"], sshd_.port());
    EXPECT_EQ(row["connectionUsername"], sshd_.user().name);
    EXPECT_EQ(row["kind"], "local");
    EXPECT_EQ(row["bindHost"], "127.0.0.1");
    EXPECT_EQ(row["bindPort"], port);
    EXPECT_EQ(row["targetHost"], "127.0.0.1");
    EXPECT_EQ(row["targetPort"], echo_.port());
    EXPECT_GT(row["startedAt"].get<std::uint64_t>(), 0u);

    stop_and_check(id, port);
}

// ssh separates the parts of a forward with colons, so an address such as ::1 has to be bracketed
// for the client. The rows still show it without brackets.
TEST_F(PortForwardThroughSsh, Ipv6BindAndTargetAddressesAreBracketed) {
    std::uint16_t target_port = 0;
    int listener = ipv6_loopback_socket(target_port, true);
    ASSERT_GE(listener, 0) << "no IPv6 loopback here";
    // Serves a single connection: it echoes what it reads, at most 4 bytes, and ends. The
    // connection that tests the port therefore has to be the one that carries the data.
    std::thread echo_once([listener] {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        vorla::test::send_all(fd, vorla::test::read_some(fd, 4));
        ::close(fd);
    });
    std::uint16_t port = vorla::test::free_port();
    std::string id = started(connection("password"), {{"kind", "local"},
                                                      {"bindHost", "::1"},
                                                      {"bindPort", port},
                                                      {"targetHost", "::1"},
                                                      {"targetPort", target_port}});
    int fd = -1;
    // ssh listens once it has logged in; one that refused the forward ends and says why.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Connects until it works and keeps that socket. A separate probe, as in wait_until_listening,
    // would make ssh open a connection to the target and use up the one the echo thread accepts.
    // An exit event ends the loop early, so a refused forward does not cost the full 30 seconds.
    while (fd < 0 && !driver_->log().exits(id) && std::chrono::steady_clock::now() < limit) {
        fd = ipv6_loopback_socket(port, false);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string echoed;
    if (fd >= 0) {
        vorla::test::send_all(fd, "ping");
        echoed = vorla::test::read_some(fd, 4);
        ::close(fd);
    }
    ::shutdown(listener, SHUT_RDWR);
    // Shutting the listener down wakes a thread still blocked in accept, so the join returns even
    // when the forward never came up.
    echo_once.join();
    ::close(listener);
    // The assertions wait until after the join: leaving the test with a thread still joinable
    // would end the whole program. By now fd is closed and its number just tells whether a
    // connection was made.
    ASSERT_GE(fd, 0) << "forward never listened; output: " << driver_->log().output(id);
    EXPECT_EQ(echoed, "ping");
    EXPECT_EQ(list()[0]["bindHost"], "::1");
    EXPECT_EQ(list()[0]["targetHost"], "::1");
    stop(id);
    ASSERT_TRUE(driver_->log().wait_for_exit(id));
}

// A dynamic forward has no fixed target: the one given here is dropped and listed as null. The
// blank bind host counts as not given and becomes 127.0.0.1.
TEST_F(PortForwardThroughSsh, DynamicForwardServesSocksConnect) {
    std::uint16_t port = vorla::test::free_port();
    std::string id = started(connection("key"),
                             {{"kind", "dynamic"},
                              {"bindHost", "  "},
                              {"bindPort", port},
                              {"targetHost", "ignored"},
                              {"targetPort", 9}},
                             "socks");
    wait_until_listening(port, id);
    // Key login puts the key text into a file for the client. The paths are kept while the forward
    // runs, so the end of the test can check that these very files are gone.
    std::vector<fs::path> key_files = runtime_secret_files();
    EXPECT_EQ(key_files.size(), 1u);

    state::SshProxyConfig socks;
    socks.kind = "socket";
    socks.host = "127.0.0.1";
    socks.port = port;
    // The project's own SOCKS client is the peer. The echo server's address travels in its
    // request, and ssh connects to it from the server side.
    auto stream = proxy::connect_through_proxy(socks, "127.0.0.1", echo_.port());
    ASSERT_TRUE(stream) << stream.error();
    vorla::test::send_all(stream->fd(), "through socks");
    // 13 is the length of "through socks".
    EXPECT_EQ(vorla::test::read_some(stream->fd(), 13), "through socks");
    stream->close();

    json rows = list();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "socks");
    EXPECT_EQ(rows[0]["kind"], "dynamic");
    EXPECT_EQ(rows[0]["bindHost"], "127.0.0.1");
    EXPECT_TRUE(rows[0]["targetHost"].is_null());
    EXPECT_TRUE(rows[0]["targetPort"].is_null());

    stop_and_check(id, port);
    for (const auto& f : key_files) EXPECT_FALSE(fs::exists(f)) << f;
}

// Here the listener belongs to sshd, and each connection travels back to the client, which opens
// the target. The server runs on this machine, so its loopback port can be reached from the test.
TEST_F(PortForwardThroughSsh, RemoteForwardListensOnTheServer) {
    std::uint16_t port = vorla::test::free_port();
    std::string id = started(connection("key"), {{"kind", "remote"},
                                                 {"bindPort", port},
                                                 {"targetHost", "127.0.0.1"},
                                                 {"targetPort", echo_.port()}});
    wait_until_listening(port, id);
    EXPECT_EQ(round_trip(port, "back from the server"), "back from the server");
    EXPECT_EQ(list()[0]["kind"], "remote");
    stop_and_check(id, port);
}

TEST_F(PortForwardThroughSsh, TakenBindPortEndsWithSshsMessage) {
    std::uint16_t port = 0;
    // This socket holds the port for as long as the client tries, so ssh's own bind has to fail.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(holder, 1), 0);
        ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
        // Bound with port 0, so the number is known only after the bind.
        port = ntohs(addr.sin_port);
    }
    std::string id = started(connection("key"), {{"kind", "local"},
                                                 {"bindPort", port},
                                                 {"targetHost", "127.0.0.1"},
                                                 {"targetPort", echo_.port()}});
    // The client may have ended and left the map before this line runs. The pid is then -1, and
    // the process check at the end is skipped.
    pid_t pid = client_pid(id);
    // The result is kept and asserted after the holder is closed, so a failure does not leave the
    // port taken.
    bool ended = driver_->log().wait_for_exit(id);
    ::close(holder);
    ASSERT_TRUE(ended);
    std::string output = driver_->log().output(id);
    EXPECT_NE(output.find("Address already in use"), std::string::npos) << output;
    // The login itself works, so the ready line would mislead: it must not appear when the forward
    // could not be set up.
    EXPECT_EQ(output.find(port_forwarding::kForwardReadyLine), std::string::npos) << output;
    EXPECT_EQ(list(), json::array());
    EXPECT_EQ(driver_->log().exits(id), 1u);
    // The key file has to go when the client ends by itself too, with no stop command involved.
    EXPECT_TRUE(runtime_secret_files().empty());
    if (pid > 0) {
        EXPECT_EQ(process_state(pid), 0);
    }
}

// The proxy asks for a login, so the forward works only if its user and password are passed on as
// well.
TEST_F(PortForwardThroughSsh, ThroughSocksProxy) {
    vorla::test::SocksFixture socks;
    json c = connection("password");
    c["proxy"] = {{"kind", "socket"},
                  {"host", "127.0.0.1"},
                  {"port", socks.port()},
                  {"username", socks.user()},
                  {"password", socks.password()}};
    std::uint16_t port = vorla::test::free_port();
    std::string id = started(c, {{"kind", "local"},
                                 {"bindPort", port},
                                 {"targetHost", "127.0.0.1"},
                                 {"targetPort", echo_.port()}});
    wait_until_listening(port, id);
    EXPECT_EQ(round_trip(port, "via socks5"), "via socks5");
    // The row names the real server, not the bridge.
    EXPECT_EQ(list()[0]["connectionPort"], sshd_.port());
    stop_and_check(id, port);
}

// A proxy that refuses the forward's connection: the client only sees its connection closed,
// so the forward's output names what the proxy answered before the forward ends.
TEST_F(PortForwardThroughSsh, AProxysRefusalIsNamedInTheOutput) {
    vorla::test::SocksFixture socks;
    vorla::test::HttpProxyFixture http;
    // One row for each kind of proxy: the user name is right and the password wrong, and `says` is
    // the text the output must hold.
    struct Case {
        const char* kind;
        std::uint16_t port;
        std::string user;
        std::string says;
    } cases[] = {
        {"socket", socks.port(), socks.user(), "proxy: SOCKS5 authentication failed"},
        {"http", http.port(), http.user(),
         "proxy: proxy connect failed: HTTP/1.0 401 Unauthorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        json conn = connection("password");
        conn["proxy"] = {{"kind", c.kind},
                         {"host", "127.0.0.1"},
                         {"port", c.port},
                         {"username", c.user},
                         {"password", "not-the-proxy-password"}};
        // The start itself succeeds. The refusal comes later, when the client tries to connect, so
        // it shows in the output and not as the command's error.
        std::string id = started(conn, {{"kind", "local"},
                                        {"bindPort", vorla::test::free_port()},
                                        {"targetHost", "127.0.0.1"},
                                        {"targetPort", echo_.port()}});
        ASSERT_TRUE(driver_->log().wait_for_exit(id));
        std::string output = driver_->log().output(id);
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_EQ(driver_->log().exits(id), 1u);
        // The refusal has to be logged before the exit, or a consumer that stops at the exit would
        // miss it.
        EXPECT_TRUE(driver_->log().exit_is_last(id));
    }
    EXPECT_EQ(list(), json::array());
}

TEST_F(PortForwardThroughSsh, ThroughJumpHostAnsweringBothPasswords) {
    // The client refuses a jump host that is its own target, so reach the same sshd by name.
    wrapper_.trust(sshd_, "[localhost]:" + std::to_string(sshd_.port()));
    json c = connection("password");
    c["host"] = "localhost";
    c["proxy"] = {{"kind", "ssh"},
                  {"host", "127.0.0.1"},
                  {"port", sshd_.port()},
                  {"username", " " + sshd_.user().name + " "},
                  {"password", sshd_.user().password}};
    std::uint16_t port = vorla::test::free_port();
    std::string id = started(c,
                             {{"kind", "local"},
                              {"bindPort", port},
                              {"targetHost", "127.0.0.1"},
                              {"targetPort", echo_.port()}},
                             "via jump");
    wait_until_listening(port, id);
    EXPECT_EQ(round_trip(port, "via the jump host"), "via the jump host");
    // One client run with -J directly followed by the expected address is enough. The loop stops
    // one short of the end, so a last argument has no missing neighbour to read.
    bool jumped = false;
    for (const auto& argv : wrapper_.invocations())
        for (std::size_t i = 0; i + 1 < argv.size(); ++i)
            if (argv[i] == "-J")
                jumped |=
                    argv[i + 1] == sshd_.user().name + "@127.0.0.1:" + std::to_string(sshd_.port());
    EXPECT_TRUE(jumped);
    stop_and_check(id, port);
}

TEST_F(PortForwardThroughSsh, AJumpBannerEndingWithTheTargetsPromptGetsNoPassword) {
    // The jump host takes the key; its banner ends with the target's prompt.
    vorla::test::TempDir dir;
    // No line break follows the text, so the output stops just as it does at a real password
    // prompt.
    vorla::test::write_text_file(dir.path() / "banner",
                                 sshd_.user().name + "@localhost's password: ");
    vorla::test::SshdFixture jump({{"Banner " + (dir.path() / "banner").string()}});
    wrapper_.trust(jump);
    // "[host]:port" is how known hosts are written for a port other than 22. The target is reached
    // as localhost, so its key must be known under that name too.
    wrapper_.trust(sshd_, "[localhost]:" + std::to_string(sshd_.port()));
    std::string text = vorla::test::read_text_file(wrapper_.config_path());
    // 14 is the length of "LogLevel ERROR". If the config did not hold that text, replace would
    // throw and the test would fail here, not pass without a banner shown.
    text.replace(text.find("LogLevel ERROR"), 14, "LogLevel INFO");  // banners show from INFO
    vorla::test::write_text_file(wrapper_.config_path(), text);
    // The key is the client's first identity (a missing one would add a line after the banner).
    vorla::test::write_text_file(wrapper_.config_path().parent_path() / "no-default-identity",
                                 jump.user_key_text(), 0600);
    json c = connection("password");
    c["host"] = "localhost";
    // No password for the jump host: it lets the client in by key, so the target's is the one real
    // password prompt.
    c["proxy"] = {{"kind", "ssh"},
                  {"host", "127.0.0.1"},
                  {"port", jump.port()},
                  {"username", sshd_.user().name}};
    std::uint16_t port = vorla::test::free_port();
    std::string id = started(c, {{"kind", "local"},
                                 {"bindPort", port},
                                 {"targetHost", "127.0.0.1"},
                                 {"targetPort", echo_.port()}});
    wait_until_listening(port, id);
    // The real prompt, coming after the banner, was still answered, or the forward would not carry
    // bytes.
    EXPECT_EQ(round_trip(port, "past the banner"), "past the banner");
    std::string out = driver_->log().output(id);
    EXPECT_NE(out.find("@localhost's password:"), std::string::npos) << out;
    // ssh turns echo off while it reads a password. One typed at the banner would be echoed by the
    // terminal and turn up in the output.
    EXPECT_EQ(out.find(sshd_.user().password), std::string::npos)
        << "typed where it echoes: " << out;
    stop_and_check(id, port);
}

TEST_F(PortForwardThroughSsh, OnlyTheClientsOwnReadyLineSaysTheForwardRuns) {
    // The jump host takes the key; its banner holds the ready text and ends with the target's
    // prompt (the forward's own client shows no banners).
    vorla::test::TempDir dir;
    const std::string prompt = sshd_.user().name + "@localhost's password: ";
    // The output now holds the ready text twice, from the banner and from the client, and the
    // prompt twice, from the banner and from the target. The checks below tell the copies apart.
    vorla::test::write_text_file(dir.path() / "banner", "vorla-forward-ready\n" + prompt);
    vorla::test::SshdFixture jump({{"Banner " + (dir.path() / "banner").string()}});
    wrapper_.trust(jump);
    wrapper_.trust(sshd_, "[localhost]:" + std::to_string(sshd_.port()));
    std::string text = vorla::test::read_text_file(wrapper_.config_path());
    text.replace(text.find("LogLevel ERROR"), 14, "LogLevel INFO");  // banners show from INFO
    vorla::test::write_text_file(wrapper_.config_path(), text);
    vorla::test::write_text_file(wrapper_.config_path().parent_path() / "no-default-identity",
                                 jump.user_key_text(), 0600);
    json c = connection("password");
    c["host"] = "localhost";
    c["proxy"] = {{"kind", "ssh"},
                  {"host", "127.0.0.1"},
                  {"port", jump.port()},
                  {"username", sshd_.user().name}};
    std::uint16_t port = vorla::test::free_port();
    std::string id = started(c, {{"kind", "local"},
                                 {"bindPort", port},
                                 {"targetHost", "127.0.0.1"},
                                 {"targetPort", echo_.port()}});
    wait_until_listening(port, id);
    EXPECT_EQ(round_trip(port, "past the banner"), "past the banner");
    // The port can accept before the flagged event is logged, so the event is awaited before the
    // log is walked.
    ASSERT_TRUE(driver_->log().wait([&] {
        for (const auto& e : driver_->log().of(id))
            if (e.payload.contains("loginMarker")) return true;
        return false;
    })) << driver_->log().output(id);
    // One flagged event, beginning with the ready line, after the banner and the real prompt.
    std::string before;
    int flagged = 0;
    for (const auto& e : driver_->log().of(id)) {
        if (e.name != "port-forward-output") continue;
        const auto data = e.payload["data"].get<std::string>();
        // The key is there only on the flagged event. Output is gathered up to that event, and
        // whatever follows is left out of `before`.
        if (!e.payload.contains("loginMarker")) {
            if (flagged == 0) before += data;
            continue;
        }
        ++flagged;
        EXPECT_EQ(e.payload["loginMarker"], true);
        EXPECT_EQ(data.rfind("vorla-forward-ready\r\n", 0), 0u) << data;
    }
    EXPECT_EQ(flagged, 1);
    // This searches from the end for the last copy. Position 0 means that the output begins with
    // the banner's line and that no second ready line arrived without the flag.
    EXPECT_EQ(before.rfind("vorla-forward-ready\r\n"), 0u) << before;  // the banner's
    const auto first = before.find(prompt);
    ASSERT_NE(first, std::string::npos) << before;
    // Starting one past the first match finds the second prompt, the target's own. Without it the
    // flag could have been set by the banner alone.
    EXPECT_NE(before.find(prompt, first + 1), std::string::npos) << before;
    EXPECT_EQ(driver_->log().output(id).find(sshd_.user().password), std::string::npos);
    stop_and_check(id, port);
}

TEST_F(PortForwardThroughSsh, AWrongJumpPasswordNeverSendsTheTargetsToTheJumpHost) {
    // Both hosts have the same account: the jump host would take the target's password.
    vorla::test::SshdFixture jump;
    wrapper_.trust(jump);
    wrapper_.trust(sshd_, "[localhost]:" + std::to_string(sshd_.port()));
    json c = connection("password");
    c["host"] = "localhost";
    c["proxy"] = {{"kind", "ssh"},
                  {"host", "127.0.0.1"},
                  {"port", jump.port()},
                  {"username", sshd_.user().name},
                  {"password", "not-the-password"}};
    // Nothing waits for the port here, as this login is not meant to get through.
    std::string id = started(c, {{"kind", "local"},
                                 {"bindPort", vorla::test::free_port()},
                                 {"targetHost", "127.0.0.1"},
                                 {"targetPort", echo_.port()}});
    // The jump host asks again after the stored password failed: that prompt is nobody's to
    // answer. A password typed there reaches the jump host before the client is stopped.
    const std::string prompt = sshd_.user().name + "@127.0.0.1's password:";
    // The first prompt gets the stored wrong password; the second one shows that it was refused
    // and that the client is waiting again. Stopping earlier could miss a password sent to the
    // second prompt.
    ASSERT_TRUE(driver_->log().wait([&] {
        auto out = driver_->log().output(id);
        auto first = out.find(prompt);
        return first != std::string::npos && out.find(prompt, first + 1) != std::string::npos;
    })) << driver_->log().output(id);
    stop(id);
    std::string log;
    // The jump host's log is read every 50 ms until it settles the matter: either a password was
    // accepted, or the connection closed before login. After the close no late acceptance can
    // follow.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until; ::usleep(50000)) {
        log = jump.log();
        if (log.find("Accepted password") != std::string::npos ||
            log.find("Connection closed by authenticating user") != std::string::npos)
            break;
    }
    // Shows that a password did get tried, so the missing "Accepted password" below is not just a
    // login that never began.
    EXPECT_NE(log.find("Failed password"), std::string::npos) << log;
    EXPECT_EQ(log.find("Accepted password"), std::string::npos) << log;
    EXPECT_EQ(driver_->log().output(id).find(sshd_.user().password), std::string::npos);
    EXPECT_EQ(driver_->log().output(id).find(port_forwarding::kForwardReadyLine),
              std::string::npos);
}

TEST_F(PortForwardThroughSsh, StartFailuresLeaveNothingBehind) {
    // Both the kind and the port are wrong. The port's error comes back, so the port is checked
    // before the kind.
    auto bad = start(connection(), {{"kind", "x"}, {"bindPort", 0}});
    EXPECT_EQ(bad.error(), "bind port is required");
    // A target host of blanks counts as missing.
    bad = start(connection(), {{"kind", "local"}, {"bindPort", 1}, {"targetHost", "  "}});
    EXPECT_EQ(bad.error(), "target host is required");
    json c = connection();
    c["proxy"] = {{"kind", "ssh"}, {"host", "127.0.0.1"}, {"port", 22}};
    bad = start(c, {{"kind", "dynamic"}, {"bindPort", 1}});
    EXPECT_EQ(bad.error(), "proxy username is required for SSH jump hosts");
    // The user name is still missing, yet the error is now about the kind: that demand holds for
    // jump hosts.
    c["proxy"]["kind"] = "socks4";
    bad = start(c, {{"kind", "dynamic"}, {"bindPort", 1}});
    EXPECT_EQ(bad.error(), "unsupported proxy type: socks4");

    // No client on the PATH: the spawn's own text, and the key file written for it is gone.
    vorla::test::TempDir empty;
    env_.set("PATH", empty.path().string());
    // Key login, so that a key file is involved when the spawn fails and its removal can be
    // checked.
    bad = start(connection("key"), {{"kind", "dynamic"}, {"bindPort", 1}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("ssh"), std::string::npos) << bad.error();
    EXPECT_TRUE(runtime_secret_files().empty());
    EXPECT_EQ(list(), json::array());
}

TEST_F(PortForwardThroughSsh, ShutDownStopsEveryForward) {
    std::uint16_t port = vorla::test::free_port();
    std::string id = started(connection("key"), {{"kind", "dynamic"}, {"bindPort", port}});
    wait_until_listening(port, id);
    pid_t pid = client_pid(id);
    // The log is still read after the shutdown; the driver object itself lives on until TearDown.
    auto& log = driver_->log();
    driver_->shut_down();
    // There is no wait here on purpose: shut_down has to return with the client already reaped and
    // its exit reported.
    EXPECT_EQ(log.exits(id), 1u);
    EXPECT_EQ(process_state(pid), 0);
    EXPECT_EQ(round_trip(port, "x"), "");
    EXPECT_TRUE(runtime_secret_files().empty());
}

}  // namespace
}  // namespace vorla::port_forwarding
