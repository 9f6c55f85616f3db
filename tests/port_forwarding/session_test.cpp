// Forward records, prompt answers, list and stop, with a scripted client in place of ssh.
#include "port_forwarding/session.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "fixtures/peers.hpp"
#include "keychain/keychain.hpp"
#include "port_forwarding/check.hpp"
#include "support.hpp"

namespace vorla::port_forwarding {
namespace {

using nlohmann::json;
using testing::Driver;

// A folder with an executable `ssh` that runs `body` with sh.
class FakeClient {
  public:
    explicit FakeClient(const std::string& body) {
        vorla::test::write_text_file(dir_.path() / "ssh", "#!/bin/sh\n" + body, 0755);
        env_.set("PATH", dir_.path().string() + ":/usr/bin:/bin");
    }
    std::filesystem::path runtime_secrets() const {
        return home_.cache_dir() / "net.vorla" / "runtime-secrets";
    }

  private:
    vorla::test::IsolatedHome home_;
    vorla::test::TempDir dir_{"vorla-fake-ssh"};
    vorla::test::ScopedEnv env_;
};

json payload(json connection, json forward) {
    return {{"payload", {{"connection", std::move(connection)}, {"forward", std::move(forward)}}}};
}

json direct(std::string auth = "password") {
    return {{"host", "srv"}, {"port", 22}, {"username", "u"}, {"authMethod", std::move(auth)}};
}

class PortForwardSessions : public ::testing::Test {
  protected:
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};

TEST_F(PortForwardSessions, AnswersEachPasswordAtItsOwnHostsPrompt) {
    // Prompts as ssh asks them: echo off, the answer read from /dev/tty; the jump client asks
    // in a process of its own, first.
    FakeClient fake(
        "ask() { exec 3<>/dev/tty; stty -echo <&3; printf '%s' \"$1\" >&3; IFS= read -r v <&3;"
        " stty echo <&3; exec 3>&-; }\n"
        "echo \"argv: $*\"\n"
        "printf \"u@srv's password: \"\n"  // a banner's last line, printed while echo is on
        "jump=$(ask \"j@jump's password: \"; printf '%s' \"$v\")\n"
        "echo \"got2=$jump\"\n"
        "ask \"u@srv's password: \"; echo \"got1=$v\"\n"
        "echo done\n");
    Driver driver;
    json c = direct("key");
    c["password"] = "host-pw";
    c["privateKey"] = " /no/such/key ";
    c["privateKeySecret"] = "never read";
    c["proxy"] = {{"kind", "ssh"},
                  {"host", "jump"},
                  {"port", 2200},
                  {"username", "j"},
                  {"password", "jump-pw"}};
    auto r =
        driver.call("start_port_forward", payload(c, {{"kind", "dynamic"}, {"bindPort", 1080}}));
    ASSERT_TRUE(r) << r.error();
    std::string id = r->get<std::string>();
    ASSERT_TRUE(driver.log().wait_for_exit(id));
    std::string out = driver.log().output(id);
    // Each password at its own host's real prompt, once; none where it would echo.
    EXPECT_NE(out.find("got1=host-pw"), std::string::npos) << out;
    EXPECT_NE(out.find("got2=jump-pw"), std::string::npos) << out;
    EXPECT_NE(out.find("-D 127.0.0.1:1080 -J j@jump:2200 -p 22 -i /no/such/key -- u@srv"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("done"), std::string::npos);
    EXPECT_EQ(out.find("host-pw"), out.find("got1=host-pw") + 5) << "echoed: " << out;
    // The client ended by itself: its row is gone and the exit came last, once.
    auto list = driver.call("list_port_forwards", json::object());
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, json::array());
    auto events = driver.log().of(id);
    EXPECT_EQ(events.back().name, "port-forward-exit");
    EXPECT_EQ(driver.log().exits(id), 1u);
}

TEST_F(PortForwardSessions, PasswordLoginPassesNoKey) {
    FakeClient fake("echo \"argv: $*\"\n");
    Driver driver;
    json c = direct("password");
    c["privateKey"] = "/some/key";
    c["certificateRef"] = "cert-1";
    auto r = driver.call("start_port_forward", payload(c, {{"kind", "local"},
                                                           {"bindPort", 8080},
                                                           {"targetHost", " db "},
                                                           {"targetPort", 5432}}));
    ASSERT_TRUE(r) << r.error();
    std::string id = r->get<std::string>();
    ASSERT_TRUE(driver.log().wait_for_exit(id));
    std::string out = driver.log().output(id);
    EXPECT_NE(out.find("-L 127.0.0.1:8080:db:5432 -p 22 -- u@srv"), std::string::npos) << out;
    EXPECT_EQ(out.find("-i"), std::string::npos) << out;
}

TEST_F(PortForwardSessions, KeyAndCertificateFromTheKeychainLiveAsLongAsTheForward) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0')
        GTEST_SKIP() << "no D-Bus session bus: run under tests/fixtures/with-session.sh";
    FakeClient fake(
        "key=; cert=\n"
        "while [ $# -gt 0 ]; do case \"$1\" in -i) key=$2; shift;; "
        "CertificateFile=*) cert=${1#CertificateFile=};; esac; shift; done\n"
        "echo \"key=[$(cat \"$key\")]\"; echo \"cert=[$(cat \"$cert\")]\"\n");
    std::string pid = std::to_string(::getpid());
    std::string key_id = "pf-test-key-" + pid, cert_id = "pf-test-cert-" + pid;
    ASSERT_TRUE(keychain::set_keychain_secret(
        key_id,
        "-----BEGIN OPENSSH PRIVATE KEY-----\\nb3Blbn\\n-----END OPENSSH PRIVATE KEY-----"));
    ASSERT_TRUE(keychain::set_keychain_secret(cert_id, "ssh-ed25519-cert-v01@openssh.com AAAA"));
    Driver driver;
    json c = direct("key");
    c["privateKeyRef"] = " " + key_id + " ";
    c["certificateRef"] = cert_id + "\t";
    auto r =
        driver.call("start_port_forward", payload(c, {{"kind", "dynamic"}, {"bindPort", 1080}}));
    ASSERT_TRUE(r) << r.error();
    std::string id = r->get<std::string>();
    ASSERT_TRUE(driver.log().wait_for_exit(id));
    std::string out = driver.log().output(id);
    EXPECT_NE(out.find("key=[-----BEGIN OPENSSH PRIVATE KEY-----\r\nb3Blbn\r\n-----END"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("cert=[ssh-ed25519-cert-v01@openssh.com AAAA]"), std::string::npos) << out;
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(fake.runtime_secrets(), ec) || ec) << "files left";
    (void)keychain::delete_keychain_secret(key_id);
    (void)keychain::delete_keychain_secret(cert_id);
}

TEST_F(PortForwardSessions, MissingKeychainEntryFailsTheStart) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0')
        GTEST_SKIP() << "no D-Bus session bus: run under tests/fixtures/with-session.sh";
    FakeClient fake("echo never\n");
    Driver driver;
    json c = direct("key");
    c["privateKey"] = "-----BEGIN OPENSSH PRIVATE KEY-----\nx\n-----END OPENSSH PRIVATE KEY-----";
    c["certificateRef"] = "pf-test-missing-" + std::to_string(::getpid());
    auto r =
        driver.call("start_port_forward", payload(c, {{"kind", "dynamic"}, {"bindPort", 1080}}));
    EXPECT_EQ(r.error(), "No matching entry found in secure storage");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(fake.runtime_secrets(), ec) || ec)
        << "the key file written before the failure is left";
}

TEST_F(PortForwardSessions, StopEndsARunningClientAndReportsOnce) {
    FakeClient fake("echo ready; exec sleep 600\n");
    Driver driver;
    auto r = driver.call("start_port_forward",
                         payload(direct(), {{"kind", "dynamic"}, {"bindPort", 1080}}));
    ASSERT_TRUE(r) << r.error();
    std::string id = r->get<std::string>();
    ASSERT_TRUE(driver.log().wait_for_output(id, "ready"));
    auto stopped = driver.call("stop_port_forward", {{"sessionId", id}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_TRUE(stopped->is_null());
    EXPECT_EQ(*driver.call("list_port_forwards", json::object()), json::array());
    ASSERT_TRUE(driver.log().wait_for_exit(id));
    // Stopping again, or an id never started, is not an error.
    for (const std::string& again : {id, std::string("pf-0"), std::string()}) {
        auto r2 = driver.call("stop_port_forward", {{"sessionId", again}});
        ASSERT_TRUE(r2) << r2.error();
        EXPECT_TRUE(r2->is_null());
    }
    EXPECT_EQ(driver.log().exits(id), 1u);
}

TEST_F(PortForwardSessions, UnusableLockFailsListAndStop) {
    Driver driver;
    auto& map = *driver.backend().state()->port_forward_sessions;
    EXPECT_THROW((void)map.with([](auto&) { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    auto list = driver.call("list_port_forwards", json::object());
    EXPECT_EQ(list.error(), "failed to lock port forward sessions");
    auto stop = driver.call("stop_port_forward", {{"sessionId", "pf-1"}});
    EXPECT_EQ(stop.error(), "failed to lock port forward sessions");
}

TEST_F(PortForwardSessions, ArgumentsAreDecodedFirst) {
    Driver driver;
    auto stop = driver.call("stop_port_forward", json::object());
    EXPECT_EQ(stop.error(),
              "invalid args `sessionId` for command `stop_port_forward`: command "
              "stop_port_forward missing required key sessionId");
    auto start = driver.call("start_port_forward", {{"payload", "x"}});
    EXPECT_EQ(start.error(),
              "invalid args `payload` for command `start_port_forward`: invalid type: string "
              "\"x\", expected struct StartPortForwardPayload");
}

TEST(PortForwardOutput, DecodesTheOutputAsUtf8AcrossChunks) {
    struct Case {
        std::string bytes;  // empty: the output ends
        std::string data;   // empty: no event
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xe4\xbd", ""},                      // a character cut at the end waits
        {"\xa0 ok", "\xe4\xbd\xa0 ok"},        // and is completed by the next chunk
        {"\xef\xbb\xbfhi", "\xef\xbb\xbfhi"},  // a byte-order mark stays text
        {"\xff\xfe"
         "A",
         "\xef\xbf\xbd\xef\xbf\xbd"
         "A"},
        {"\xf0\x9f", ""},
        {"", "\xef\xbf\xbd"},  // the end: a character left cut
    };
    std::vector<std::pair<std::string, vorla::json::Out>> seen;
    state::App app([&](std::string_view name, const vorla::json::Out& p) {
        seen.emplace_back(std::string(name), p);
    });
    platform::TextDecoder decoder(platform::TextEncoding::utf8());
    terminal::LoginMarker ready(kForwardReadyLine);
    for (const auto& c : cases) {
        seen.clear();
        emit_port_forward_output(
            app, "pf-7", decoder, ready,
            std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
        if (c.data.empty()) {
            EXPECT_TRUE(seen.empty()) << c.bytes;
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, "port-forward-output");
        EXPECT_EQ(seen[0].second.dump(),
                  vorla::json::Out({{"sessionId", "pf-7"}, {"data", c.data}}).dump());
    }
}

TEST(PortForwardInfo, RowKeysInOrderWithNulls) {
    PortForwardSession s;
    s.connection_host = "h";
    s.connection_port = 22;
    s.connection_username = "u";
    s.kind = "dynamic";
    s.bind_host = "127.0.0.1";
    s.bind_port = 1080;
    s.started_at = 5;
    EXPECT_EQ(port_forward_info("pf-1", s).dump(),
              R"({"sessionId":"pf-1","name":null,"connectionHost":"h","connectionPort":22,)"
              R"("connectionUsername":"u","kind":"dynamic","bindHost":"127.0.0.1","bindPort":1080,)"
              R"("targetHost":null,"targetPort":null,"startedAt":5})");
    s.name = "";
    s.target_host = "db";
    s.target_port = 5432;
    auto row = port_forward_info("pf-1", s);
    EXPECT_EQ(row["name"], "");
    EXPECT_EQ(row["targetHost"], "db");
    EXPECT_EQ(row["targetPort"], 5432);
}

}  // namespace
}  // namespace vorla::port_forwarding
