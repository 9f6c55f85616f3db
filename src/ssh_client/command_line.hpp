// The client's command line as a pure function of what it is for, where it goes and what the
// start has prepared: each use's fixed options, the route, the port, the key and certificate
// files and the destination.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/ssh_connection.hpp"

namespace vorla::ssh_client {

// The program every use starts, looked up on PATH.
inline constexpr std::string_view kClientProgram = "ssh";

inline constexpr std::string_view kJumpUserRequired =
    "proxy username is required for SSH jump hosts";
inline constexpr std::string_view kUnsupportedProxy = "unsupported proxy type: ";

// How the client reaches the host: directly, through a loop-back proxy bridge (HTTP or SOCKS5
// proxy), or through a jump host given with "-J".
struct ProxyRoute {
    enum class Kind { Direct, Bridge, Jump };
    Kind kind = Kind::Direct;
    std::string jump;       // "user@host:port" for Kind::Jump
    std::string jump_user;  // the trimmed user of the jump host
};

// The route for a connection's proxy part; the jump host needs a user that is not blank.
std::expected<ProxyRoute, std::string> choose_proxy_route(
    const std::optional<state::SshProxyConfig>& proxy);

// A host as a forward names it: ssh splits a forward at its colons, so an IPv6 address goes
// in brackets.
std::string forward_address(const std::string& host);

// What one run of the client is for; each use has its own fixed options.
enum class ClientUse {
    Terminal,  // an interactive login under a pseudo terminal
    Forward,   // one port forward, no remote command
    Tunnel,    // the back end's own sessions' way through a jump host: a local forward to it
};

// One forward: "-L", "-R" or "-D" and its bind:port[:target:port].
struct ForwardArgument {
    std::string flag;
    std::string specification;
};

struct ClientLine {
    ClientUse use = ClientUse::Terminal;
    // The destination, passed on as given.
    std::string user;
    std::string host;
    std::uint16_t port = 0;
    ProxyRoute route;
    std::uint16_t bridge_port = 0;  // where the client connects instead, with Kind::Bridge
    std::optional<ForwardArgument> forward;
    std::optional<std::string> key_file;  // after "-i": a written key file or a key's path
    std::optional<std::string> certificate_file;
    // What the client prints once it has logged in (its LocalCommand), for terminals and
    // forwards: the notice, then the session's token, which a server cannot know.
    std::string login_notice;
    std::string login_token;
};

// The arguments after the program name. Behind a bridge the client connects to 127.0.0.1 and
// the bridge's port, and looks the host key up under the host's own known_hosts name.
std::vector<std::string> client_arguments(const ClientLine& line);

// The line of a jump-host tunnel: "-L" from `local_port` to the host of `config`, logged in
// to the jump host of `route` (taken from `config.proxy`).
ClientLine tunnel_line(std::uint16_t local_port, const state::SshConnectionConfig& config,
                       const ProxyRoute& route);

}  // namespace vorla::ssh_client
