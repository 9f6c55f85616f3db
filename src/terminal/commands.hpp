// The terminal commands every kind of session shares, and the local shell's start.
#pragma once

#include "lib/command_table.hpp"

namespace vorla::terminal {

// start_local_terminal, write_to_terminal, resize_terminal, stop_local_terminal, and a
// shut-down hook that stops every terminal session.
void register_terminal_commands(lib::CommandTable& table);

}  // namespace vorla::terminal
