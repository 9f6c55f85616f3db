// Shared by the port-forward tests: a back end driven through the dispatcher whose events are
// recorded.
#pragma once

#include <memory>
#include <string>

#include "commands.hpp"
#include "fixtures/backend_requests.hpp"
#include "fixtures/event_log.hpp"
#include "json/pretty.hpp"
#include "lib/startup.hpp"

namespace vorla::port_forwarding::testing {

// The port-forward sessions' events.
class EventLog : public test::EventLog {
  public:
    EventLog() : test::EventLog("port-forward-output", "port-forward-exit") {}
};

// The back end as the page drives it: requests through the dispatcher, events recorded.
class Driver {
  public:
    Driver()
        : backend_(std::make_unique<lib::Backend>(
              [log = log_](std::string_view name, const json::Out& p) { log->add(name, p); },
              build_command_table())) {}
    ~Driver() { backend_.reset(); }

    lib::CommandResult call(const std::string& name, nlohmann::json args) {
        return test::call(*backend_, name, std::move(args));
    }

    lib::Backend& backend() { return *backend_; }
    EventLog& log() { return *log_; }
    void shut_down() { backend_.reset(); }

  private:
    std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
    std::unique_ptr<lib::Backend> backend_;
};

}  // namespace vorla::port_forwarding::testing
