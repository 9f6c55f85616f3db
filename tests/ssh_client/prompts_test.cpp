// The passwords the client's login prompts get, and the host names they are bound to.
#include "ssh_client/prompts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorla::ssh_client {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;  // first pattern, answer

Entries entries_of(const std::vector<terminal::PromptAnswer>& list) {
    Entries out;
    for (const auto& e : list) {
        EXPECT_TRUE(e.ends_chunk);
        out.emplace_back(e.patterns.at(0), e.answer);
    }
    return out;
}

TEST(LoginPromptList, HoldsTheJumpPasswordFirst) {
    const StoredPassword jump{"jo", "jump.example", "jp"}, host{"ann", "[h]:2222", "hp"};
    const StoredPassword empty{"ann", "h", ""};
    struct Case {
        std::optional<StoredPassword> jump, host;
        Entries entries;
    } cases[] = {
        {jump, host, {{"jo@jump.example's password:", "jp"}, {"ann@[h]:2222's password:", "hp"}}},
        {std::nullopt, host, {{"ann@[h]:2222's password:", "hp"}}},
        {empty, host, {{"ann@[h]:2222's password:", "hp"}}},
        {jump, std::nullopt, {{"jo@jump.example's password:", "jp"}}},
        {std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(entries_of(login_prompt_list(c.jump, c.host)), c.entries);
}

// The host's prompt is bound to the name the client calls it by: its address, or behind a
// bridge its known_hosts name; the jump host's to its trimmed user at its address.
TEST(LoginPromptList, NamesEachHostAsTheClientDoes) {
    state::SshConnectionConfig config;
    config.host = "srv";
    config.port = 2222;
    config.username = "ann";
    auto on_22 = config;
    on_22.port = 22;
    auto jumped = config;
    jumped.proxy = state::SshProxyConfig{"ssh", "jump.example", 2200, " jo ", {}, {}};
    const ProxyRoute direct, bridge{ProxyRoute::Kind::Bridge, "", ""},
        jump{ProxyRoute::Kind::Jump, "jo@jump.example:2200", "jo"};
    struct Case {
        const char* what;
        const state::SshConnectionConfig& config;
        const ProxyRoute& route;
        LoginPasswords passwords;
        Entries entries;
    } cases[] = {
        {"direct", config, direct, {"hp", std::nullopt}, {{"ann@srv's password:", "hp"}}},
        {"bridge", config, bridge, {"hp", std::nullopt}, {{"ann@[srv]:2222's password:", "hp"}}},
        {"bridge, port 22", on_22, bridge, {"hp", std::nullopt}, {{"ann@srv's password:", "hp"}}},
        {"jump host",
         jumped,
         jump,
         {"hp", "jp"},
         {{"jo@jump.example's password:", "jp"}, {"ann@srv's password:", "hp"}}},
        {"no host password",
         jumped,
         jump,
         {std::nullopt, "jp"},
         {{"jo@jump.example's password:", "jp"}}},
        {"empty passwords", jumped, jump, {"", ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = login_prompt_list(c.config, c.route, c.passwords);
        EXPECT_EQ(entries_of(list), c.entries);
        if (c.passwords.jump && !c.passwords.jump->empty()) {
            ASSERT_FALSE(list.empty());
            EXPECT_EQ(list.front().owner, terminal::PromptOwner::JumpClient);
        }
        if (c.passwords.host && !c.passwords.host->empty()) {
            ASSERT_FALSE(list.empty());
            EXPECT_EQ(list.back().owner, terminal::PromptOwner::Client);
        }
    }
}

TEST(LoginPasswords, TheJumpPasswordOnlyBehindAJumpHost) {
    state::SshConnectionConfig config;
    config.password = "hp";
    for (const char* kind : {"http", "socket", "ssh"}) {
        config.proxy = state::SshProxyConfig{kind, "p", 1, "u", "pp", {}};
        auto passwords = resolve_login_passwords(config);
        ASSERT_TRUE(passwords) << passwords.error();
        EXPECT_EQ(passwords->host, "hp");
        EXPECT_EQ(passwords->jump,
                  std::string(kind) == "ssh" ? std::optional<std::string>("pp") : std::nullopt)
            << kind;
    }
}

}  // namespace
}  // namespace vorla::ssh_client
