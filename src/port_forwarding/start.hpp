// start_port_forward: checks the request, prepares secrets and the route, runs `ssh -N` with
// one forward under a pty of its own, registers the forward and starts its thread.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "state/app.hpp"
#include "state/port_forward_request.hpp"
#include "state/terminal_state.hpp"

namespace vorla::port_forwarding {

// The new "pf-" id once the client runs; whether the forward comes up is reported afterwards
// through its events. A start that fails after setting something up undoes it first.
std::expected<std::string, std::string> start_port_forward(
    const std::shared_ptr<state::App>& app, const state::TerminalState& state,
    const state::StartPortForwardPayload& request);

}  // namespace vorla::port_forwarding
