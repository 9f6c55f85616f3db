// Outbound TCP connections through HTTP CONNECT and SOCKS5 proxies, and the one-connection
// loop-back bridge that lets the external ssh client use such a proxy.
//
// Two ways in:
//  - In process (the back end's own SSH sessions): `connect_through_proxy` returns a blocking
//    socket positioned where the target's bytes begin; hand `stream.fd()` to the SSH library
//    (keep the platform::TcpSocket alive as long as the session, or `release()` it and close it
//    yourself). A proxy kind "ssh" (jump host) is not served here: handle it before calling.
//  - External client (terminals, port forwards): `start_proxy_bridge` listens on 127.0.0.1 and
//    an assigned port; point the client at 127.0.0.1:`local_port`, then set `*stop_flag` when
//    the session ends so a bridge nobody connected to frees its port.
//
// Every connect and handshake has a limit (`kProxyHandshakeLimitSeconds`) and may be cancelled
// by a flag; the stream handed back is blocking and carries no limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tcp_socket.hpp"
#include "state/ssh_connection.hpp"

namespace vorla::proxy {

inline constexpr int kProxyHandshakeLimitSeconds = 20;
// What a set-up answers when its `cancel` flag was set while it waited.
inline constexpr std::string_view kProxyCancelled = "the connection was cancelled";

// A connect to each address `host` resolves to, in the resolver's order; the first that
// succeeds wins. Fails with the last attempt's system text, "could not resolve to any
// addresses", or the resolver's text; after the limit with "connecting to HOST:PORT timed
// out after 20 s". A host in square brackets is the address inside them.
std::expected<platform::TcpSocket, std::string> connect_tcp(
    std::string_view host, std::uint16_t port, const std::atomic<bool>* cancel = nullptr);

// Opens a tunnel to `target_host`:`target_port` through `proxy` (kind "http": CONNECT with
// Basic auth from the trimmed inline username/password; kind "socket": SOCKS5 with optional
// username/password). `passwordRef` is never read. On success the next byte read comes from
// the target; on failure nothing is left open and the text says what went wrong. A proxy that
// has not finished the handshake within the limit fails with "the proxy HOST:PORT did not
// answer within 20 s"; a set `cancel` flag ends the wait with `kProxyCancelled`.
std::expected<platform::TcpSocket, std::string> connect_through_proxy(
    const state::SshProxyConfig& proxy, std::string_view target_host, std::uint16_t target_port,
    const std::atomic<bool>* cancel = nullptr);

// Why a bridge's upstream connection failed, for its session to tell the user: the external
// client only sees its connection closed.
class BridgeFailure {
  public:
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

// One bridge, one connection: `local_port` is the loop-back port the system assigned.
struct ProxyBridge {
    std::uint16_t local_port = 0;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<BridgeFailure> failure;
};

// Binds 127.0.0.1:0 and starts the bridge's own (never joined) thread, which waits for one
// connection (checking `stop_flag` every 100 ms), opens the upstream through the proxy and
// relays both directions until both have ended. An upstream failure closes the accepted
// connection and is kept in `failure`. Once `stop_flag` is set, the handshake ends, and so
// does the relay as soon as the local client has closed its side, whatever the proxy does.
// Returns as soon as the listener is ready.
std::expected<ProxyBridge, std::string> start_proxy_bridge(state::SshProxyConfig proxy,
                                                           std::string target_host,
                                                           std::uint16_t target_port);

}  // namespace vorla::proxy
