// The one description of an SSH target the front end hands to the back end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorla::state {

struct SshProxyConfig {
    std::string kind = "ssh";  // "http", "socket" (SOCKS5) or "ssh" (jump host)
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> password_ref;
};

struct SshConnectionConfig {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string auth_method;  // "password" or "key"
    std::optional<std::string> password;
    std::optional<std::string> password_ref;
    std::optional<std::string> private_key;
    std::optional<std::string> private_key_secret;
    std::optional<std::string> private_key_ref;
    std::optional<std::string> certificate_secret;
    std::optional<std::string> certificate_ref;
    std::optional<std::string> encoding;
    std::optional<SshProxyConfig> proxy;
};

}  // namespace vorla::state
