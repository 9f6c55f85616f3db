// Readers of the connection and port-forward records from IPC arguments.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "lib/args.hpp"
#include "state/port_forward_request.hpp"
#include "state/ssh_connection.hpp"

namespace vorla::lib {

const json::RecordSpec<Json, state::SshConnectionConfig>& ssh_connection_config_spec();
const json::RecordSpec<Json, state::SshProxyConfig>& ssh_proxy_config_spec();
const json::RecordSpec<Json, state::StartPortForwardPayload>& start_port_forward_payload_spec();
const json::RecordSpec<Json, state::PortForwardSpec>& port_forward_spec_spec();

// The `connection` argument of start_ssh_terminal, detect_remote_host_os and connect_sftp.
std::expected<state::SshConnectionConfig, std::string> parse_ssh_connection_arg(const Args& args);
// The `payload` argument of start_port_forward.
std::expected<state::StartPortForwardPayload, std::string> parse_start_port_forward_payload_arg(
    const Args& args);

// One value as a connection record: an object by key, an array by position.
json::Error visit_ssh_connection_config(const Json& v, state::SshConnectionConfig& out);
// None for null, else the proxy record.
json::Error parse_ssh_proxy_config(const Json& v, std::optional<state::SshProxyConfig>& out);

}  // namespace vorla::lib
