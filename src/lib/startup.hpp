// Start-up shared by the window program and vorla-ipc.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "lib/delivery.hpp"
#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"

namespace vorla::lib {

// The window the setup hook prepares; the shell provides it.
class MainWindow {
  public:
    virtual ~MainWindow() = default;
    virtual void set_title(std::string_view title) = 0;
    virtual void set_decorations(bool on) = 0;
};

class Backend;

// Runs the command table's start-up clean-ups (runtime secrets left by an earlier run), then
// retitles the main window (when there is one) and switches its decorations off. Never fails.
void setup_hook(const Backend& backend, MainWindow* main_window);

// The shared state, the async run time and the dispatcher over the given command table;
// destroying it stops every session.
class Backend {
  public:
    Backend(state::App::EventSink sink, std::shared_ptr<const CommandTable> table);
    ~Backend();

    const std::shared_ptr<state::App>& app() const { return app_; }
    const std::shared_ptr<state::TerminalState>& state() const { return state_; }
    const Dispatcher& dispatcher() const { return dispatcher_; }
    const CommandTable& table() const { return *table_; }
    RequestDelivery& delivery() { return delivery_; }
    void stop_all_sessions();

  private:
    std::shared_ptr<state::App> app_;
    std::shared_ptr<state::TerminalState> state_;
    std::shared_ptr<const CommandTable> table_;
    AsyncRuntime runtime_;
    Dispatcher dispatcher_;
    RequestDelivery delivery_;
};

// Runs fn on a new thread with the given stack size and waits for it. Exits the process with
// code 101 and "unable to create thread with 8MiB stack: ..." when the thread cannot be made.
void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

}  // namespace vorla::lib
