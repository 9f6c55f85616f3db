// The system's ssh client, as terminals, port forwards and the jump-host tunnel start it: the
// one place that knows its options, its destination, the route through a proxy bridge or a
// jump host, its key and certificate files, the passwords its prompts get, and what a start
// that fails must undo.
#pragma once

#include "ssh_client/command_line.hpp"
#include "ssh_client/prompts.hpp"
#include "ssh_client/set_up.hpp"
