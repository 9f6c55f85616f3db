// The list of every application command. Each module registers its own commands.
#include "lib/startup.hpp"

namespace vorla::lib {

std::shared_ptr<CommandTable> build_command_table() {
    auto table = std::make_shared<CommandTable>();
    return table;
}

}  // namespace vorla::lib
