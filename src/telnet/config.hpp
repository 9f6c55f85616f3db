// The `connection` argument of start_telnet_terminal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "lib/args.hpp"

namespace vorla::telnet {

struct TelnetConnectionConfig {
    std::string host;
    std::uint16_t port = 0;
    std::string username;  // may be empty
    std::optional<std::string> password;
    std::optional<std::string> password_ref;
    std::optional<std::string> encoding;
};

// host, port, username, password, passwordRef, encoding: by key, or an array by position.
const json::RecordSpec<json::Json, TelnetConnectionConfig>& telnet_connection_config_spec();

std::expected<TelnetConnectionConfig, std::string> parse_telnet_connection_arg(
    const lib::Args& args);

}  // namespace vorla::telnet
