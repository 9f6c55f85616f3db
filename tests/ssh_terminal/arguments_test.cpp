#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ssh_terminal/ssh_terminal.hpp"
#include "support.hpp"

namespace vorla::ssh_terminal {
namespace {

using Args = std::vector<std::string>;

const Args& kFixed = testing::kFixedOptions;

Args fixed_then(const Args& rest) {
    Args out = kFixed;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

state::SshConnectionConfig host(std::string name, std::uint16_t port) {
    state::SshConnectionConfig c;
    c.host = std::move(name);
    c.port = port;
    c.username = "alice";
    c.auth_method = "password";
    return c;
}

state::SshProxyConfig proxy(std::string kind, std::string name, std::uint16_t port,
                            std::optional<std::string> user = std::nullopt) {
    state::SshProxyConfig p;
    p.kind = std::move(kind);
    p.host = std::move(name);
    p.port = port;
    p.username = std::move(user);
    return p;
}

TEST(SshClientArguments, FixedOptionsRouteKeyAndTarget) {
    struct Case {
        const char* name;
        state::SshConnectionConfig config;
        std::optional<std::uint16_t> bridge_port;
        Args key_arguments;
        Args expected;
    } cases[] = {
        {"direct, port 22",
         host("srv1", 22),
         std::nullopt,
         {},
         fixed_then({"-p", "22", "--", "alice@srv1"})},
        {"through a bridge, port 2222",
         [] {
             auto c = host("srv1", 2222);
             c.proxy = proxy("http", "proxy1", 3128);
             return c;
         }(),
         40001,
         {},
         fixed_then({"-o", "HostName=127.0.0.1", "-o", "HostKeyAlias=[srv1]:2222", "-p", "40001",
                     "--", "alice@srv1"})},
        {"through a bridge, port 22: the alias is the bare host",
         [] {
             auto c = host("srv1", 22);
             c.proxy = proxy("socket", "proxy1", 1080);
             return c;
         }(),
         40002,
         {},
         fixed_then({"-o", "HostName=127.0.0.1", "-o", "HostKeyAlias=srv1", "-p", "40002", "--",
                     "alice@srv1"})},
        {"jump host with a padded user name",
         [] {
             auto c = host("srv1", 2200);
             c.proxy = proxy("ssh", "jump1", 22, "  bob ");
             return c;
         }(),
         std::nullopt,
         {},
         fixed_then({"-J", "bob@jump1:22", "-p", "2200", "--", "alice@srv1"})},
        {"key and certificate before the target, names unchanged",
         [] {
             auto c = host(" srv1", 22);
             c.username = "al ice";
             return c;
         }(),
         std::nullopt,
         {"-i", "/k/id", "-o", "CertificateFile=/k/id.pub"},
         fixed_then(
             {"-p", "22", "-i", "/k/id", "-o", "CertificateFile=/k/id.pub", "--", "al ice@ srv1"})},
        {"a user name that looks like an option stays the destination's",
         [] {
             auto c = host("srv1", 22);
             c.username = "-oProxyCommand=touch /tmp/x";
             return c;
         }(),
         std::nullopt,
         {},
         fixed_then({"-p", "22", "--", "-oProxyCommand=touch /tmp/x@srv1"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            ssh_client_arguments(c.config, c.bridge_port, c.key_arguments, testing::kTestToken),
            c.expected);
    }
}

TEST(SshClientArguments, JumpHostNeedsAUserName) {
    for (std::optional<std::string> user :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(" \t ")}) {
        EXPECT_EQ(jump_argument(proxy("ssh", "jump1", 22, user)).error(),
                  "proxy username is required for SSH jump hosts");
    }
    EXPECT_EQ(jump_argument(proxy("ssh", "jump1", 2022, "bob")).value(), "bob@jump1:2022");
}

TEST(SshClientArguments, EncodingLabel) {
    struct Case {
        std::optional<std::string> encoding;
        std::string label;
    } cases[] = {
        {std::nullopt, "utf-8"},    {"", "utf-8"}, {"   ", "utf-8"}, {" GBK ", "gbk"},
        {"Shift_JIS", "shift_jis"},
    };
    for (const auto& c : cases) EXPECT_EQ(encoding_label(c.encoding), c.label);
}

TEST(SshClientArguments, PromptListHoldsTheJumpPasswordFirst) {
    const StoredPassword jump{"jo", "jump.example", "jp"}, host{"ann", "[h]:2222", "hp"};
    const StoredPassword empty{"ann", "h", ""};
    struct Case {
        std::optional<StoredPassword> jump, host;
        std::vector<std::pair<std::string, std::string>> entries;  // first pattern, answer
    } cases[] = {
        {jump, host, {{"jo@jump.example's password:", "jp"}, {"ann@[h]:2222's password:", "hp"}}},
        {std::nullopt, host, {{"ann@[h]:2222's password:", "hp"}}},
        {empty, host, {{"ann@[h]:2222's password:", "hp"}}},
        {jump, std::nullopt, {{"jo@jump.example's password:", "jp"}}},
        {std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& e : login_prompt_list(c.jump, c.host)) {
            EXPECT_TRUE(e.ends_chunk);
            entries.emplace_back(e.patterns.at(0), e.answer);
        }
        EXPECT_EQ(entries, c.entries);
    }
}

}  // namespace
}  // namespace vorla::ssh_terminal
