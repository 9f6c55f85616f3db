/*
 * Looks up a request's command, runs it and passes the result to the request's reply. Immediate
 * commands reply before dispatch_command returns; a task command is prepared on the async run time
 * and its closure runs on the blocking pool. The spawned step holds this object and the table
 * entry by pointer, so the dispatcher has to outlive it.
 */
#include "lib/dispatcher.hpp"

#include <exception>

namespace vorla::lib {

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(std::shared_ptr<state::App> app, std::shared_ptr<state::TerminalState> state,
                       std::shared_ptr<const CommandTable> table, AsyncRuntime& runtime)
    : app_(std::move(app)), state_(std::move(state)), table_(std::move(table)), runtime_(runtime) {}

// False for an unknown name as well, so it can't stand in for knows.
bool Dispatcher::is_task(std::string_view name) const {
    const auto* e = table_->find(name);
    return e != nullptr && e->is_task();
}

namespace {

std::string failure_text(const char* what) { return std::string("command failed: ") + what; }

template <class F>
CommandResult guarded_call(F&& f) {
    // An exception is a broken invariant; the caller still gets exactly one reply.
    try {
        return f();
    } catch (const std::exception& e) {
        return std::unexpected(failure_text(e.what()));
    } catch (...) {
        return std::unexpected(failure_text("unknown error"));
    }
}

}  // namespace

bool Dispatcher::dispatch_command(Request request) const {
    const CommandEntry* entry = table_->find(request.name);
    if (entry == nullptr) return false;

    if (!entry->is_task()) {
        Args args(request.name, std::move(request.payload));
        CommandContext ctx{app_, state_, args};
        CommandResult result = guarded_call([&] { return entry->immediate(ctx); });
        // Outside the guard, so a throw from reply doesn't lead to a second reply.
        request.reply(result);
        return true;
    }

    runtime_.spawn([this, entry, request = std::move(request)]() mutable {
        Args args(request.name, std::move(request.payload));
        CommandContext ctx{app_, state_, args};
        std::expected<BlockingWork, std::string> work;
        try {
            work = entry->task(ctx);
        } catch (const std::exception& e) {
            work = std::unexpected(failure_text(e.what()));
        }
        // A failed decode or lookup is answered here and doesn't take up a blocking thread.
        if (!work) {
            request.reply(CommandResult(std::unexpected(work.error())));
            return;
        }
        // args and ctx end with this step and don't wait for the closure, so work has to own
        // whatever it uses.
        runtime_.blocking().post([work = std::move(*work), reply = std::move(request.reply)]() {
            reply(guarded_call(work));
        });
    });
    return true;
}

}  // namespace vorla::lib
