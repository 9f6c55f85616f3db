/*
 * Turns a requested forward into the flag and the colon-joined argument that ssh takes, or into
 * the text of the check it fails. check_forward fills a local CheckedForward step by step and
 * returns it only once the checks have passed, so a caller does not see a half-filled one. Hosts
 * are trimmed before use: a blank bind host falls back to loopback, while a blank target host is
 * an error.
 */
#include "port_forwarding/check.hpp"

#include "platform/unicode_text.hpp"
#include "ssh_client/command_line.hpp"

namespace vorla::port_forwarding {

namespace {

std::string trimmed(std::string_view text) { return std::string(platform::trim_white_space(text)); }

}  // namespace

std::string forward_host_or_loopback(const std::optional<std::string>& host) {
    if (host) {
        std::string t = trimmed(*host);
        if (!t.empty()) return t;
    }
    return "127.0.0.1";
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
    out.specification =
        ssh_client::forward_address(out.bind_host) + ":" + std::to_string(out.bind_port);
    if (spec.kind != "dynamic") {
        std::string host = spec.target_host ? trimmed(*spec.target_host) : std::string();
        if (host.empty()) return std::unexpected(std::string(kTargetHostRequired));
        if (!spec.target_port || *spec.target_port == 0)
            return std::unexpected(std::string(kTargetPortRequired));
        out.specification +=
            ":" + ssh_client::forward_address(host) + ":" + std::to_string(*spec.target_port);
        out.target_host = std::move(host);
        out.target_port = spec.target_port;
    }
    return out;
}

}  // namespace vorla::port_forwarding
