#pragma once

#include "lib/command_table.hpp"

namespace vorla::sftp {

// connect_sftp, disconnect_sftp, and the shut-down hook that disconnects every session.
void register_sftp_connection_commands(lib::CommandTable& table);

}  // namespace vorla::sftp
