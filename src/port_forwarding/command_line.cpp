/*
 * Builds the argument list for the external ssh client from plain values, without opening, writing
 * or starting anything itself. check_forward yields the flag and its argument, choose_proxy_route
 * decides how the host is reached, and port_forward_arguments joins both with what ClientSetup
 * carries. The route has to be settled before the list is built, because it decides the port and
 * the host options; for a bridge, its port must be known by then too.
 */
#include "port_forwarding/command_line.hpp"

#include "platform/unicode_text.hpp"

namespace vorla::port_forwarding {

namespace {

std::string trimmed(std::string_view text) { return std::string(platform::trim_white_space(text)); }

// ssh splits a forward at its colons, so an IPv6 address must be bracketed.
std::string forward_address(const std::string& host) {
    // A name without a colon, or an address already in brackets, is returned as it is, so brackets
    // are not doubled: "::1" becomes "[::1]" and "[::1]" stays.
    if (host.find(':') == std::string::npos || (host.starts_with('[') && host.ends_with(']')))
        return host;
    return "[" + host + "]";
}

}  // namespace

std::string forward_host_or_loopback(const std::optional<std::string>& host) {
    if (host) {
        std::string t = trimmed(*host);
        if (!t.empty()) return t;
    }
    return "127.0.0.1";
}

// Follows the form of ssh's known-hosts entries, so that keys saved by direct connections still
// match: "db" with port 22 gives "db", with port 2222 "[db]:2222".
std::string forward_host_key_alias(std::string_view host, std::uint16_t port) {
    if (port == 22) return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::expected<CheckedForward, std::string> check_forward(const state::PortForwardSpec& spec) {
    if (spec.bind_port == 0) return std::unexpected(std::string(kBindPortRequired));
    CheckedForward out;
    if (spec.kind == "local") {
        out.flag = "-L";
    } else if (spec.kind == "remote") {
        out.flag = "-R";
    } else if (spec.kind == "dynamic") {
        out.flag = "-D";
    } else {
        return std::unexpected(std::string(kUnsupportedKind));
    }
    out.kind = spec.kind;
    out.bind_port = spec.bind_port;
    out.bind_host = forward_host_or_loopback(spec.bind_host);
    out.specification = forward_address(out.bind_host) + ":" + std::to_string(out.bind_port);
    if (spec.kind != "dynamic") {
        std::string host = spec.target_host ? trimmed(*spec.target_host) : std::string();
        if (host.empty()) return std::unexpected(std::string(kTargetHostRequired));
        // An absent port and port 0 are the same error; the optional is tested first, so it is not
        // read while empty.
        if (!spec.target_port || *spec.target_port == 0)
            return std::unexpected(std::string(kTargetPortRequired));
        out.specification += ":" + forward_address(host) + ":" + std::to_string(*spec.target_port);
        out.target_host = std::move(host);
        out.target_port = spec.target_port;
    }
    return out;
}

std::expected<ProxyRoute, std::string> choose_proxy_route(
    const std::optional<state::SshProxyConfig>& proxy) {
    ProxyRoute route;
    // Without a proxy the route keeps its defaults: Direct, with an empty jump.
    if (!proxy) return route;
    // Both kinds are reached through the local bridge, so the route needs no proxy details and
    // jump stays empty.
    if (proxy->kind == "http" || proxy->kind == "socket") {
        route.kind = ProxyRoute::Kind::Bridge;
        return route;
    }
    if (proxy->kind == "ssh") {
        // An absent and a blank user name are treated alike; without this check the jump would
        // begin with "@". The user " ops " on host "gate" with port 2222 gives "ops@gate:2222".
        std::string user = proxy->username ? trimmed(*proxy->username) : std::string();
        if (user.empty()) return std::unexpected(std::string(kJumpUserRequired));
        route.kind = ProxyRoute::Kind::Jump;
        route.jump = user + "@" + proxy->host + ":" + std::to_string(proxy->port);
        return route;
    }
    return std::unexpected(std::string(kUnsupportedProxy) + proxy->kind);
}

std::vector<std::string> port_forward_arguments(const CheckedForward& forward,
                                                const state::SshConnectionConfig& connection,
                                                const ClientSetup& setup) {
    const std::string local_command =
        "LocalCommand=echo " + std::string(kForwardReadyLine) + " " + setup.ready_token;
    // "-N" runs no remote command, so the client lives for its forward alone, and
    // ExitOnForwardFailure ends it when the forward cannot be set up instead of leaving it
    // connected without one. A probe every 30 seconds with 3 unanswered ones allowed gives up a
    // dead connection after about 90 seconds. PermitLocalCommand is needed because ssh ignores
    // LocalCommand by default, and then the ready line would not be printed.
    std::vector<std::string> args{"-N",
                                  "-o",
                                  "ExitOnForwardFailure=yes",
                                  "-o",
                                  "StrictHostKeyChecking=accept-new",
                                  "-o",
                                  "ServerAliveInterval=30",
                                  "-o",
                                  "ServerAliveCountMax=3",
                                  "-o",
                                  "ConnectTimeout=20",
                                  "-o",
                                  "LogLevel=ERROR",
                                  "-o",
                                  "ControlMaster=no",
                                  "-o",
                                  "PermitLocalCommand=yes",
                                  "-o",
                                  local_command,
                                  forward.flag,
                                  forward.specification};
    std::uint16_t port = connection.port;
    switch (setup.route.kind) {
        case ProxyRoute::Kind::Bridge:
            // The client connects to the bridge on loopback, while the destination at the end
            // still names the real host. Without the alias, the host's key would be looked up
            // under the loopback address and the bridge's port instead of the host's own name and
            // port.
            args.insert(args.end(), {"-o", "HostName=127.0.0.1", "-o",
                                     "HostKeyAlias=" +
                                         forward_host_key_alias(connection.host, connection.port)});
            // Only the port to connect to changes: with host port 2222 and bridge port 40001, the
            // alias keeps 2222 and "-p" gets 40001.
            port = setup.bridge_port;
            break;
        case ProxyRoute::Kind::Jump:
            args.insert(args.end(), {"-J", setup.route.jump});
            break;
        case ProxyRoute::Kind::Direct:
            break;
    }
    args.insert(args.end(), {"-p", std::to_string(port)});
    if (setup.key_argument) args.insert(args.end(), {"-i", *setup.key_argument});
    if (setup.certificate_path)
        args.insert(args.end(), {"-o", "CertificateFile=" + *setup.certificate_path});
    // Whatever the user name holds, it is never read as an option.
    args.push_back("--");
    args.push_back(connection.username + "@" + connection.host);
    return args;
}

}  // namespace vorla::port_forwarding
