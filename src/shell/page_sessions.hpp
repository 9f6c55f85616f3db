// The sessions a page starts belong to that page: when it goes (reload, crash), they stop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/pretty.hpp"

namespace vorla::shell {

struct SessionStop {
    std::string command;     // the command that ends what the start began
    std::string session_id;  // its "sessionId" argument
};

// For the successful result of a command that starts a session, the request that stops it;
// nothing for any other command. An answer meant for a page that is gone uses it, since that
// page can no longer stop the session itself.
std::optional<SessionStop> stop_for_started(std::string_view command, const json::Out& result);

}  // namespace vorla::shell
