// The client's command line for each use: fixed options, route, port, key files, destination.
#include "ssh_client/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vorla::ssh_client {
namespace {

using Args = std::vector<std::string>;

state::SshProxyConfig proxy(std::string kind, std::string name, std::uint16_t port,
                            std::optional<std::string> user = std::nullopt) {
    state::SshProxyConfig p;
    p.kind = std::move(kind);
    p.host = std::move(name);
    p.port = port;
    p.username = std::move(user);
    return p;
}

ClientLine line(ClientUse use, std::string user, std::string host, std::uint16_t port) {
    ClientLine l;
    l.use = use;
    l.user = std::move(user);
    l.host = std::move(host);
    l.port = port;
    return l;
}

ProxyRoute route_of(const state::SshProxyConfig& p) { return choose_proxy_route(p).value(); }

TEST(ProxyRoute, ByKind) {
    struct Case {
        std::optional<state::SshProxyConfig> proxy;
        std::optional<ProxyRoute::Kind> kind;
        std::string jump_or_error;
        std::string jump_user;
    };
    const Case cases[] = {
        {std::nullopt, ProxyRoute::Kind::Direct, "", ""},
        {proxy("http", "jump.example", 2200), ProxyRoute::Kind::Bridge, "", ""},
        {proxy("socket", "jump.example", 2200, "u"), ProxyRoute::Kind::Bridge, "", ""},
        {proxy("ssh", "jump.example", 2200, "  ops "), ProxyRoute::Kind::Jump,
         "ops@jump.example:2200", "ops"},
        {proxy("ssh", "jump.example", 2200), std::nullopt,
         "proxy username is required for SSH jump hosts", ""},
        {proxy("ssh", "jump.example", 2200, " \t"), std::nullopt,
         "proxy username is required for SSH jump hosts", ""},
        {proxy("socks5", "jump.example", 2200, "u"), std::nullopt, "unsupported proxy type: socks5",
         ""},
        {proxy("HTTP", "jump.example", 2200), std::nullopt, "unsupported proxy type: HTTP", ""},
        {proxy("", "jump.example", 2200), std::nullopt, "unsupported proxy type: ", ""},
    };
    for (const auto& c : cases) {
        auto r = choose_proxy_route(c.proxy);
        if (!c.kind) {
            ASSERT_FALSE(r) << c.jump_or_error;
            EXPECT_EQ(r.error(), c.jump_or_error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->kind, *c.kind);
        EXPECT_EQ(r->jump, c.jump_or_error);
        EXPECT_EQ(r->jump_user, c.jump_user);
    }
}

TEST(ProxyRoute, JumpHostNeedsAUserName) {
    for (std::optional<std::string> user :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(" \t ")}) {
        EXPECT_EQ(choose_proxy_route(proxy("ssh", "jump1", 22, user)).error(),
                  "proxy username is required for SSH jump hosts");
    }
    EXPECT_EQ(choose_proxy_route(proxy("ssh", "jump1", 2022, "bob")).value().jump,
              "bob@jump1:2022");
}

TEST(ClientArguments, TerminalFixedOptionsRouteKeyAndTarget) {
    const Args fixed = {"-tt",
                        "-o",
                        "BatchMode=no",
                        "-o",
                        "StrictHostKeyChecking=ask",
                        "-o",
                        "ServerAliveInterval=30",
                        "-o",
                        "ServerAliveCountMax=3",
                        "-o",
                        "ConnectTimeout=20",
                        "-o",
                        "PermitLocalCommand=yes",
                        "-o",
                        "LocalCommand=echo VORLA_CONNECTED 0123"};
    auto terminal = [](std::string host, std::uint16_t port) {
        auto l = line(ClientUse::Terminal, "alice", std::move(host), port);
        l.login_notice = "VORLA_CONNECTED";
        l.login_token = "0123";
        return l;
    };
    auto bridged = [&](std::string host, std::uint16_t port, std::uint16_t bridge_port) {
        auto l = terminal(std::move(host), port);
        l.route = route_of(proxy("http", "proxy1", 3128));
        l.bridge_port = bridge_port;
        return l;
    };
    struct Case {
        const char* name;
        ClientLine line;
        Args tail;
    } cases[] = {
        {"direct, port 22", terminal("srv1", 22), {"-p", "22", "--", "alice@srv1"}},
        {"through a bridge, port 2222",
         bridged("srv1", 2222, 40001),
         {"-o", "HostName=127.0.0.1", "-o", "HostKeyAlias=[srv1]:2222", "-p", "40001", "--",
          "alice@srv1"}},
        {"through a bridge, port 22: the alias is the bare host",
         bridged("srv1", 22, 40002),
         {"-o", "HostName=127.0.0.1", "-o", "HostKeyAlias=srv1", "-p", "40002", "--",
          "alice@srv1"}},
        {"jump host with a padded user name",
         [&] {
             auto l = terminal("srv1", 2200);
             l.route = route_of(proxy("ssh", "jump1", 22, "  bob "));
             return l;
         }(),
         {"-J", "bob@jump1:22", "-p", "2200", "--", "alice@srv1"}},
        {"key and certificate before the target, names unchanged",
         [&] {
             auto l = terminal(" srv1", 22);
             l.user = "al ice";
             l.key_file = "/k/id";
             l.certificate_file = "/k/id.pub";
             return l;
         }(),
         {"-p", "22", "-i", "/k/id", "-o", "CertificateFile=/k/id.pub", "--", "al ice@ srv1"}},
        {"a user name that looks like an option stays the destination's",
         [&] {
             auto l = terminal("srv1", 22);
             l.user = "-oProxyCommand=touch /tmp/x";
             return l;
         }(),
         {"-p", "22", "--", "-oProxyCommand=touch /tmp/x@srv1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Args expected = fixed;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(client_arguments(c.line), expected);
    }
}

TEST(ClientArguments, ForwardFixedOptionsRouteKeyAndTarget) {
    const Args fixed{"-N",
                     "-o",
                     "ExitOnForwardFailure=yes",
                     "-o",
                     "StrictHostKeyChecking=accept-new",
                     "-o",
                     "ServerAliveInterval=30",
                     "-o",
                     "ServerAliveCountMax=3",
                     "-o",
                     "ConnectTimeout=20",
                     "-o",
                     "LogLevel=ERROR",
                     "-o",
                     "ControlMaster=no",
                     "-o",
                     "PermitLocalCommand=yes",
                     "-o",
                     "LocalCommand=echo vorla-forward-ready 0123"};
    const ForwardArgument local{"-L", "127.0.0.1:8080:db:5432"};
    const ForwardArgument dynamic{"-D", "127.0.0.1:1080"};
    auto forward = [](const ForwardArgument& f, std::uint16_t port) {
        auto l = line(ClientUse::Forward, "alice", "srv.example", port);
        l.forward = f;
        l.login_notice = "vorla-forward-ready";
        l.login_token = "0123";
        return l;
    };
    auto with = [](ClientLine l, auto change) {
        change(l);
        return l;
    };
    auto bridge = [](ClientLine& l) {
        l.route.kind = ProxyRoute::Kind::Bridge;
        l.bridge_port = 40123;
    };
    struct Case {
        const char* what;
        ClientLine line;
        Args tail;
    };
    const Case cases[] = {
        {"direct local",
         forward(local, 2222),
         {"-L", "127.0.0.1:8080:db:5432", "-p", "2222", "--", "alice@srv.example"}},
        {"direct dynamic",
         forward(dynamic, 22),
         {"-D", "127.0.0.1:1080", "-p", "22", "--", "alice@srv.example"}},
        {"bridge, port 2222",
         with(forward(local, 2222), bridge),
         {"-L", "127.0.0.1:8080:db:5432", "-o", "HostName=127.0.0.1", "-o",
          "HostKeyAlias=[srv.example]:2222", "-p", "40123", "--", "alice@srv.example"}},
        {"bridge, port 22",
         with(forward(dynamic, 22), bridge),
         {"-D", "127.0.0.1:1080", "-o", "HostName=127.0.0.1", "-o", "HostKeyAlias=srv.example",
          "-p", "40123", "--", "alice@srv.example"}},
        {"jump host",
         with(forward(local, 2222),
              [](ClientLine& l) {
                  l.route = {ProxyRoute::Kind::Jump, "ops@jump:2200", "ops"};
              }),
         {"-L", "127.0.0.1:8080:db:5432", "-J", "ops@jump:2200", "-p", "2222", "--",
          "alice@srv.example"}},
        {"key file and certificate",
         with(forward(local, 22),
              [](ClientLine& l) {
                  l.key_file = "/cache/runtime-secrets/1-inline-key.key";
                  l.certificate_file = "/cache/1-cert.pub";
              }),
         {"-L", "127.0.0.1:8080:db:5432", "-p", "22", "-i",
          "/cache/runtime-secrets/1-inline-key.key", "-o", "CertificateFile=/cache/1-cert.pub",
          "--", "alice@srv.example"}},
        {"key path",
         with(forward(dynamic, 22), [](ClientLine& l) { l.key_file = "~/.ssh/id_ed25519"; }),
         {"-D", "127.0.0.1:1080", "-p", "22", "-i", "~/.ssh/id_ed25519", "--",
          "alice@srv.example"}},
    };
    for (const auto& c : cases) {
        Args expected = fixed;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(client_arguments(c.line), expected) << c.what;
    }
}

TEST(ClientArguments, ForwardUserAndHostPassUnchanged) {
    auto l = line(ClientUse::Forward, "", " h ", 0);
    l.forward = ForwardArgument{"-L", "127.0.0.1:1:t:2"};
    auto args = client_arguments(l);
    EXPECT_EQ(args.back(), "@ h ");
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args[args.size() - 3], "0");
}

TEST(ClientArguments, TunnelInTheClientsOrder) {
    state::SshConnectionConfig config;
    config.host = "target.example";
    config.port = 2201;
    config.proxy = state::SshProxyConfig{"ssh", "jump.example", 2222, "jim", {}, {}};
    const auto route = route_of(*config.proxy);
    EXPECT_EQ(client_arguments(tunnel_line(40001, config, route)),
              (Args{"-N", "-L", "40001:target.example:2201", "-p", "2222", "-o",
                    "ExitOnForwardFailure=yes", "-o", "ConnectTimeout=20", "-o",
                    "StrictHostKeyChecking=accept-new", "--", "jim@jump.example"}));
    auto keyed = tunnel_line(40001, config, route);
    keyed.key_file = "/k/id";
    EXPECT_EQ(client_arguments(keyed),
              (Args{"-N", "-L", "40001:target.example:2201", "-p", "2222", "-o",
                    "ExitOnForwardFailure=yes", "-o", "ConnectTimeout=20", "-o",
                    "StrictHostKeyChecking=accept-new", "-i", "/k/id", "--", "jim@jump.example"}));
    // A jump user that looks like an option stays the destination's.
    config.proxy->username = "-oProxyCommand=x";
    auto odd = client_arguments(tunnel_line(40001, config, route_of(*config.proxy)));
    EXPECT_EQ(Args(odd.end() - 2, odd.end()), (Args{"--", "-oProxyCommand=x@jump.example"}));
    config.host = "::1";
    EXPECT_EQ(client_arguments(tunnel_line(40001, config, route)).at(2), "40001:[::1]:2201");
}

TEST(ForwardAddress, BracketsIpv6Once) {
    struct Case {
        std::string host, address;
    } cases[] = {
        {"db.internal", "db.internal"},     {"10.0.0.1", "10.0.0.1"}, {"::1", "[::1]"},
        {"fe80::1%eth0", "[fe80::1%eth0]"}, {"[::]", "[::]"},
    };
    for (const auto& c : cases) EXPECT_EQ(forward_address(c.host), c.address) << c.host;
}

}  // namespace
}  // namespace vorla::ssh_client
