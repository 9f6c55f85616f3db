// The SSH terminal's command: start_ssh_terminal.
#pragma once

#include "lib/command_table.hpp"

namespace vorla::ssh_terminal {

void register_ssh_terminal_commands(lib::CommandTable& table);

}  // namespace vorla::ssh_terminal
