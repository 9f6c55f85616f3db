// SSH port forwards: local, remote and dynamic forwards run by the external `ssh -N` under a
// pty of their own, listed, stopped, and reported through "port-forward-output" and
// "port-forward-exit".
#pragma once

#include "port_forwarding/check.hpp"
#include "port_forwarding/commands.hpp"
#include "port_forwarding/session.hpp"
#include "port_forwarding/start.hpp"
