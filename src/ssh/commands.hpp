#pragma once

#include "lib/command_table.hpp"

namespace vorla::ssh {

// detect_remote_host_os
void register_ssh_commands(lib::CommandTable& table);

}  // namespace vorla::ssh
