#pragma once

#include "lib/command_table.hpp"

namespace vorla::sftp {

// Every `sftp_` command (listing, create, rename, remove, copy, text files, whole-file and
// progress transfers, sizes, compress and extract).
void register_sftp_remote_commands(lib::CommandTable& table);

}  // namespace vorla::sftp
