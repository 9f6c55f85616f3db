// What the proxy keeps in the shared state, and its progress vocabulary.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/pretty.hpp"
#include "state/terminal_state.hpp"

namespace vorla::rdp {

// The `connection` argument of start_rdp_proxy.
struct RdpConnectionConfig {
    std::string host;
    std::uint16_t port = 0;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct RdpProxySession {
    boost::asio::ip::tcp::endpoint listener_address;
    StopFlag stop;
    // Set by stop_rdp_proxy before it clears the session's records: the thread, still
    // finishing, writes none again (no status, no error).
    StopFlag withdrawn;
};

struct RdpProxyStatus {
    std::string phase;
    std::uint64_t client_to_server_bytes = 0;
    std::uint64_t server_to_client_bytes = 0;
};

json::Out to_json(const RdpProxyStatus& status);

namespace phase {
inline constexpr std::string_view kWaitingForClient = "waiting for WebSocket client";
inline constexpr std::string_view kWebSocketAccepted = "WebSocket accepted";
inline constexpr std::string_view kWaitingForRequest = "waiting for RDCleanPath request";
inline constexpr std::string_view kRequestReceived = "RDCleanPath request received";
inline constexpr std::string_view kConnected = "connected to target RDP server";
inline constexpr std::string_view kForwardedRequest = "forwarded X.224 connection request";
inline constexpr std::string_view kReceivedConfirm = "received X.224 connection confirm";
inline constexpr std::string_view kUpgradingTls = "upgrading target connection to TLS";
inline constexpr std::string_view kTlsEstablished = "TLS established with target server";
inline constexpr std::string_view kFetchedChain = "fetched server certificate chain";
inline constexpr std::string_view kSentResponse = "sent RDCleanPath response to client";
inline constexpr std::string_view kClientToServer = "tunneling: client -> server";
inline constexpr std::string_view kServerToClient = "tunneling: server -> client";
}  // namespace phase

using StatusMap = state::SessionMap<std::shared_ptr<RdpProxyStatus>>;

// Replaces the session's status; an unusable lock is skipped, and so is a session whose
// records were withdrawn (checked under the lock, so a stop's clearing is never undone).
void set_rdp_proxy_status(StatusMap& statuses, const std::string& session_id,
                          std::string_view phase, std::uint64_t client_to_server,
                          std::uint64_t server_to_client,
                          const std::atomic<bool>* withdrawn = nullptr);

// Sees every status report as it is made (diagnostics; the tests follow the phases with it).
using StatusObserver = std::function<void(const std::string& session_id, const RdpProxyStatus&)>;
void set_rdp_status_observer(StatusObserver observer);

}  // namespace vorla::rdp
