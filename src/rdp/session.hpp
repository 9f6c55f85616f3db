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
    StopFlag withdrawn;  // see RdpProxySession
    int listener = -1;   // non-blocking, owned by the session from here on
};

// The body of the session thread: runs to the end, records the outcome, closes the listener.
void run_rdp_proxy_session(SessionStart start);

// Starts the session's thread; it ends by itself and is joined by the next start or a wait.
// On failure the listener is closed and the text says why.
std::expected<void, std::string> start_rdp_session_thread(SessionStart start);

// How many session threads are still running.
int running_rdp_sessions();
// True once every session thread has ended and been joined; false when the time ran out.
bool wait_for_rdp_sessions(std::chrono::milliseconds limit);
// Joins every session thread, however long that takes (shut-down: their TLS state must be gone
// before the process exits).
void join_rdp_sessions();

}  // namespace vorla::rdp
