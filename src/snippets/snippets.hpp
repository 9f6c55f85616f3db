// Command snippets: the snippet library and the command history in "snippets.json", and
// the commands that serve them.
#pragma once

#include "snippets/commands.hpp"
#include "snippets/library.hpp"
#include "snippets/store.hpp"
