/*
 * Pairs a command that started a session with the command that ends it, and reads the session's id
 * from the start's result.
 */
#include "shell/page_sessions.hpp"

#include <array>
#include <utility>

namespace vorla::shell {

std::optional<SessionStop> stop_for_started(std::string_view command, const json::Out& result) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kStops{{
        {"start_local_terminal", "stop_local_terminal"},
        {"start_ssh_terminal", "stop_local_terminal"},
        {"start_telnet_terminal", "stop_local_terminal"},
        {"start_port_forward", "stop_port_forward"},
        {"connect_sftp", "disconnect_sftp"},
        {"start_rdp_proxy", "stop_rdp_proxy"},
    }};
    for (const auto& [start, stop] : kStops) {
        if (start != command) continue;
        // The id is the whole result or its sessionId member: after start_ssh_terminal, "s1" and
        // {"sessionId": "s1"} both give stop_local_terminal for s1.
        const json::Out* id = &result;
        if (result.is_object()) {
            auto it = result.find("sessionId");
            if (it == result.end()) return std::nullopt;
            id = &*it;
        }
        // A null, a number or an empty string names no session to stop.
        if (!id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
        return SessionStop{std::string(stop), id->get<std::string>()};
    }
    return std::nullopt;
}

}  // namespace vorla::shell
