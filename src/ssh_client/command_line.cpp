/*
 * Builds the arguments for the external SSH client; nothing is started here. The proxy settings
 * are first turned into a route: none, a local bridge or a jump host. That route, together with
 * the use (terminal, forward or tunnel), then decides the options, the port and their order in the
 * argument list. For a jump host that this program must reach through a tunnel of its own, a
 * separate line is prepared that logs in to the jump host and forwards a local port to the real
 * target.
 */
#include "ssh_client/command_line.hpp"

#include "known_hosts/known_hosts.hpp"
#include "platform/unicode_text.hpp"

namespace vorla::ssh_client {

namespace {

// Options more than one use gives; each use's list below says which it takes.
constexpr std::string_view kConnectTimeout = "ConnectTimeout=20";
constexpr std::string_view kAliveInterval = "ServerAliveInterval=30";
// With the 30 s interval, a host that stops answering is given up after about 90 s.
constexpr std::string_view kAliveCountMax = "ServerAliveCountMax=3";
// Without this the client would stay up with no forward; exiting lets a caller that watches the
// process see the failure.
constexpr std::string_view kExitOnForwardFailure = "ExitOnForwardFailure=yes";
// The client ignores LocalCommand unless this is set, so the two go together in the lists below.
constexpr std::string_view kPermitLocalCommand = "PermitLocalCommand=yes";

// The "-o" values of a use, in the order the client gets them.
std::vector<std::string> fixed_options(const ClientLine& line) {
    // The client runs this once it has logged in, so the echoed text marks a successful login. An
    // empty token adds no trailing space.
    const std::string notice = "LocalCommand=echo " + line.login_notice +
                               (line.login_token.empty() ? "" : " " + line.login_token);
    switch (line.use) {
        case ClientUse::Terminal:
            return {"BatchMode=no",
                    "StrictHostKeyChecking=ask",
                    std::string(kAliveInterval),
                    std::string(kAliveCountMax),
                    std::string(kConnectTimeout),
                    std::string(kPermitLocalCommand),
                    notice};
        // Here accept-new records an unknown host without a question, where the terminal's "ask"
        // would wait for an answer; a changed key is still refused.
        case ClientUse::Forward:
            return {std::string(kExitOnForwardFailure),
                    "StrictHostKeyChecking=accept-new",
                    std::string(kAliveInterval),
                    std::string(kAliveCountMax),
                    std::string(kConnectTimeout),
                    "LogLevel=ERROR",
                    "ControlMaster=no",
                    std::string(kPermitLocalCommand),
                    notice};
        case ClientUse::Tunnel:
            return {std::string(kExitOnForwardFailure), std::string(kConnectTimeout),
                    "StrictHostKeyChecking=accept-new"};
    }
    return {};
}

}  // namespace

// A missing proxy gives a default-built route, and an unknown kind is an error. For a jump host
// the user name is trimmed and must not be blank: " bob " at gate, port 2222, becomes
// "bob@gate:2222".
std::expected<ProxyRoute, std::string> choose_proxy_route(
    const std::optional<state::SshProxyConfig>& proxy) {
    ProxyRoute route;
    if (!proxy) return route;
    if (proxy->kind == "http" || proxy->kind == "socket") {
        route.kind = ProxyRoute::Kind::Bridge;
        return route;
    }
    if (proxy->kind == "ssh") {
        std::string user(proxy->username ? platform::trim_white_space(*proxy->username) : "");
        if (user.empty()) return std::unexpected(std::string(kJumpUserRequired));
        route.kind = ProxyRoute::Kind::Jump;
        route.jump = user + "@" + proxy->host + ":" + std::to_string(proxy->port);
        route.jump_user = std::move(user);
        return route;
    }
    return std::unexpected(std::string(kUnsupportedProxy) + proxy->kind);
}

// Colons separate the fields of a forward, so an IPv6 address needs brackets: "::1" becomes
// "[::1]", while "db.local" and "[::1]" stay as they are.
std::string forward_address(const std::string& host) {
    if (host.find(':') == std::string::npos || (host.starts_with('[') && host.ends_with(']')))
        return host;
    return "[" + host + "]";
}

std::vector<std::string> client_arguments(const ClientLine& line) {
    // A terminal is forced even when the client's own input is not one; the other uses run no
    // remote command.
    std::vector<std::string> args{line.use == ClientUse::Terminal ? "-tt" : "-N"};
    const bool bridged = line.route.kind == ProxyRoute::Kind::Bridge;
    // Through a bridge the client connects to the bridge's local port; the real port then appears
    // only in the host key alias.
    const std::string port = std::to_string(bridged ? line.bridge_port : line.port);
    auto add_options = [&] {
        for (auto& option : fixed_options(line)) args.insert(args.end(), {"-o", option});
    };
    auto add_forward = [&] {
        if (line.forward)
            args.insert(args.end(), {line.forward->flag, line.forward->specification});
    };
    if (line.use == ClientUse::Tunnel) {
        // The tunnel names its forward and the jump host's port ahead of its options.
        add_forward();
        args.insert(args.end(), {"-p", port});
        add_options();
    } else {
        add_options();
        add_forward();
        // The connection goes to loopback, but the key is still looked up under the real host's
        // entry, such as "[db]:2222" for port 2222. Without the alias, hosts reached through
        // bridges would be checked as 127.0.0.1.
        if (bridged) {
            args.insert(args.end(),
                        {"-o", "HostName=127.0.0.1", "-o",
                         "HostKeyAlias=" + known_hosts::host_entry_name(line.host, line.port)});
        } else if (line.route.kind == ProxyRoute::Kind::Jump) {
            args.insert(args.end(), {"-J", line.route.jump});
        }
        args.insert(args.end(), {"-p", port});
    }
    if (line.key_file) args.insert(args.end(), {"-i", *line.key_file});
    if (line.certificate_file)
        args.insert(args.end(), {"-o", "CertificateFile=" + *line.certificate_file});
    // Whatever the user name holds, it is never read as an option.
    args.push_back("--");
    args.push_back(line.user + "@" + line.host);
    return args;
}

// Needs `config.proxy` to be set and a jump route, whose trimmed user it takes. The login goes to
// the jump host, and the target appears only in the forward: local port 50001 to db port 22 gives
// "50001:db:22". The line's own route stays unset, so `-p` gets the jump host's port; the caller
// adds a key file afterwards.
ClientLine tunnel_line(std::uint16_t local_port, const state::SshConnectionConfig& config,
                       const ProxyRoute& route) {
    const auto& jump = *config.proxy;
    ClientLine line;
    line.use = ClientUse::Tunnel;
    line.user = route.jump_user;
    line.host = jump.host;
    line.port = jump.port;
    line.forward =
        ForwardArgument{"-L", std::to_string(local_port) + ":" + forward_address(config.host) +
                                  ":" + std::to_string(config.port)};
    return line;
}

}  // namespace vorla::ssh_client
