#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

#include "fixtures/peers.hpp"
#include "proxy/proxy.hpp"
#include "support.hpp"

namespace vorla::proxy {
namespace {

using test::connect_loopback;
using test::read_some;
using test::read_to_end;
using test::send_all;
using testing::proxy_at;

class ProxyBridgeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
};

// Waits (bounded) until the port stops accepting; a readiness wait, not a speed check.
bool port_closes(std::uint16_t port) {
    for (int i = 0; i < 500; ++i) {
        int fd = connect_loopback(port);
        if (fd < 0) return true;
        ::close(fd);
        ::usleep(20000);
    }
    return false;
}

TEST_F(ProxyBridgeTest, RelaysBothDirectionsThroughRealProxies) {
    test::SocksFixture socks;
    test::HttpProxyFixture http;
    test::EchoServer echo("bye");
    for (auto proxy : {proxy_at("socket", socks.port(), socks.user(), socks.password()),
                       proxy_at("http", http.port(), http.user(), http.password())}) {
        SCOPED_TRACE(proxy.kind);
        auto bridge = start_proxy_bridge(proxy, "127.0.0.1", echo.port());
        ASSERT_TRUE(bridge) << bridge.error();
        int fd = connect_loopback(bridge->local_port);
        ASSERT_GE(fd, 0);
        send_all(fd, "one");
        EXPECT_EQ(read_some(fd, 3), "one");
        // Once a connection is relayed the flag no longer matters.
        bridge->stop_flag->store(true);
        send_all(fd, std::string(100000, 'x'));
        EXPECT_EQ(read_some(fd, 100000), std::string(100000, 'x'));
        ::close(fd);
        // One bridge, one connection: the listener is gone after the relay.
        EXPECT_TRUE(port_closes(bridge->local_port));
    }
}

// A scripted SOCKS5 proxy that stands for the target once the tunnel is up (real proxies
// close both ways at the first end of stream, so they cannot show half-closes).
std::vector<testing::Step> socks_tunnel_script(const std::string& first_bytes) {
    return {{3, std::string("\x05\x00", 2)},
            {10, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x16", 10) + first_bytes}};
}

TEST_F(ProxyBridgeTest, HalfClosesCrossTheBridgeBothWays) {
    testing::ScriptedServer proxy(socks_tunnel_script("hello"), "bye");
    auto bridge = start_proxy_bridge(proxy_at("socket", proxy.port(), "", ""), "127.0.0.1", 22);
    ASSERT_TRUE(bridge) << bridge.error();
    int fd = connect_loopback(bridge->local_port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_some(fd, 5), "hello");
    send_all(fd, "data");
    // Our end of stream reaches the server; what it sends afterwards still arrives, then its end.
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_to_end(fd), "bye");
    ::close(fd);
    EXPECT_TRUE(proxy.received().ends_with("data"));
}

TEST_F(ProxyBridgeTest, RealSshClientLogsInThroughTheBridge) {
    test::SshdFixture sshd;
    test::SshClientWrapper client;
    std::string alias = "[127.0.0.1]:" + std::to_string(sshd.port());
    client.trust(sshd, alias);
    test::SocksFixture socks;
    test::HttpProxyFixture http;
    for (auto proxy : {proxy_at("socket", socks.port(), socks.user(), socks.password()),
                       proxy_at("http", http.port(), http.user(), http.password())}) {
        SCOPED_TRACE(proxy.kind);
        auto bridge = start_proxy_bridge(proxy, "127.0.0.1", sshd.port());
        ASSERT_TRUE(bridge) << bridge.error();
        std::string out;
        int rc = test::run_program(
            {(client.bin_dir() / "ssh").string(), "-o", "BatchMode=yes", "-o", "HostName=127.0.0.1",
             "-o", "HostKeyAlias=" + alias, "-p", std::to_string(bridge->local_port), "-i",
             sshd.user_key_path().string(), sshd.user().name + "@127.0.0.1",
             "echo through-the-bridge"},
            &out);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("through-the-bridge"), std::string::npos) << out;
    }
}

TEST_F(ProxyBridgeTest, StopFlagEndsAWaitingBridge) {
    test::SocksFixture socks;
    test::EchoServer echo("bye");
    auto bridge = start_proxy_bridge(
        proxy_at("socket", socks.port(), socks.user(), socks.password()), "127.0.0.1", echo.port());
    ASSERT_TRUE(bridge) << bridge.error();
    bridge->stop_flag->store(true);
    // A stopped bridge serves nobody: a client that still gets into the queue before the
    // listener closes is dropped unanswered, and soon nobody gets in at all.
    bool closed = false;
    for (int i = 0; i < 500 && !closed; ++i) {
        int fd = connect_loopback(bridge->local_port);
        if (fd < 0) {
            closed = true;
            break;
        }
        send_all(fd, "x");
        EXPECT_EQ(read_to_end(fd), "");
        ::close(fd);
        ::usleep(20000);
    }
    EXPECT_TRUE(closed);
}

TEST_F(ProxyBridgeTest, UpstreamFailureClosesTheClientWithoutAByte) {
    test::SocksFixture socks;
    auto bridge = start_proxy_bridge(proxy_at("socket", socks.port(), socks.user(), "wrong"),
                                     "127.0.0.1", 22);
    ASSERT_TRUE(bridge) << bridge.error();
    int fd = connect_loopback(bridge->local_port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
    EXPECT_TRUE(port_closes(bridge->local_port));
    // The client saw nothing but a closed connection; the session can say why.
    EXPECT_EQ(bridge->failure->get(), "SOCKS5 authentication failed");
}

// A proxy that accepts and never answers (the connection waits in its backlog): a stop ends
// the bridge's handshake, its thread and its sockets, and records no failure.
TEST_F(ProxyBridgeTest, StopEndsAHandshakeWithASilentProxy) {
    std::uint16_t silent_port = 0;
    int silent = test::listen_loopback(silent_port);
    auto bridge = start_proxy_bridge(proxy_at("socket", silent_port, "u", "p"), "127.0.0.1", 22);
    ASSERT_TRUE(bridge) << bridge.error();
    int fd = connect_loopback(bridge->local_port);
    ASSERT_GE(fd, 0);
    timeval guard{60, 0};  // a hang guard, not a timing assertion
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    // Once the bridge has reached the proxy, the session ends.
    pollfd reached{silent, POLLIN, 0};
    ASSERT_EQ(::poll(&reached, 1, 60000), 1);
    bridge->stop_flag->store(true);
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
    EXPECT_TRUE(port_closes(bridge->local_port));
    EXPECT_EQ(bridge->failure->get(), std::nullopt);
    ::close(silent);
}

// Once its session has ended and the client has gone, a relay whose proxy stays silent (and
// never closes) ends too, instead of keeping a thread and two sockets for good.
TEST_F(ProxyBridgeTest, RelayEndsWithItsSessionWhenTheProxyStaysSilent) {
    std::uint16_t port = 0;
    int listener = test::listen_loopback(port);
    std::atomic<bool> done{false};
    std::thread proxy([&] {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        read_some(c, 3);
        send_all(c, std::string("\x05\x00", 2));
        read_some(c, 10);
        send_all(c, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x16", 10) + "hi");
        while (!done.load()) ::usleep(20000);  // holds the connection open, says nothing more
        ::close(c);
    });
    auto bridge = start_proxy_bridge(proxy_at("socket", port, "", ""), "127.0.0.1", 22);
    ASSERT_TRUE(bridge) << bridge.error();
    int fd = connect_loopback(bridge->local_port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_some(fd, 2), "hi");  // relayed
    bridge->stop_flag->store(true);
    ::close(fd);
    EXPECT_TRUE(port_closes(bridge->local_port));
    done.store(true);
    proxy.join();
    ::close(listener);
}

TEST_F(ProxyBridgeTest, SecondClientIsNeverServed) {
    testing::ScriptedServer proxy(socks_tunnel_script("hello"), "bye");
    auto bridge = start_proxy_bridge(proxy_at("socket", proxy.port(), "", ""), "127.0.0.1", 22);
    ASSERT_TRUE(bridge) << bridge.error();
    int first = connect_loopback(bridge->local_port);
    ASSERT_GE(first, 0);
    ASSERT_EQ(read_some(first, 5), "hello");            // the first client is being relayed
    int second = connect_loopback(bridge->local_port);  // waits in the queue
    ASSERT_GE(second, 0);
    send_all(second, "b");
    ::shutdown(first, SHUT_WR);
    EXPECT_EQ(read_to_end(first), "bye");
    ::close(first);
    // The listener closes after the relay and drops the queued client unanswered.
    EXPECT_EQ(read_to_end(second), "");
    ::close(second);
}

TEST_F(ProxyBridgeTest, ListensOnlyOnLoopback127001) {
    auto bridge = start_proxy_bridge(proxy_at("socket", 1, "", ""), "127.0.0.1", 22);
    ASSERT_TRUE(bridge) << bridge.error();
    EXPECT_LT(connect_loopback(bridge->local_port, "127.0.0.2"), 0);
    bridge->stop_flag->store(true);
    EXPECT_TRUE(port_closes(bridge->local_port));
}

}  // namespace
}  // namespace vorla::proxy
