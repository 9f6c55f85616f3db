#pragma once

#include "lib/command_table.hpp"

namespace vorla::sftp::local {

// Registers every local_ command.
void register_local_commands(lib::CommandTable& table);

}  // namespace vorla::sftp::local
