// The forward's checks, as pure functions of the request.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state/port_forward_request.hpp"

namespace vorla::port_forwarding {

inline constexpr std::string_view kBindPortRequired = "bind port is required";
inline constexpr std::string_view kUnsupportedKind = "unsupported port forward type";
inline constexpr std::string_view kTargetHostRequired = "target host is required";
inline constexpr std::string_view kTargetPortRequired = "target port is required";
// The line the client prints once it has logged in and set up its forward (its LocalCommand,
// followed by the session's token), so the page can say the forward runs instead of showing
// the last prompt.
inline constexpr std::string_view kForwardReadyLine = "vorla-forward-ready";

// The trimmed text; "127.0.0.1" when absent or blank.
std::string forward_host_or_loopback(const std::optional<std::string>& host);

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

}  // namespace vorla::port_forwarding
