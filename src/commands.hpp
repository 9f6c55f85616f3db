// Every application command, registered by its module.
#pragma once

#include <memory>

#include "lib/command_table.hpp"

namespace vorla {

std::shared_ptr<lib::CommandTable> build_command_table();

}  // namespace vorla
