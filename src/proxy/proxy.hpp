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
// Nothing here sets a time limit: every connect, read and write blocks until it is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tcp_socket.hpp"
#include "state/ssh_connection.hpp"

namespace vorla::proxy {

// A blocking connect to each address `host` resolves to, in the resolver's order; the first
// that succeeds wins. Fails with the last attempt's system text, "could not resolve to any
// addresses", or the resolver's text. A host in square brackets is the address inside them.
std::expected<platform::TcpSocket, std::string> connect_tcp(std::string_view host,
                                                            std::uint16_t port);

// Opens a tunnel to `target_host`:`target_port` through `proxy` (kind "http": CONNECT with
// Basic auth from the trimmed inline username/password; kind "socket": SOCKS5 with optional
// username/password). `passwordRef` is never read. On success the next byte read comes from
// the target; on failure nothing is left open and the text says what went wrong.
std::expected<platform::TcpSocket, std::string> connect_through_proxy(
    const state::SshProxyConfig& proxy, std::string_view target_host, std::uint16_t target_port);

// One bridge, one connection: `local_port` is the loop-back port the system assigned.
struct ProxyBridge {
    std::uint16_t local_port = 0;
    std::shared_ptr<std::atomic<bool>> stop_flag;
};

// Binds 127.0.0.1:0 and starts the bridge's own (never joined) thread, which waits for one
// connection (checking `stop_flag` every 100 ms), opens the upstream through the proxy and
// relays both directions until both have ended. An upstream failure just closes the accepted
// connection. Returns as soon as the listener is ready.
std::expected<ProxyBridge, std::string> start_proxy_bridge(state::SshProxyConfig proxy,
                                                           std::string target_host,
                                                           std::uint16_t target_port);

}  // namespace vorla::proxy
