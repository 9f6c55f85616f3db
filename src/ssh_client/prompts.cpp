/*
 * Turns a connection's saved passwords into the entries that answer the client's login prompts.
 * resolve_login_passwords comes first and fetches the secrets; its caller may drop one before
 * passing the result on. The config overload of login_prompt_list then pairs each password with
 * the user and host the prompt will name, and the other overload builds the list.
 */
#include "ssh_client/prompts.hpp"

#include "keychain/keychain.hpp"
#include "known_hosts/known_hosts.hpp"

namespace vorla::ssh_client {

std::vector<terminal::PromptAnswer> login_prompt_list(const std::optional<StoredPassword>& jump,
                                                      const std::optional<StoredPassword>& host) {
    std::vector<terminal::PromptAnswer> list;
    // Iterating over addresses lets the comparison below tell the jump host's entry from the
    // host's, even when both hold equal values.
    for (const auto* entry : {&jump, &host}) {
        if (*entry && !(*entry)->password.empty()) {
            list.push_back(terminal::openssh_password_prompt((*entry)->user, (*entry)->host,
                                                             (*entry)->password));
            list.back().owner =
                entry == &jump ? terminal::PromptOwner::JumpClient : terminal::PromptOwner::Client;
        }
    }
    return list;
}

std::expected<LoginPasswords, std::string> resolve_login_passwords(
    const state::SshConnectionConfig& config) {
    LoginPasswords passwords;
    auto host = keychain::resolve_secret(config.password, config.password_ref);
    if (!host) return std::unexpected(std::move(host.error()));
    passwords.host = std::move(*host);
    // An HTTP or SOCKS5 proxy's password is not fetched here: ClientSetUp::open_route gives it to
    // the bridge, so no client prompt asks for it.
    if (config.proxy && config.proxy->kind == "ssh") {
        auto jump = keychain::resolve_secret(config.proxy->password, config.proxy->password_ref);
        if (!jump) return std::unexpected(std::move(jump.error()));
        passwords.jump = std::move(*jump);
    }
    return passwords;
}

std::vector<terminal::PromptAnswer> login_prompt_list(const state::SshConnectionConfig& config,
                                                      const ProxyRoute& route,
                                                      LoginPasswords passwords) {
    std::optional<StoredPassword> jump, host;
    if (passwords.jump && config.proxy)
        jump = StoredPassword{
            std::string(keychain::trim_white_space(config.proxy->username.value_or(""))),
            config.proxy->host, std::move(*passwords.jump)};
    if (passwords.host)
        host = StoredPassword{config.username,
                              route.kind == ProxyRoute::Kind::Bridge
                                  ? known_hosts::host_entry_name(config.host, config.port)
                                  : config.host,
                              std::move(*passwords.host)};
    return login_prompt_list(jump, host);
}

}  // namespace vorla::ssh_client
