// Shared by the terminal tests: an App that records events, and waiting for them.
#pragma once

#include <memory>

#include "fixtures/event_log.hpp"
#include "json/pretty.hpp"
#include "state/app.hpp"

namespace vorla::terminal::testing {

// The terminal sessions' events.
class EventLog : public test::EventLog {
  public:
    EventLog() : test::EventLog("terminal-output", "terminal-exit") {}
};

inline std::shared_ptr<state::App> recording_app(const std::shared_ptr<EventLog>& log) {
    return std::make_shared<state::App>(
        [log](std::string_view name, const json::Out& payload) { log->add(name, payload); });
}

}  // namespace vorla::terminal::testing
