// The keychain view's commands: list entries, read, create or update, and delete a secret.
#pragma once

#include "lib/command_table.hpp"

namespace vorla::keychain {

void register_keychain_commands(lib::CommandTable& table);

}  // namespace vorla::keychain
