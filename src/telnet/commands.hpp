// The Telnet terminal command.
#pragma once

#include "lib/command_table.hpp"

namespace vorla::telnet {

// start_telnet_terminal {connection, cols, rows} -> session id.
void register_telnet_commands(lib::CommandTable& table);

}  // namespace vorla::telnet
