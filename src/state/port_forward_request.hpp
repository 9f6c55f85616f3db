// What start_port_forward is asked to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/ssh_connection.hpp"

namespace vorla::state {

struct PortForwardSpec {
    std::string kind;  // "local", "remote" or "dynamic"
    std::optional<std::string> bind_host;
    std::uint16_t bind_port = 0;
    std::optional<std::string> target_host;
    std::optional<std::uint16_t> target_port;
};

struct StartPortForwardPayload {
    SshConnectionConfig connection;
    PortForwardSpec forward;
    std::optional<std::string> name;
};

}  // namespace vorla::state
