// The forward's checks.
#include "port_forwarding/check.hpp"

#include <gtest/gtest.h>

namespace vorla::port_forwarding {
namespace {

// The bind host comes last because most cases leave it unset.
state::PortForwardSpec spec(std::string kind, std::uint16_t bind_port,
                            std::optional<std::string> target_host = std::nullopt,
                            std::optional<std::uint16_t> target_port = std::nullopt,
                            std::optional<std::string> bind_host = std::nullopt) {
    // The braces fill the struct in its own order, where `bind_host` is second, so the arguments
    // do not follow the parameter list.
    return {std::move(kind), std::move(bind_host), bind_port, std::move(target_host), target_port};
}

TEST(PortForwardCheck, FailuresComeInTheirOrder) {
    struct Case {
        const char* what;
        state::PortForwardSpec spec;
        std::string error;
    };
    // Many cases break two rules at once to pin down which message wins: bind port, then kind,
    // then target host, then target port. `spec("x", 0)` has a bad port and a bad kind and reports
    // the port. The blank host includes U+3000, so trimming has to know Unicode white space, not
    // just ASCII.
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
        // Stops here on an unexpected success, since `error()` may only be read when there is no
        // value.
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
    // Hosts are trimmed, and one holding a colon is bracketed inside the specification: `::1`, 1,
    // `::1`, 22 becomes `[::1]:1:[::1]:22`. A host that arrives as `[::]` is not bracketed twice,
    // and `bind_host` keeps the form it was given. For `dynamic` the target is dropped even when
    // one is passed, so `ignored` appears nowhere in the result.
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
        EXPECT_EQ(r->kind, c.spec.kind);
        EXPECT_EQ(r->flag, c.flag);
        EXPECT_EQ(r->specification, c.specification);
        EXPECT_EQ(r->bind_host, c.bind_host);
        EXPECT_EQ(r->bind_port, c.spec.bind_port);
        // For `dynamic` both target fields must be unset, not empty or 0, whatever the input held.
        EXPECT_EQ(r->target_host, c.target_host);
        EXPECT_EQ(r->target_port, c.target_port);
    }
}

TEST(PortForwardHelpers, HostOrLoopback) {
    EXPECT_EQ(forward_host_or_loopback(std::nullopt), "127.0.0.1");
    EXPECT_EQ(forward_host_or_loopback(""), "127.0.0.1");
    // U+00A0, the no-break space, counts as blank too.
    EXPECT_EQ(forward_host_or_loopback(" \u00a0"), "127.0.0.1");
    EXPECT_EQ(forward_host_or_loopback(" 10.0.0.1 "), "10.0.0.1");
}

}  // namespace
}  // namespace vorla::port_forwarding
