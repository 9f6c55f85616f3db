// The forward's checks and the external client's command line, as pure functions of the
// request and what the start has already set up (bridge port, key and certificate paths).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/port_forward_request.hpp"
#include "state/ssh_connection.hpp"

namespace vorla::port_forwarding {

inline constexpr std::string_view kBindPortRequired = "bind port is required";
inline constexpr std::string_view kUnsupportedKind = "unsupported port forward type";
inline constexpr std::string_view kTargetHostRequired = "target host is required";
inline constexpr std::string_view kTargetPortRequired = "target port is required";
inline constexpr std::string_view kJumpUserRequired =
    "proxy username is required for SSH jump hosts";
inline constexpr std::string_view kUnsupportedProxy = "unsupported proxy type: ";
// The line the client prints once it has logged in and set up its forward (its LocalCommand,
// followed by the session's token), so the page can say the forward runs instead of showing
// the last prompt.
inline constexpr std::string_view kForwardReadyLine = "vorla-forward-ready";

// The trimmed text; "127.0.0.1" when absent or blank.
std::string forward_host_or_loopback(const std::optional<std::string>& host);
// The host unchanged for port 22, else "[host]:port".
std::string forward_host_key_alias(std::string_view host, std::uint16_t port);

// A forward that passed the checks: what goes on the command line and into the record.
struct CheckedForward {
    std::string kind;
    std::string bind_host;
    std::uint16_t bind_port = 0;
    std::optional<std::string> target_host;  // trimmed; none for "dynamic"
    std::optional<std::uint16_t> target_port;
    std::string flag;           // "-L", "-R" or "-D"
    std::string specification;  // bind:port[:target:port], IPv6 hosts in brackets
};

// Bind port, kind, then (local and remote) target host and target port, in that order; the
// first failure is the start's error.
std::expected<CheckedForward, std::string> check_forward(const state::PortForwardSpec& spec);

// How the client reaches the host: directly, through a loop-back proxy bridge (HTTP or SOCKS5
// proxy), or through a jump host given with "-J".
struct ProxyRoute {
    enum class Kind { Direct, Bridge, Jump };
    Kind kind = Kind::Direct;
    std::string jump;  // "user@host:port" for Kind::Jump
};
std::expected<ProxyRoute, std::string> choose_proxy_route(
    const std::optional<state::SshProxyConfig>& proxy);

// What the start has prepared by the time the command line is built.
struct ClientSetup {
    ProxyRoute route;
    std::uint16_t bridge_port = 0;            // used with ProxyRoute::Kind::Bridge
    std::optional<std::string> key_argument;  // after "-i": a written key file or a key path
    std::optional<std::string> certificate_path;
    std::string ready_token;  // printed after the ready line, which only then counts
};

// The arguments after the program name "ssh".
std::vector<std::string> port_forward_arguments(const CheckedForward& forward,
                                                const state::SshConnectionConfig& connection,
                                                const ClientSetup& setup);

}  // namespace vorla::port_forwarding
