#pragma once

#include "lib/command_table.hpp"

namespace vorla::snippets {

// snippets_list, snippets_upsert, snippets_delete, snippets_export, snippets_import,
// snippets_history_add, snippets_history_list, snippets_history_clear.
void register_snippets_commands(lib::CommandTable& table);

}  // namespace vorla::snippets
