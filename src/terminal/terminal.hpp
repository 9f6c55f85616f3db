// Terminal sessions: the session record, pty sessions and their reader, output decoding and
// prompt answering, the child environment, the local shell and the commands.
#pragma once

#include "terminal/command.hpp"
#include "terminal/commands.hpp"
#include "terminal/local_shell.hpp"
#include "terminal/output.hpp"
#include "terminal/session.hpp"
#include "terminal/sessions.hpp"
