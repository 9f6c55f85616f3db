// vorla-ipc: drives the dispatcher without a window. One JSON request per line on stdin
// ({"id": 1, "cmd": "...", "args": {...}}, or "raw": [bytes] for a bytes payload); one JSON
// line per reply ({"id": 1, "ok": ...} / {"id": 1, "error": "..."}) or event
// ({"event": "...", "payload": {...}}) on stdout.
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "commands.hpp"
#include "json/payload.hpp"
#include "json/pretty.hpp"
#include "json/values.hpp"
#include "lib/startup.hpp"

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
    void wait() {
        std::unique_lock l(m);
        cv.wait(l, [this] { return count == 0; });
    }
};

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
        outstanding.wait();
    }
    return 0;
}
