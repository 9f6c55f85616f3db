// The port-forward commands.
#pragma once

#include "lib/command_table.hpp"

namespace vorla::port_forwarding {

// start_port_forward, list_port_forwards, stop_port_forward, and a shut-down hook that stops
// every forward.
void register_port_forwarding_commands(lib::CommandTable& table);

}  // namespace vorla::port_forwarding
