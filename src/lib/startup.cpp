/*
 * Ties the application's shared state, run time, dispatcher and delivery into one Backend and runs
 * the command table's hooks around its life. setup_hook runs the start-up hooks before it touches
 * the window; the destructor marks the app as closing, runs the shutdown hooks and only then stops
 * the run time.
 */
#include "lib/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/thread_stack.hpp"

namespace vorla::lib {

void setup_hook(const Backend& backend, MainWindow* main_window) {
    for (const auto& clean_up : backend.table().startup_hooks()) clean_up(*backend.app());
    if (main_window == nullptr) return;
    main_window->set_title("Vorla");
    main_window->set_decorations(false);
}

// Members are built in declaration order, so each exists before a later one takes it. The
// dispatcher gets table_, since the parameter has been moved from.
Backend::Backend(state::App::EventSink sink, std::shared_ptr<const CommandTable> table)
    : app_(std::make_shared<state::App>(std::move(sink))),
      state_(std::make_shared<state::TerminalState>()),
      table_(std::move(table)),
      runtime_(2),
      dispatcher_(app_, state_, table_, runtime_),
      delivery_(dispatcher_) {}

Backend::~Backend() {
    app_->begin_closing();  // running transfers end and remove their part files
    stop_all_sessions();
    // Delivery and dispatcher closures still queued on the pool use this object's members.
    runtime_.shutdown();
}

void Backend::stop_all_sessions() {
    for (const auto& stop : table_->shutdown_hooks()) stop(*state_);
}

void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    if (int rc = platform::run_on_thread_with_stack(stack_bytes, fn); rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(101);
    }
}

}  // namespace vorla::lib
