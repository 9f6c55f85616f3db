/*
 * Registers commands under unique names and finds them again; registering a taken name, as either
 * kind, throws and leaves the first entry in place.
 */
#include "lib/command_table.hpp"

#include <stdexcept>

namespace vorla::lib {

void CommandTable::add_immediate(std::string name, ImmediateCommand fn) {
    // The map gets a copy of name, so the message can still use it.
    if (!entries_.emplace(name, CommandEntry{std::move(fn), {}}).second)
        throw std::logic_error("command registered twice: " + name);
}

void CommandTable::add_task(std::string name, TaskCommand fn) {
    if (!entries_.emplace(name, CommandEntry{{}, std::move(fn)}).second)
        throw std::logic_error("command registered twice: " + name);
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    auto it = entries_.find(std::string(name));
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace vorla::lib
