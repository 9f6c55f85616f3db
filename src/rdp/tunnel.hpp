// The byte relay between the client's WebSocket and the RDP server after the exchange.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "rdp/channel.hpp"
#include "rdp/cleanpath.hpp"
#include "rdp/records.hpp"
#include "rdp/server_connection.hpp"

namespace vorla::rdp {

using WebSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

struct TunnelCounters {
    std::atomic<std::uint64_t> client_to_server{0};
    std::atomic<std::uint64_t> server_to_client{0};
};

// What each direction holds at most before it stops reading from its source (plus one
// message): a peer that stops reading holds the other one back instead of filling memory.
inline constexpr std::size_t kTunnelQueueLimit = 1 << 20;
// A server that accepts no data for this long ends the tunnel with an error.
inline constexpr int kServerWriteLimitSeconds = 20;

// Runs on the session thread, which keeps the WebSocket (driven through `io`); the server
// connection goes to a transport thread of its own. None on a clean end.
std::expected<void, std::string> run_rdp_tunnel(const std::shared_ptr<state::TerminalState>& state,
                                                const std::string& session_id,
                                                boost::asio::io_context& io, WebSocket& ws,
                                                std::unique_ptr<ServerConnection> server,
                                                const StopFlag& stop, const StopFlag& withdrawn);

// The body of the transport thread.
std::expected<void, std::string> run_rdp_server_transport(
    const std::shared_ptr<state::TerminalState>& state, const std::string& session_id,
    ServerConnection& server, Channel<Octets>::Receiver& from_client,
    Channel<Octets>::Sender& to_client, const StopFlag& stop, const StopFlag& withdrawn,
    TunnelCounters& counters);

}  // namespace vorla::rdp
