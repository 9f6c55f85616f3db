#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <optional>
#include <string>

#include "fixtures/peers.hpp"
#include "proxy/proxy.hpp"
#include "support.hpp"

namespace vorla::proxy {
namespace {

using test::read_some;
using testing::proxy_at;
using testing::ScriptedServer;
using testing::Step;

class ProxyConnect : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
};

const std::string kOfferNone("\x05\x01\x00", 3);
const std::string kOfferAuth("\x05\x02\x00\x02", 4);
const std::string kConnectOk("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x16", 10);

// Proxies that misbehave in ways a real proxy won't show on demand.
TEST_F(ProxyConnect, ScriptedProxiesGiveTheExactOutcome) {
    const std::string connect_srv1("\x05\x01\x00\x03\x04srv1\x00\x16", 11);
    struct Case {
        const char* name;
        state::SshProxyConfig proxy;
        std::vector<Step> script;
        std::optional<std::string> error;  // none: the tunnel stands
        std::string tunnel_bytes;          // read through the stream on success
        std::string received;              // everything the proxy got
    } cases[] = {
        {"method 0xFF",
         proxy_at("socket", 0),
         {{3, std::string("\x05\xff", 2)}},
         "proxy does not accept supported authentication methods",
         "",
         kOfferNone},
        {"method 0x01",
         proxy_at("socket", 0),
         {{3, std::string("\x05\x01", 2)}},
         "proxy requested an unsupported authentication method",
         "",
         kOfferNone},
        {"bad version",
         proxy_at("socket", 0),
         {{3, std::string("\x04\x00", 2)}},
         "invalid SOCKS5 proxy response",
         "",
         kOfferNone},
        {"closed during method choice",
         proxy_at("socket", 0),
         {{3, "\x05", true}},
         "failed to fill whole buffer",
         "",
         kOfferNone},
        {"auth chosen though not offered",
         proxy_at("socket", 0),
         {{3, std::string("\x05\x02", 2)},
          {3, std::string("\x01\x00", 2)},
          {11, kConnectOk + "SSH-2.0-x\r\n"}},
         std::nullopt,
         "SSH-2.0-x\r\n",
         kOfferNone + std::string("\x01\x00\x00", 3) + connect_srv1},
        {"auth rejected",
         proxy_at("socket", 0, "u", "p"),
         {{4, std::string("\x05\x02", 2)}, {5, std::string("\x01\x01", 2)}},
         "SOCKS5 authentication failed",
         "",
         kOfferAuth + std::string("\x01\x01u\x01p", 5)},
        {"username too long: nothing sent after the greeting",
         proxy_at("socket", 0, std::string(256, 'u')),
         {{4, std::string("\x05\x02", 2)}},
         "proxy username/password is too long",
         "",
         kOfferAuth},
        {"no auth chosen: lengths never looked at",
         proxy_at("socket", 0, std::string(300, 'u')),
         {{4, std::string("\x05\x00", 2)}, {11, kConnectOk}},
         std::nullopt,
         "",
         kOfferAuth + connect_srv1},
        {"reply code 5",
         proxy_at("socket", 0),
         {{3, std::string("\x05\x00", 2)}, {11, std::string("\x05\x05\x00\x01", 4)}},
         "SOCKS5 connect failed with status 5",
         "",
         kOfferNone + connect_srv1},
        {"bound domain of length 0",
         proxy_at("socket", 0),
         {{3, std::string("\x05\x00", 2)}, {11, std::string("\x05\x00\x00\x03\x00\x00\x16hi", 9)}},
         std::nullopt,
         "hi",
         kOfferNone + connect_srv1},
        {"bound IPv6 address",
         proxy_at("socket", 0),
         {{3, std::string("\x05\x00", 2)},
          {11, std::string("\x05\x00\x00\x04", 4) + std::string(18, '\x01') + "hi"}},
         std::nullopt,
         "hi",
         kOfferNone + connect_srv1},
        {"bound address type 2",
         proxy_at("socket", 0),
         {{3, std::string("\x05\x00", 2)}, {11, std::string("\x05\x00\x00\x02", 4)}},
         "invalid SOCKS5 address type",
         "",
         kOfferNone + connect_srv1},
        {"closed during bound address",
         proxy_at("socket", 0),
         {{3, std::string("\x05\x00", 2)}, {11, std::string("\x05\x00\x00\x01\x7f", 5), true}},
         "failed to fill whole buffer",
         "",
         kOfferNone + connect_srv1},
        {"http: head and banner in one write",
         proxy_at("http", 0),
         {{0, "HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\nSSH-2.0-banner\r\n"}},
         std::nullopt,
         "SSH-2.0-banner\r\n",
         "CONNECT srv1:22 HTTP/1.1\r\nHost: srv1:22\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
        {"http: head ending in LF LF",
         proxy_at("http", 0),
         {{0, "HTTP/1.1 200 OK\n\nSSH-2.0-lf"}},
         std::nullopt,
         "SSH-2.0-lf",
         "CONNECT srv1:22 HTTP/1.1\r\nHost: srv1:22\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
        {"http: 200 without a space after it",
         proxy_at("http", 0),
         {{0, "HTTP/1.1 200\r\n\r\n"}},
         "proxy connect failed: HTTP/1.1 200",
         "",
         "CONNECT srv1:22 HTTP/1.1\r\nHost: srv1:22\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
        {"http: closed without answer",
         proxy_at("http", 0),
         {{0, "", true}},
         "proxy connect failed: ",
         "",
         "CONNECT srv1:22 HTTP/1.1\r\nHost: srv1:22\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
        {"http: answer not UTF-8",
         proxy_at("http", 0),
         {{0, "HTTP/1.1 \xc3(\r\n\r\n"}},
         "invalid utf-8 sequence of 1 bytes from index 9",
         "",
         "CONNECT srv1:22 HTTP/1.1\r\nHost: srv1:22\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        c.proxy.port = server.port();
        auto stream = connect_through_proxy(c.proxy, "srv1", 22);
        if (c.error) {
            ASSERT_FALSE(stream);
            EXPECT_EQ(stream.error(), *c.error);
        } else {
            ASSERT_TRUE(stream) << stream.error();
            EXPECT_EQ(read_some(stream->fd(), c.tunnel_bytes.size()), c.tunnel_bytes);
            stream->close();
        }
        // On failure the proxy connection is closed, so the server sees its end of stream.
        EXPECT_EQ(server.received(), c.received);
    }
}

TEST_F(ProxyConnect, HttpAnswerIsGatheredUpToTheLimit) {
    // A head that never ends: reading stops at 16 KiB and the status line decides.
    std::string endless = "HTTP/1.1 200 OK\r\n" + std::string(20000, 'x');
    ScriptedServer server({{0, endless}});
    auto stream = connect_through_proxy(proxy_at("http", server.port()), "srv1", 22);
    ASSERT_TRUE(stream) << stream.error();
}

TEST_F(ProxyConnect, RefusedBeforeAnyConnection) {
    std::uint16_t port = 0;
    int listener = test::listen_loopback(port);
    struct Case {
        std::string kind, host, error;
    } cases[] = {
        {"HTTP", "srv1", "unsupported proxy type: HTTP"},
        {"Socket", "srv1", "unsupported proxy type: Socket"},
        {"ssh", "srv1", "unsupported proxy type: ssh"},
        {"", "srv1", "unsupported proxy type: "},
        {"http", "srv1\r\nX-Injected: 1",
         "proxy target host contains a space or a control character"},
        {"http", "srv1 HTTP/1.0", "proxy target host contains a space or a control character"},
    };
    for (const auto& c : cases) {
        auto stream = connect_through_proxy(proxy_at(c.kind, port), c.host, 22);
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error(), c.error);
    }
    // Nothing is waiting in the listener's queue: no case connected.
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    ::close(listener);
}

TEST_F(ProxyConnect, UnreachableProxyGivesTheSystemText) {
    std::uint16_t port = test::free_port();
    auto stream = connect_through_proxy(proxy_at("socket", port), "srv1", 22);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), "Connection refused (os error 111)");
}

// Real proxies in front of a real sshd: the first tunnel bytes are the server's banner.
TEST_F(ProxyConnect, RealProxiesReachTheServer) {
    test::SshdFixture sshd;
    test::SocksFixture socks;
    test::HttpProxyFixture http;
    const std::string banner = "SSH-2.0-";
    struct Case {
        const char* name;
        state::SshProxyConfig proxy;
        std::optional<std::string> error;
        std::string target = "127.0.0.1";
    } cases[] = {
        {"socks5 with auth", proxy_at("socket", socks.port(), socks.user(), socks.password()),
         std::nullopt},
        {"socks5, target by name", proxy_at("socket", socks.port(), socks.user(), socks.password()),
         std::nullopt, "localhost"},
        {"http, target by name", proxy_at("http", http.port(), http.user(), http.password()),
         std::nullopt, "localhost"},
        {"socks5 wrong password", proxy_at("socket", socks.port(), socks.user(), "nope"),
         "SOCKS5 authentication failed"},
        {"socks5 without credentials", proxy_at("socket", socks.port()),
         "proxy does not accept supported authentication methods"},
        {"http with auth (trimmed)",
         proxy_at("http", http.port(), " " + http.user() + " ", http.password() + "\n"),
         std::nullopt},
        {"http wrong password", proxy_at("http", http.port(), http.user(), "nope"),
         "proxy connect failed: HTTP/1.0 401 Unauthorized"},
        {"http without credentials", proxy_at("http", http.port()),
         "proxy connect failed: HTTP/1.0 407 Proxy Authentication Required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = connect_through_proxy(c.proxy, c.target, sshd.port());
        if (c.error) {
            ASSERT_FALSE(stream);
            EXPECT_EQ(stream.error(), *c.error);
        } else {
            ASSERT_TRUE(stream) << stream.error();
            EXPECT_EQ(read_some(stream->fd(), banner.size()), banner);
        }
    }
}

TEST_F(ProxyConnect, RealHttpProxyThatCannotReachTheTargetFails) {
    test::HttpProxyFixture http;
    std::uint16_t closed = test::free_port();
    auto stream = connect_through_proxy(proxy_at("http", http.port(), http.user(), http.password()),
                                        "127.0.0.1", closed);
    ASSERT_FALSE(stream);
    EXPECT_TRUE(stream.error().starts_with("proxy connect failed: HTTP/1.1 500 "))
        << stream.error();
}

// A proxy that accepts and never answers (the connection waits in its backlog): the
// handshake ends with an error within its limit, or at once when it is cancelled.
TEST_F(ProxyConnect, ASilentProxyEndsTheHandshake) {
    std::uint16_t port = 0;
    int silent = test::listen_loopback(port);
    auto stream = connect_through_proxy(proxy_at("socket", port), "srv1", 22);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(),
              "the proxy 127.0.0.1:" + std::to_string(port) + " did not answer within 20 s");
    std::atomic<bool> cancel{true};
    auto cancelled = connect_through_proxy(proxy_at("http", port), "srv1", 22, &cancel);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), kProxyCancelled);
    ::close(silent);
}

}  // namespace
}  // namespace vorla::proxy
