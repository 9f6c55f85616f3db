// One proxy session: accept one WebSocket client, the RDCleanPath exchange, the connection to
// the RDP server, then the tunnel.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "rdp/records.hpp"
#include "state/app.hpp"
#include "state/terminal_state.hpp"

namespace vorla::rdp {

struct SessionStart {
    std::shared_ptr<state::TerminalState> state;
    std::shared_ptr<state::App> app;  // resolves the folder of the trusted-certificates file
    std::string session_id;
    std::string token;
    RdpConnectionConfig config;
    StopFlag stop;
    int listener = -1;  // non-blocking, owned by the session from here on
};

// The body of the session thread: runs to the end, records the outcome, closes the listener.
void run_rdp_proxy_session(SessionStart start);

// Starts `rdp_session_thread` (not joined: it ends by itself). On failure the listener is
// closed and the text says why.
std::expected<void, std::string> start_rdp_session_thread(SessionStart start);

// How many session threads are still running; shut-down waits for them a little.
int running_rdp_sessions();
bool wait_for_rdp_sessions(std::chrono::milliseconds limit);

}  // namespace vorla::rdp
