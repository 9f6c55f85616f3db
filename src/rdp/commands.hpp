// The remote-desktop proxy's commands: start, status, error, stop; stop-all at shut-down.
#pragma once

#include "lib/command_table.hpp"

namespace vorla::rdp {

void register_rdp_commands(lib::CommandTable& table);

// Stops every session and waits briefly for their threads.
void stop_all_rdp_sessions(state::TerminalState& state);

}  // namespace vorla::rdp
