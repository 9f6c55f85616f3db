// vorla-ipc: drives the dispatcher without a window. One JSON request per line on stdin
// ({"id": 1, "cmd": "...", "args": {...}}, or "raw": [bytes] for a bytes payload); one JSON
// line per reply ({"id": 1, "ok": ...} / {"id": 1, "error": "..."}) or event
// ({"event": "...", "payload": {...}}) on stdout.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "commands.hpp"
#include "json/payload.hpp"
#include "json/pretty.hpp"
#include "json/values.hpp"
#include "lib/startup.hpp"
#include "platform/exit_deadline.hpp"

namespace {

using vorla::json::Out;

std::mutex out_mutex;

void write_line(const Out& line) {
    std::string text = vorla::json::compact(line);
    std::lock_guard lock(out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Outstanding {
    std::mutex m;
    std::condition_variable cv;
    std::size_t count = 0;
    void add() {
        std::lock_guard l(m);
        ++count;
    }
    void done() {
        std::lock_guard l(m);
        --count;
        cv.notify_all();
    }
    // True once every reply is in; false when `limit` passed first.
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock l(m);
        return cv.wait_for(l, limit, [this] { return count == 0; });
    }
};

// At end of input the replies still to come get this long; a command still waiting then (on
// a host that stopped answering, say) is ended by stopping every session.
constexpr std::chrono::milliseconds kEndOfInputPatience{3000};
// And the stop, with what it ends, gets this long before the process ends regardless.
constexpr std::chrono::milliseconds kExitLimit{5000};

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    bool run_setup_hook = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--setup-hook") == 0) {
            run_setup_hook = true;
        } else {
            std::fprintf(stderr, "usage: vorla-ipc [--setup-hook]\n");
            return 2;
        }
    }

    Outstanding outstanding;
    std::optional<vorla::platform::ExitDeadline> deadline;  // outlives the back end's stop
    {
        vorla::lib::Backend backend(
            [](std::string_view event, const Out& payload) {
                Out line = Out::object();
                line["event"] = std::string(event);
                line["payload"] = payload;
                write_line(line);
            },
            vorla::build_command_table());
        if (run_setup_hook) vorla::lib::setup_hook(backend, nullptr);

        std::string text;
        while (std::getline(std::cin, text)) {
            if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
            auto parsed = vorla::json::parse_payload(text);
            if (!parsed) {
                write_line(Out{{"id", nullptr}, {"error", "invalid request: " + parsed.error()}});
                continue;
            }
            nlohmann::json req = std::move(*parsed);
            if (!req.is_object() || !req.contains("cmd") || !req["cmd"].is_string()) {
                write_line(Out{
                    {"id", req.is_object() && req.contains("id") ? Out(req["id"]) : Out(nullptr)},
                    {"error", "invalid request: expected {\"id\", \"cmd\", \"args\"}"}});
                continue;
            }
            Out id = req.contains("id") ? Out(req["id"]) : Out(nullptr);
            vorla::lib::Request r;
            r.name = req["cmd"].get<std::string>();
            if (req.contains("raw") && (req["raw"].is_binary() || req["raw"].is_array())) {
                auto bytes = vorla::json::read_bytes(req["raw"]);
                r.payload.value = bytes ? std::move(*bytes) : vorla::lib::Bytes{};
            } else if (req.contains("args")) {
                r.payload.value = std::move(req["args"]);
            }
            outstanding.add();
            r.reply = [id, &outstanding](const vorla::lib::CommandResult& result) {
                Out line = Out::object();
                line["id"] = id;
                if (result)
                    line["ok"] = *result;
                else
                    line["error"] = result.error();
                write_line(line);
                outstanding.done();
            };
            backend.delivery().deliver(std::move(r));
        }
        bool answered = outstanding.wait_for(kEndOfInputPatience);
        deadline.emplace(kExitLimit, "vorla-ipc: the sessions did not end within " +
                                         std::to_string(kExitLimit.count() / 1000) +
                                         " s of the end of input; exiting without them");
        if (!answered) {
            // Transfers end, and every call waiting on a host fails now and answers.
            backend.app()->begin_closing();
            backend.stop_all_sessions();
            (void)outstanding.wait_for(kExitLimit);
        }
    }
    return 0;
}
