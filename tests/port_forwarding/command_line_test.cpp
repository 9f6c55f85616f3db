// The forward's checks, the proxy route and the client's command line.
#include "port_forwarding/command_line.hpp"

#include <gtest/gtest.h>

namespace vorla::port_forwarding {
namespace {

using Strings = std::vector<std::string>;

// Leaves out what a case does not set, so a missing host stays distinct from an empty one.
state::PortForwardSpec spec(std::string kind, std::uint16_t bind_port,
                            std::optional<std::string> target_host = std::nullopt,
                            std::optional<std::uint16_t> target_port = std::nullopt,
                            std::optional<std::string> bind_host = std::nullopt) {
    return {std::move(kind), std::move(bind_host), bind_port, std::move(target_host), target_port};
}

TEST(PortForwardCheck, FailuresComeInTheirOrder) {
    struct Case {
        const char* what;
        state::PortForwardSpec spec;
        std::string error;
    };
    // The rows with two faults fix the order of the checks: `spec("local", 8080, "", 0)` lacks
    // both host and port but must report the host. `Local` is refused because kinds are matched
    // with their case.
    const Case cases[] = {
        {"bind port 0 before an unsupported kind", spec("x", 0), "bind port is required"},
        {"bind port 0 before missing targets", spec("local", 0), "bind port is required"},
        {"kind compared exactly", spec("Local", 8080, "db", 5432), "unsupported port forward type"},
        {"empty kind", spec("", 8080), "unsupported port forward type"},
        {"kind before targets", spec("tunnel", 8080), "unsupported port forward type"},
        {"no target host", spec("local", 8080, std::nullopt, 5432), "target host is required"},
        {"blank target host", spec("remote", 8080, " \t\u3000", 5432), "target host is required"},
        {"host before port", spec("local", 8080, "", 0), "target host is required"},
        {"no target port", spec("local", 8080, "db"), "target port is required"},
        {"target port 0", spec("remote", 8080, "db", 0), "target port is required"},
    };
    for (const auto& c : cases) {
        auto r = check_forward(c.spec);
        // `error()` may only be read on a failed result, so a success has to end the test here.
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
}

TEST(PortForwardCheck, BuildsFlagAndSpecification) {
    struct Case {
        state::PortForwardSpec spec;
        std::string flag, specification, bind_host;
        std::optional<std::string> target_host;
        std::optional<std::uint16_t> target_port;
    };
    const Case cases[] = {
        {spec("local", 8080, "  db.internal \n", 5432), "-L", "127.0.0.1:8080:db.internal:5432",
         "127.0.0.1", "db.internal", 5432},
        {spec("remote", 9000, "localhost", 80, " 0.0.0.0 "), "-R", "0.0.0.0:9000:localhost:80",
         "0.0.0.0", "localhost", 80},
        {spec("local", 1, "::1", 22, "::1"), "-L", "[::1]:1:[::1]:22", "::1", "::1", 22},
        {spec("remote", 2, "fe80::1%eth0", 80, " [::] "), "-R", "[::]:2:[fe80::1%eth0]:80", "[::]",
         "fe80::1%eth0", 80},
        {spec("dynamic", 1080, "", 0, "::"), "-D", "[::]:1080", "::", std::nullopt, std::nullopt},
        {spec("dynamic", 1080), "-D", "127.0.0.1:1080", "127.0.0.1", std::nullopt, std::nullopt},
        {spec("dynamic", 1080, "ignored", 0, "   "), "-D", "127.0.0.1:1080", "127.0.0.1",
         std::nullopt, std::nullopt},
        {spec("dynamic", 65535, "", 99, "localhost"), "-D", "localhost:65535", "localhost",
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = check_forward(c.spec);
        ASSERT_TRUE(r) << r.error();
        // Kind and bind port come back as given, while the hosts are compared in their cleaned
        // form.
        EXPECT_EQ(r->kind, c.spec.kind);
        EXPECT_EQ(r->flag, c.flag);
        EXPECT_EQ(r->specification, c.specification);
        EXPECT_EQ(r->bind_host, c.bind_host);
        EXPECT_EQ(r->bind_port, c.spec.bind_port);
        EXPECT_EQ(r->target_host, c.target_host);
        EXPECT_EQ(r->target_port, c.target_port);
    }
}

TEST(PortForwardHelpers, HostOrLoopbackAndHostKeyAlias) {
    EXPECT_EQ(forward_host_or_loopback(std::nullopt), "127.0.0.1");
    EXPECT_EQ(forward_host_or_loopback(""), "127.0.0.1");
    EXPECT_EQ(forward_host_or_loopback(" \u00a0"), "127.0.0.1");
    EXPECT_EQ(forward_host_or_loopback(" 10.0.0.1 "), "10.0.0.1");
    // Port 22 gives the bare host and any other port the `[host]:port` form, which is how OpenSSH
    // names entries in its known hosts file.
    EXPECT_EQ(forward_host_key_alias("example.org", 22), "example.org");
    EXPECT_EQ(forward_host_key_alias("example.org", 2222), "[example.org]:2222");
    // Port 0 gets no special treatment: it is not 22, so it is written out, and the IPv6 address
    // gets a single pair of brackets.
    EXPECT_EQ(forward_host_key_alias("::1", 0), "[::1]:0");
}

// Host and port are fixed, so the cases differ in kind and user alone, and a jump target always
// ends in `@jump.example:2200`.
state::SshProxyConfig proxy(std::string kind, std::optional<std::string> user = std::nullopt) {
    state::SshProxyConfig p;
    p.kind = std::move(kind);
    p.host = "jump.example";
    p.port = 2200;
    p.username = std::move(user);
    return p;
}

// An unset `kind` in a case means that the call must fail, and `jump_or_error` then holds the
// message; otherwise it holds the jump target, empty for routes that have none.
TEST(PortForwardProxyRoute, ByKind) {
    struct Case {
        std::optional<state::SshProxyConfig> proxy;
        std::optional<ProxyRoute::Kind> kind;
        std::string jump_or_error;
    };
    // A user name matters for `ssh` alone: `  ops ` is trimmed to `ops`, and a blank one is
    // refused like a missing one. The bridge kinds work with or without it. Kinds match exactly,
    // so `HTTP` fails, and the message repeats the kind as written, even when it is empty.
    const Case cases[] = {
        {std::nullopt, ProxyRoute::Kind::Direct, ""},
        {proxy("http"), ProxyRoute::Kind::Bridge, ""},
        {proxy("socket", "u"), ProxyRoute::Kind::Bridge, ""},
        {proxy("ssh", "  ops "), ProxyRoute::Kind::Jump, "ops@jump.example:2200"},
        {proxy("ssh"), std::nullopt, "proxy username is required for SSH jump hosts"},
        {proxy("ssh", " \t"), std::nullopt, "proxy username is required for SSH jump hosts"},
        {proxy("socks5", "u"), std::nullopt, "unsupported proxy type: socks5"},
        {proxy("HTTP"), std::nullopt, "unsupported proxy type: HTTP"},
        {proxy(""), std::nullopt, "unsupported proxy type: "},
    };
    for (const auto& c : cases) {
        auto r = choose_proxy_route(c.proxy);
        if (!c.kind) {
            ASSERT_FALSE(r) << c.jump_or_error;
            EXPECT_EQ(r.error(), c.jump_or_error);
            // A failed result has no route to look at, so the checks below are skipped.
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->kind, *c.kind);
        EXPECT_EQ(r->jump, c.jump_or_error);
    }
}

TEST(PortForwardArguments, FixedOptionsRouteKeyAndTarget) {
    // These options open every command line, in this order. The last one carries the ready token:
    // `ssh` runs `LocalCommand` on the local machine once it has connected, so the echoed line
    // tells the parent that the connection is up. `PermitLocalCommand=yes` is needed for that, as
    // `ssh` ignores the command otherwise.
    const Strings fixed{"-N",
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
    // The spaces around `db` are gone in the expected tails, which shows that the arguments are
    // built from the checked forward, not from the raw spec.
    auto local = *check_forward(spec("local", 8080, " db ", 5432));
    auto dynamic = *check_forward(spec("dynamic", 1080));
    state::SshConnectionConfig on_2222;
    on_2222.host = "srv.example";
    on_2222.port = 2222;
    on_2222.username = "alice";
    // Differs from the first connection in the port alone, to bring out the two forms of the host
    // key alias.
    state::SshConnectionConfig on_22 = on_2222;
    on_22.port = 22;

    struct Case {
        const char* what;
        // Both references point at locals declared above, which outlive the table.
        const CheckedForward& forward;
        const state::SshConnectionConfig& connection;
        ClientSetup setup;
        Strings tail;
    };
    ClientSetup bridge{{ProxyRoute::Kind::Bridge, ""}, 40123};
    // A jump host leaves the server's own address and port in place and just adds `-J`, so the
    // bridge port of 0 is not used.
    ClientSetup jump{{ProxyRoute::Kind::Jump, "ops@jump:2200"}, 0};
    // The empty braces leave the route at its default, which gives the same arguments as a direct
    // connection.
    ClientSetup keyed{{}, 0, "/cache/runtime-secrets/1-inline-key.key", "/cache/1-cert.pub"};
    // The tilde reaches the client as written; it is not expanded while the arguments are built.
    ClientSetup key_path_only{{}, 0, "~/.ssh/id_ed25519"};
    // Each tail keeps one order: the forward, the route's options, the port, the key and
    // certificate, then `--` and the target. The comparison is exact, so moving an option fails
    // the test even where `ssh` would not care.
    const Case cases[] = {
        {"direct local",
         local,
         on_2222,
         {},
         {"-L", "127.0.0.1:8080:db:5432", "-p", "2222", "--", "alice@srv.example"}},
        {"direct dynamic",
         dynamic,
         on_22,
         {},
         {"-D", "127.0.0.1:1080", "-p", "22", "--", "alice@srv.example"}},
        {"bridge, port 2222",
         local,
         on_2222,
         bridge,
         {"-L", "127.0.0.1:8080:db:5432", "-o", "HostName=127.0.0.1", "-o",
          "HostKeyAlias=[srv.example]:2222", "-p", "40123", "--", "alice@srv.example"}},
        {"bridge, port 22",
         dynamic,
         on_22,
         bridge,
         {"-D", "127.0.0.1:1080", "-o", "HostName=127.0.0.1", "-o", "HostKeyAlias=srv.example",
          "-p", "40123", "--", "alice@srv.example"}},
        {"jump host",
         local,
         on_2222,
         jump,
         {"-L", "127.0.0.1:8080:db:5432", "-J", "ops@jump:2200", "-p", "2222", "--",
          "alice@srv.example"}},
        {"key file and certificate",
         local,
         on_22,
         keyed,
         {"-L", "127.0.0.1:8080:db:5432", "-p", "22", "-i",
          "/cache/runtime-secrets/1-inline-key.key", "-o", "CertificateFile=/cache/1-cert.pub",
          "--", "alice@srv.example"}},
        {"key path",
         dynamic,
         on_22,
         key_path_only,
         {"-D", "127.0.0.1:1080", "-p", "22", "-i", "~/.ssh/id_ed25519", "--",
          "alice@srv.example"}},
    };
    for (const auto& c : cases) {
        Strings expected = fixed;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        // The cases are const, so the token goes into a copy. It has to equal the `0123` at the
        // end of the fixed options.
        auto setup = c.setup;
        setup.ready_token = "0123";
        EXPECT_EQ(port_forward_arguments(c.forward, c.connection, setup), expected) << c.what;
    }
}

TEST(PortForwardArguments, UserAndHostPassUnchanged) {
    auto local = *check_forward(spec("local", 1, "t", 2));
    state::SshConnectionConfig c;
    // Unlike the forward's hosts, the connection's user and host are not trimmed or checked here:
    // an empty user and ` h ` join to `@ h `.
    c.host = " h ";
    c.username = "";
    c.port = 0;
    auto args = port_forward_arguments(local, c, {});
    EXPECT_EQ(args.back(), "@ h ");
    // The `--` ends the options, so a target that starts with a dash is still read as a target.
    EXPECT_EQ(args[args.size() - 2], "--");
    // With no key set, the port's value sits right before `--`; 0 is passed on as it is, not
    // replaced by 22.
    EXPECT_EQ(args[args.size() - 3], "0");
}

}  // namespace
}  // namespace vorla::port_forwarding
