#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/payload.hpp"
#include "json/pretty.hpp"
#include "lib/startup.hpp"
#include "platform/directories.hpp"
#include "platform/exit_deadline.hpp"
#include "platform/gpu.hpp"
#include "sftp/local/staging.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge_script.hpp"
#include "shell/builtins.hpp"
#include "shell/drag_drop.hpp"
#include "shell/output_flow.hpp"
#include "shell/output_outbox.hpp"
#include "shell/page_sessions.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/start_assets.hpp"
#include "shell/test_overrides.hpp"
#include "shell/ui_queue.hpp"
#include "shell/update_service.hpp"

namespace vorla::shell {

namespace {

constexpr const char* kOrigin = "vorla://localhost/";
constexpr int kResizeBorder = 6;
// How long the back end may take to stop its sessions once the window is closed.
constexpr std::chrono::milliseconds kExitLimit{5000};

// Where the page posts a request that carries bytes.
constexpr std::string_view kByteRequestPath = "/__ipc-bytes";
// No remote scripts; wasm for the RDP client; connections to https, to the plain http address
// a user gives a model server of their own (http://localhost:11434, a LAN box), and to
// loop-back sockets.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; media-src 'self' blob:; font-src 'self' data:; "
    "worker-src 'self' blob:; "
    "connect-src 'self' https: http: ws://127.0.0.1:* ws://localhost:*; object-src 'none'; "
    "base-uri "
    "'self'; "
    "frame-ancestors 'none'";

struct Shell;

class GtkMainWindow : public lib::MainWindow {
  public:
    explicit GtkMainWindow(GtkWindow* w) : window_(w) {}
    void set_title(std::string_view title) override {
        gtk_window_set_title(window_, std::string(title).c_str());
    }
    void set_decorations(bool on) override { gtk_window_set_decorated(window_, on ? TRUE : FALSE); }

  private:
    GtkWindow* window_;
};

constexpr const char* kEmitCall = "if (window.__VORLA_IPC__) window.__VORLA_IPC__.__emit(e, p);";

struct OutputDelivery {
    Shell* shell;
    std::uint64_t generation;
    std::string session_id;
};

// A string value over the text itself, neither copied nor checked again: output is valid
// UTF-8 from the moment the reader decodes it, holds no NUL here, and may be a MiB long.
GVariant* output_string(std::string text) {
    auto* kept = new std::string(std::move(text));
    // The serialised form of a string is its bytes and the NUL after them.
    return g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, kept->c_str(), kept->size() + 1, TRUE,
        [](gpointer data) {
            std::unique_ptr<std::string> text(static_cast<std::string*>(data));
            OutputOutbox::let_go(std::move(*text));
        },
        kept);
}

struct Shell {
    // The profile's name on the session bus; given up as soon as the window goes.
    std::unique_ptr<SingleInstance> instance;
    AppContext context;
    std::unique_ptr<lib::Backend> backend;
    UiQueue ui;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowState window_state;
    OutputFlow flow;
    std::thread::id ui_thread = std::this_thread::get_id();
    OutputOutbox outbox;
    std::unique_ptr<StartAssets> start_assets;
    bool automation = false;
    TestOverrides overrides;
    // After `ui`, so it ends (joining its threads) before the queue its replies go to.
    std::unique_ptr<update::UpdaterService> updater;

    bool showing_own_page() const {
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri != nullptr && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0;
    }

    // Bumped when the page goes; deliveries of output to an older page finish unheeded.
    std::uint64_t output_generation = 0;

    // Bumped when a new page is committed; answers meant for an older page are dropped.
    std::uint64_t generation = 0;
    // While the old page's sessions stop, the new page's requests wait here, so the stop never
    // ends a session the new page has just started.
    bool stopping_old_sessions = false;
    std::vector<std::function<void()>> held_requests;
    std::thread session_stopper;

    // The call takes a reference of its own and never sinks a floating one: sink it here.
    // `done`, when given, runs once the page has run the call (or failed to).
    void call_page(const char* body, GVariantBuilder* args, GAsyncReadyCallback done = nullptr,
                   gpointer done_data = nullptr) {
        GVariant* v = g_variant_ref_sink(g_variant_builder_end(args));
        webkit_web_view_call_async_javascript_function(view, body, -1, v, nullptr, nullptr, nullptr,
                                                       done, done_data);
        g_variant_unref(v);
    }

    void send_to_channel(std::int64_t id, const std::string& message_json) {
        if (view == nullptr || !showing_own_page()) return;
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "i", g_variant_new_int64(id));
        g_variant_builder_add(&b, "{sv}", "m", g_variant_new_string(message_json.c_str()));
        call_page("if (window.__VORLA_IPC__) window.__VORLA_IPC__.__channel(i, m);", &b);
    }

    // UI thread: a box of a session's output is due; it goes now unless the page is still
    // running the session's previous delivery.
    void deliver_output(const std::string& session_id, const OutputOutbox::Box& box) {
        if (auto text = outbox.due(session_id, box)) output_to_page(session_id, std::move(*text));
    }

    // The page has run a delivery of a session's output: what waited for it goes now.
    static void on_output_delivered(GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<OutputDelivery> delivery(static_cast<OutputDelivery*>(data));
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, nullptr))
            g_object_unref(value);
        Shell* shell = delivery->shell;
        if (delivery->generation != shell->output_generation) return;
        output_finished(*shell, delivery->session_id);
    }

    static void output_finished(Shell& shell, const std::string& session_id) {
        for (auto& text : shell.outbox.finished(session_id))
            shell.output_to_page(session_id, std::move(text));
    }

    // A chunk of terminal output, as two strings: the most frequent event by far, and the
    // largest, is neither escaped here nor parsed by the page. A string argument ends at a NUL,
    // so output holding one goes as JSON.
    void output_to_page(const std::string& session_id, std::string data) {
        if (view == nullptr || !showing_own_page()) {
            // Nothing runs in the page: nothing will report this delivery finished.
            ui.post([this, session_id] { output_finished(*this, session_id); });
            return;
        }
        auto* delivery = new OutputDelivery{this, output_generation, session_id};
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        if (data.find('\0') != std::string::npos) {
            json::Out payload = json::Out::object();
            payload["sessionId"] = session_id;
            payload["data"] = data;
            g_variant_builder_add(&b, "{sv}", "e", g_variant_new_string("terminal-output"));
            g_variant_builder_add(&b, "{sv}", "p",
                                  g_variant_new_string(json::compact(payload).c_str()));
            call_page(kEmitCall, &b, on_output_delivered, delivery);
            return;
        }
        g_variant_builder_add(&b, "{sv}", "s", g_variant_new_string(session_id.c_str()));
        g_variant_builder_add(&b, "{sv}", "d", output_string(std::move(data)));
        call_page("if (window.__VORLA_IPC__) window.__VORLA_IPC__.__output(s, d);", &b,
                  on_output_delivered, delivery);
    }

    // Output that waits for the page goes first: an event never overtakes it.
    void emit_to_page(const std::string& event, const std::string& payload_json) {
        for (auto& [id, text] : outbox.drain()) output_to_page(id, std::move(text));
        if (view == nullptr || !showing_own_page()) return;
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "e", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&b, "{sv}", "p", g_variant_new_string(payload_json.c_str()));
        call_page(kEmitCall, &b);
    }

    // A new page (or none): deliveries the old one was running are not waited for.
    void output_page_gone() {
        ++output_generation;
        outbox.page_gone();
    }

    // A request's answer, on the UI thread. One meant for a page that is gone is dropped; a
    // session it started is stopped, as that page can no longer stop it.
    void answer(std::uint64_t gen, const std::string& page, std::int64_t call, bool ok,
                const std::string& text, const std::optional<SessionStop>& started) {
        if (gen != generation) {
            if (ok && started) stop_orphan(*started);
            return;
        }
        if (view == nullptr || !showing_own_page()) return;
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "g", g_variant_new_string(page.c_str()));
        g_variant_builder_add(&b, "{sv}", "i", g_variant_new_int64(call));
        g_variant_builder_add(&b, "{sv}", "k", g_variant_new_int32(ok ? 1 : 0));
        g_variant_builder_add(&b, "{sv}", "r", g_variant_new_string(text.c_str()));
        call_page("if (window.__VORLA_IPC__) window.__VORLA_IPC__.__reply(g, i, k === 1, r);", &b);
    }

    void stop_orphan(const SessionStop& stop) {
        if (stop.command == "stop_local_terminal") flow.release(stop.session_id);
        lib::Request request;
        request.name = stop.command;
        request.payload.value = nlohmann::json{{"sessionId", stop.session_id}};
        request.reply = [](const lib::CommandResult&) {};
        backend->delivery().deliver(std::move(request));
    }

    // A new page knows none of the old page's sessions: they stop, off the UI thread (a
    // reader or an SFTP session may take a moment to end).
    void page_committed() {
        flow.release_all();
        if (++generation == 1 || stopping_old_sessions) return;
        stopping_old_sessions = true;
        if (session_stopper.joinable()) session_stopper.join();
        session_stopper = std::thread([this] {
            backend->stop_all_sessions();
            ui.post([this] {
                stopping_old_sessions = false;
                auto held = std::move(held_requests);
                held_requests.clear();
                for (auto& run : held) run();
            });
        });
    }
};

// ---- the asset scheme -------------------------------------------------------------------

void serve_byte_request(Shell& shell, WebKitURISchemeRequest* request, const std::string& query);

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
    std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    std::string path = parsed ? g_uri_get_path(parsed) : "/";
    std::string query = parsed && g_uri_get_query(parsed) ? g_uri_get_query(parsed) : "";
    if (parsed) g_uri_unref(parsed);

    auto fail = [&](const std::string& text) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
    };
    if (host != "localhost") return fail("unknown host " + host);
    if (path == kByteRequestPath) return serve_byte_request(*shell, request, query);
    auto resolved = resolve_asset(shell->context.assets, path);
    if (!resolved) return fail("asset not found: " + path);
    std::expected<std::string, std::string> bytes = std::unexpected(std::string());
    if (auto early =
            shell->start_assets ? shell->start_assets->take(*resolved->entry) : std::nullopt)
        bytes = std::move(*early);
    else
        bytes = decompress(*resolved->entry);
    if (!bytes) return fail(bytes.error());

    auto* owned = new std::string(std::move(*bytes));
    GBytes* gb = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, resolved->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", resolved->mime_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (resolved->mime_type == "text/html")
        soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gb);
}

// ---- requests from the page -------------------------------------------------------------

// A request's answer goes back the way events do, never through WebKit's reply object:
// WebKit drops a message's JavaScript context after a while unused, and a reply built later
// would mix two engine instances. The reply object is answered inside the handler.
struct PendingCall {
    Shell* shell;
    std::uint64_t generation;
    std::string page;
    std::int64_t call;
    std::string command;

    void ok(std::string json_text, std::optional<SessionStop> started = std::nullopt) const {
        deliver(true, std::move(json_text), std::move(started));
    }
    void error(std::string text) const { deliver(false, std::move(text), std::nullopt); }

  private:
    void deliver(bool ok, std::string text, std::optional<SessionStop> started) const {
        if (std::this_thread::get_id() == shell->ui_thread)
            return shell->answer(generation, page, call, ok, text, started);
        shell->ui.post([c = *this, ok, text = std::move(text), started = std::move(started)] {
            c.shell->answer(c.generation, c.page, c.call, ok, text, started);
        });
    }
};

// The id of the channel the page passed as `args[key]` (its "__CHANNEL__:<id>" text); none
// for anything else.
std::optional<std::int64_t> channel_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    const auto& text = args[key].get_ref<const std::string&>();
    constexpr std::string_view prefix = "__CHANNEL__:";
    std::int64_t id = 0;
    if (text.rfind(prefix, 0) != 0 ||
        std::from_chars(text.data() + prefix.size(), text.data() + text.size(), id).ec !=
            std::errc{})
        return std::nullopt;
    return id;
}

// The updater's commands: their work runs on the service's threads, their replies and
// progress messages come back on the UI thread.
bool run_updater_command(Shell& shell, const std::string& cmd, const nlohmann::json& args,
                         const PendingCall& pending) {
    if (cmd != "plugin:updater|check" && cmd != "plugin:updater|download_and_install" &&
        cmd != "plugin:resources|close")
        return false;
    auto reply = [pending](const update::Result<json::Out>& r) {
        std::optional<std::string> ok;
        std::string err;
        if (r)
            ok = json::compact(*r);
        else
            err = r.error();
        if (ok)
            pending.ok(std::move(*ok));
        else
            pending.error(std::move(err));
    };
    auto rid_of = [&]() -> std::optional<std::uint64_t> {
        if (args.is_object() && args.contains("rid") && args["rid"].is_number_unsigned())
            return args["rid"].get<std::uint64_t>();
        return std::nullopt;
    };
    if (cmd == "plugin:updater|check") {
        shell.updater->check(reply);
    } else if (cmd == "plugin:resources|close") {
        auto rid = rid_of();
        if (rid) shell.updater->close(*rid);
        reply(rid ? update::Result<json::Out>(json::Out(nullptr))
                  : std::unexpected(std::string("rid is required")));
    } else {
        auto rid = rid_of();
        auto channel = channel_arg(args, "onEvent");
        if (!rid || !channel) {
            reply(std::unexpected(std::string("rid and onEvent are required")));
            return true;
        }
        std::int64_t id = *channel;
        shell.updater->download_and_install(
            *rid,
            [s = &shell, id](const json::Out& message) {
                s->ui.post(
                    [s, id, text = json::compact(message)] { s->send_to_channel(id, text); });
            },
            reply);
    }
    return true;
}

update::UpdaterConfig updater_config(const Shell& shell) {
    update::UpdaterConfig c;
    c.current_version = shell.context.version;
    c.endpoint = shell.context.updater_endpoints.empty() ? "" : shell.context.updater_endpoints[0];
    c.public_key = shell.context.updater_pubkey;
    if (!shell.automation) return c;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = shell.overrides.all.find(key);
        if (it == shell.overrides.all.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // Test runs never reach the real release server: without an endpoint of their own there
    // is nothing to check.
    c.endpoint = text("updaterEndpoint").value_or("");
    if (auto key = text("updaterPublicKey")) c.public_key = *key;
    c.http.ca_file = text("updaterCaFile");
    c.executable = text("updaterExecutable");
    if (auto it = shell.overrides.all.find("updaterDownloadLimit");
        it != shell.overrides.all.end() && it->is_number_unsigned())
        c.download_limit = it->get<std::uint64_t>();
    return c;
}

void answer_now(WebKitScriptMessageReply* reply, JSCValue* value) {
    JSCValue* accepted = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, accepted);
    g_object_unref(accepted);
}

void run_request(Shell& shell, std::string cmd, nlohmann::json args, const PendingCall& pending) {
    if (cmd.rfind("plugin:", 0) == 0) {
        if (run_updater_command(shell, cmd, args, pending)) return;
        BuiltinContext ctx{shell.context, shell.window, shell.window_state, shell.automation,
                           shell.automation ? &shell.overrides : nullptr};
        run_builtin(ctx, cmd, args, [pending](const BuiltinResult& r) {
            if (r)
                pending.ok(json::compact(*r));
            else
                pending.error(r.error());
        });
        return;
    }

    // A stopped session's reader must not wait for a page that no longer draws it.
    if (cmd == "stop_local_terminal" && args.is_object() && args.contains("sessionId") &&
        args["sessionId"].is_string())
        shell.flow.release(args["sessionId"].get<std::string>());

    lib::Request request;
    request.name = cmd;
    request.payload.value = std::move(args);
    request.reply = [pending](const lib::CommandResult& r) {
        if (r)
            pending.ok(json::compact(*r), stop_for_started(pending.command, *r));
        else
            pending.error(r.error());
    };
    // Never run a command on the UI thread: delivery hands it to the run time.
    shell.backend->delivery().deliver(std::move(request));
}

// While the old page's sessions stop, a request waits for the stop to end.
void run_or_hold(Shell& shell, std::string cmd, nlohmann::json args, const PendingCall& pending) {
    if (shell.stopping_old_sessions) {
        shell.held_requests.push_back(
            [s = &shell, cmd = std::move(cmd), args = std::move(args), pending]() mutable {
                run_request(*s, std::move(cmd), std::move(args), pending);
            });
        return;
    }
    run_request(shell, std::move(cmd), std::move(args), pending);
}

// A request's text: {cmd, args, call, page}. Nothing when it is not one; `args` is an object
// when given (or when `args_required`), else empty.
struct RequestMessage {
    std::string cmd;
    nlohmann::json args;
    std::int64_t call;
    std::string page;
};
std::optional<RequestMessage> parse_request(std::string_view text, bool args_required) {
    auto parsed = json::parse_payload(text);
    if (!parsed) return std::nullopt;
    nlohmann::json& msg = *parsed;
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string() ||
        !msg.contains("call") || !msg["call"].is_number_integer() || !msg.contains("page") ||
        !msg["page"].is_string())
        return std::nullopt;
    if (args_required && !(msg.contains("args") && msg["args"].is_object())) return std::nullopt;
    return RequestMessage{msg["cmd"].get<std::string>(),
                          msg.contains("args") ? std::move(msg["args"]) : nlohmann::json::object(),
                          msg["call"].get<std::int64_t>(), msg["page"].get<std::string>()};
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!shell->showing_own_page()) {
        webkit_script_message_reply_return_error_message(
            reply, "requests are accepted only from the application's own page");
        return TRUE;
    }
    // As bytes, so a NUL inside the text reaches the parser instead of ending the string.
    GBytes* raw = jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : nullptr;
    gsize raw_size = 0;
    const char* raw_data =
        raw ? static_cast<const char*>(g_bytes_get_data(raw, &raw_size)) : nullptr;
    auto msg = parse_request(std::string_view(raw_data ? raw_data : "", raw_size), false);
    if (raw) g_bytes_unref(raw);
    if (!msg) {
        webkit_script_message_reply_return_error_message(reply, "invalid request");
        return TRUE;
    }
    if (msg->cmd.rfind("plugin:", 0) == 0 &&
        shell->context.allowed_commands.find(msg->cmd) == shell->context.allowed_commands.end()) {
        webkit_script_message_reply_return_error_message(reply,
                                                         (msg->cmd + " not allowed").c_str());
        return TRUE;
    }
    answer_now(reply, value);
    PendingCall pending{shell, shell->generation, msg->page, msg->call, msg->cmd};
    run_or_hold(*shell, std::move(msg->cmd), std::move(msg->args), pending);
    return TRUE;
}

// Ends a byte request that was taken: its answer goes the way of every request's.
void finish_taken(WebKitURISchemeRequest* request) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
}

// A picked file staged whole: WebKit carries the file by its path and the body reads it here,
// so its bytes never cross the page's processes. The body is one form part (a delimiter line,
// the part's headers, the bytes, the closing delimiter). A worker thread reads it through and
// writes the bytes into the staged file as they come, reporting the bytes written on the
// caller's channel; the answer and the request's end come back on the UI thread.
class FileStaging {
  public:
    static constexpr std::size_t kRead = 1 << 20;
    static constexpr std::size_t kHeaderLimit = 64 << 10;
    static constexpr gint64 kReportEvery = 200 * G_TIME_SPAN_MILLISECOND;

    FileStaging(Shell& shell, WebKitURISchemeRequest* request, GInputStream* body,
                PendingCall pending, std::string staging_id, std::uint64_t size,
                std::optional<std::int64_t> progress)
        : shell_(shell),
          request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
          body_(body),
          pending_(std::move(pending)),
          staging_id_(std::move(staging_id)),
          size_(size),
          progress_(progress) {}

    void start() {
        GTask* task = g_task_new(nullptr, nullptr, &FileStaging::on_done, this);
        g_task_set_task_data(task, this, nullptr);
        g_task_run_in_thread(task, &FileStaging::work);
        g_object_unref(task);
    }

  private:
    ~FileStaging() {
        g_object_unref(body_);
        g_object_unref(request_);
    }

    // The worker thread; only it uses the body until the UI thread is told.
    static void work(GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* self = static_cast<FileStaging*>(data);
        self->copy();
        // Every byte checked: an upload already following the file may finish.
        if (!self->failure_)
            if (auto done = sftp::local::complete_staged(self->staging_id_); !done)
                self->fail(done.error());
        // What failed leaves nothing that could be named afterwards, and fails an upload that
        // follows it with the reason.
        if (self->failure_) sftp::local::discard_staged(self->staging_id_, *self->failure_);
        g_task_return_boolean(task, TRUE);
    }

    static void on_done(GObject*, GAsyncResult*, gpointer data) {
        static_cast<FileStaging*>(data)->finish();
    }

    void copy() {
        std::vector<char> buffer(kRead);
        for (;;) {
            GError* error = nullptr;
            gssize n = g_input_stream_read(body_, buffer.data(), buffer.size(), nullptr, &error);
            if (n < 0) {
                fail(error ? error->message : "failed to read the file");
                if (error) g_error_free(error);
                return;
            }
            if (n == 0) break;
            take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            if (failure_) return;
        }
        // Exactly the size the page gave, then the closing delimiter and nothing more: a file
        // that changed while it was read is no staged file.
        if (in_header_ || taken_ != size_ || tail_ != "\r\n" + delimiter_ + "--\r\n")
            fail(std::string(sftp::local::kChangedStagedUpload));
    }

    void take(std::string_view bytes) {
        if (in_header_) {
            header_.append(bytes);
            auto end = header_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (header_.size() > kHeaderLimit) fail("invalid request");
                return;
            }
            delimiter_ = header_.substr(0, header_.find("\r\n"));
            if (delimiter_.size() < 3 || !delimiter_.starts_with("--"))
                return fail("invalid request");
            in_header_ = false;
            std::string rest = header_.substr(end + 4);
            header_.clear();
            return take_file_bytes(rest);
        }
        take_file_bytes(bytes);
    }

    void take_file_bytes(std::string_view bytes) {
        std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size_ - taken_));
        if (piece > 0) {
            auto written = sftp::local::write_staged(staging_id_, taken_, bytes.data(), piece);
            if (!written) return fail(written.error());
            taken_ += piece;
            report();
        }
        tail_.append(bytes.substr(piece));
        if (tail_.size() > delimiter_.size() + 6)
            fail(std::string(sftp::local::kChangedStagedUpload));
    }

    // As often as a transfer's progress goes (every message redraws the page's banner), and
    // the end.
    void report() {
        gint64 now = g_get_monotonic_time();
        if (!progress_ || (taken_ < size_ && now - reported_at_ < kReportEvery)) return;
        reported_at_ = now;
        shell_.ui.post([shell = &shell_, channel = *progress_, bytes = taken_] {
            shell->send_to_channel(channel, "{\"bytes\":" + std::to_string(bytes) + "}");
        });
    }

    void fail(std::string text) {
        if (!failure_) failure_ = std::move(text);
    }

    void finish() {
        if (failure_)
            pending_.error(*failure_);
        else
            pending_.ok("null");
        finish_taken(request_);
        delete this;
    }

    Shell& shell_;
    WebKitURISchemeRequest* request_;
    GInputStream* body_;
    PendingCall pending_;
    std::string staging_id_;
    std::uint64_t size_;
    std::optional<std::int64_t> progress_;
    std::optional<std::string> failure_;
    bool in_header_ = true;
    std::string header_;
    std::string delimiter_;
    std::string tail_;
    std::uint64_t taken_ = 0;
    gint64 reported_at_ = 0;
};

// A request whose bytes come as the body of a POST to the page's own scheme (a picked file's
// pieces: as text through the message handler they would be copied and converted several
// times on the way): the request's text is the `request` parameter, the bytes become its
// `data` argument, and the answer comes back as any request's does. Only the commands that
// take bytes are accepted this way, and a picked file staged whole (its body read above).
void serve_byte_request(Shell& shell, WebKitURISchemeRequest* request, const std::string& query) {
    auto fail = [&](const char* text) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, text);
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
    };
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::string_view(method) != "POST") return fail("invalid request");
    if (!shell.showing_own_page())
        return fail("requests are accepted only from the application's own page");
    GHashTable* params = g_uri_parse_params(query.c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr);
    const char* text =
        params ? static_cast<const char*>(g_hash_table_lookup(params, "request")) : nullptr;
    auto msg = parse_request(text ? std::string_view(text) : std::string_view(), true);
    if (params) g_hash_table_unref(params);
    if (!msg) return fail("invalid request");
    if (msg->cmd == "upload_staging_file") {
        const auto& args = msg->args;
        if (!args.contains("stagingId") || !args["stagingId"].is_string() ||
            !args.contains("size") || !args["size"].is_number_unsigned())
            return fail("invalid request");
        std::optional<std::int64_t> progress;
        if (args.contains("onProgress")) {
            progress = channel_arg(args, "onProgress");
            if (!progress) return fail("invalid request");
        }
        GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
        if (!body) return fail("invalid request");
        PendingCall pending{&shell, shell.generation, msg->page, msg->call, msg->cmd};
        (new FileStaging(shell, request, body, pending, args["stagingId"].get<std::string>(),
                         args["size"].get<std::uint64_t>(), progress))
            ->start();
        return;
    }
    if (msg->cmd != "upload_staging_append") return fail((msg->cmd + " not allowed").c_str());
    std::vector<std::uint8_t> bytes;
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        std::uint8_t buffer[1 << 16];
        GError* error = nullptr;
        for (;;) {
            gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, &error);
            if (n <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        g_object_unref(body);
        // A body that could not be read whole is no piece: written, it would leave a short file.
        if (error) {
            std::string text = error->message;
            g_error_free(error);
            return fail(text.c_str());
        }
    }
    msg->args["data"] = nlohmann::json::binary(std::move(bytes));
    PendingCall pending{&shell, shell.generation, msg->page, msg->call, msg->cmd};
    run_or_hold(shell, std::move(msg->cmd), std::move(msg->args), pending);
    finish_taken(request);
}

// The page's reports of terminal output it has written: "<sessionId>\n<units>".
void on_flow_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (!shell->showing_own_page()) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    auto split = text.find('\n');
    if (split == std::string::npos || split == 0) return;
    std::size_t units = 0;
    auto digits = std::string_view(text).substr(split + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), units);
    if (ec != std::errc() || end != digits.data() + digits.size()) return;
    shell->flow.written(text.substr(0, split), units);
}

// ---- navigation ---------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    bool own = uri.rfind(kOrigin, 0) == 0 || uri == "about:blank";
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Other origins never load in the view; a link a user followed goes to the system.
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        opener_allows(shell->context, uri)) {
        g_app_info_launch_default_for_uri(opener_url(uri).c_str(), nullptr, nullptr);
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    std::fprintf(stderr, "vorla: cannot load %s: %s\n", uri,
                 error ? error->message : "unknown error");
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new page knows none of the old page's sessions and reports nothing for them.
    auto* shell = static_cast<Shell*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        shell->flow.release_all();
        shell->output_page_gone();
    }
    if (event == WEBKIT_LOAD_COMMITTED) shell->page_committed();
    if (event == WEBKIT_LOAD_FINISHED && shell->start_assets) {
        // The page has its first files: what was decoded for them and not asked for goes, and
        // the heap hands back the room their decoding took.
        shell->start_assets.reset();
        ::malloc_trim(0);
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    static_cast<Shell*>(data)->flow.release_all();
    static_cast<Shell*>(data)->output_page_gone();
    std::fprintf(stderr, "vorla: the web process ended (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
}

// ---- window state, dragging and edge resizing ---------------------------------------------

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->window_state.maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    shell->window_state.minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    shell->window_state.fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

std::optional<GdkWindowEdge> edge_at(Shell* shell, double x, double y) {
    if (shell->window_state.maximized || shell->window_state.fullscreen) return std::nullopt;
    int w = gtk_widget_get_allocated_width(GTK_WIDGET(shell->view));
    int h = gtk_widget_get_allocated_height(GTK_WIDGET(shell->view));
    bool left = x < kResizeBorder, right = x >= w - kResizeBorder, top = y < kResizeBorder,
         bottom = y >= h - kResizeBorder;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->window_state.last_press =
        PointerPress{static_cast<int>(e->button), static_cast<int>(e->x_root),
                     static_cast<int>(e->y_root), e->time};
    if (e->type == GDK_BUTTON_PRESS && e->button == 1 && !gtk_window_get_decorated(shell->window)) {
        if (auto edge = edge_at(shell, e->x, e->y)) {
            gtk_window_begin_resize_drag(shell->window, *edge, static_cast<int>(e->button),
                                         static_cast<int>(e->x_root), static_cast<int>(e->y_root),
                                         e->time);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (gtk_window_get_decorated(shell->window)) return FALSE;
    static const char* names[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                  "e-resize",  "sw-resize", "s-resize",  "se-resize"};
    GdkWindow* gw = gtk_widget_get_window(widget);
    if (auto edge = edge_at(shell, e->x, e->y)) {
        GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gw), names[*edge]);
        gdk_window_set_cursor(gw, c);
        if (c) g_object_unref(c);
        shell->window_state.cursor_overridden = true;
    } else if (shell->window_state.cursor_overridden) {
        gdk_window_set_cursor(gw, nullptr);
        shell->window_state.cursor_overridden = false;
    }
    return FALSE;
}

// ---- closing -------------------------------------------------------------------------------

// The window is about to go: from now on a new start on this profile opens its own window
// rather than asking this process, which is ending, to raise one it no longer has.
gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->instance) shell->instance->release();
    return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->instance) shell->instance->release();
    shell->window = nullptr;
    gtk_main_quit();
}

// ---- automation ---------------------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Vorla");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// ---- building the window ------------------------------------------------------------------

void fill_exposed_white(GtkWidget* widget, gpointer) {
    const GdkRGBA white{1, 1, 1, 1};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(widget), &white);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Without a GPU the web view's frames reach GTK as images in memory. On X11, GTK's double
// buffer then costs every frame a window-sized pixmap in the X server, drawn into and copied to
// the window: most of the X server's work while a terminal floods, and its CPU is taken from the
// page. The view paints all of the window opaque, so it may draw straight to the window, with
// no background of the window's own underneath: the X server fills what the view has not drawn
// yet (before its first frame, a newly exposed edge) with a plain colour instead, by itself.
void paint_window_directly(GtkWindow* window) {
    // By type name: GDK's X11 header brings X's macros into the whole file.
    GType x11 = g_type_from_name("GdkX11Display");
    if (x11 == 0 || !G_TYPE_CHECK_INSTANCE_TYPE(gtk_widget_get_display(GTK_WIDGET(window)), x11))
        return;
    if (platform::has_gpu_render_node()) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(GTK_WIDGET(window), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    g_signal_connect(window, "realize", G_CALLBACK(fill_exposed_white), nullptr);
}

void open_main_window(Shell& shell) {
    const WindowConfig* cfg = nullptr;
    for (const auto& w : shell.context.windows)
        if (w.label == "main") cfg = &w;
    std::string page = cfg ? cfg->url : "index.html";
    // Decoded while the web process starts (a test's own start page needs none of it).
    if (!shell.overrides.start_html)
        shell.start_assets = std::make_unique<StartAssets>(shell.context.assets, "/" + page);

    auto data_dir = platform::app_data_dir();
    auto cache_dir = platform::app_cache_dir();
    std::string data_base = data_dir ? (*data_dir / "webview").string() : std::string();
    std::string cache_base = cache_dir ? (*cache_dir / "webview").string() : std::string();
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_base.empty() ? nullptr : data_base.c_str(),
        "base-cache-directory", cache_base.empty() ? nullptr : cache_base.c_str(), nullptr);
    if (shell.automation && shell.overrides.ignore_tls_errors)
        webkit_website_data_manager_set_tls_errors_policy(data_manager,
                                                          WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_register_uri_scheme(web, "vorla", serve_asset, &shell, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "vorla");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "vorla");
    if (shell.automation) {
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    if (std::string test_script = test_overrides_script(shell.overrides); !test_script.empty()) {
        WebKitUserScript* extra =
            webkit_user_script_new(test_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, extra);
        webkit_user_script_unref(extra);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message),
                     &shell);
    webkit_user_content_manager_register_script_message_handler(ucm, "flow");
    g_signal_connect(ucm, "script-message-received::flow", G_CALLBACK(on_flow_message), &shell);

    shell.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                     "is-controlled-by-automation", shell.automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
    g_signal_connect(shell.view, "load-failed", G_CALLBACK(on_load_failed), &shell);
    g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &shell);
    gtk_widget_add_events(GTK_WIDGET(shell.view), GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_button_press), &shell);
    g_signal_connect(shell.view, "motion-notify-event", G_CALLBACK(on_motion), &shell);
    watch_drag_drop(GTK_WIDGET(shell.view), [s = &shell](const std::string& payload) {
        s->emit_to_page(kDragDropEvent, payload);
    });

    shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(shell.window, cfg ? cfg->title.c_str() : "Vorla");
    gtk_window_set_default_size(shell.window, cfg ? cfg->width : 1280, cfg ? cfg->height : 820);
    gtk_window_set_resizable(shell.window, cfg ? cfg->resizable : TRUE);
    gtk_window_set_decorated(shell.window, cfg ? cfg->decorations : TRUE);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    paint_window_directly(shell.window);
    g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_window_delete), &shell);
    g_signal_connect(shell.window, "destroy", G_CALLBACK(on_window_destroy), &shell);
    g_signal_connect(shell.window, "window-state-event", G_CALLBACK(on_window_state), &shell);
    gtk_widget_show_all(GTK_WIDGET(shell.window));

    if (shell.overrides.start_html) {
        webkit_web_view_load_html(shell.view, shell.overrides.start_html->c_str(), kOrigin);
        return;
    }
    webkit_web_view_load_uri(shell.view, (std::string(kOrigin) + page).c_str());
}

}  // namespace

int run_application(int argc, char** argv, std::shared_ptr<const lib::CommandTable> commands) {
    ::signal(SIGPIPE, SIG_IGN);
    auto shell = std::make_unique<Shell>();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) shell->automation = true;
    if (shell->automation) {
        // A test run's window ends with whatever started it (the driver or its wrapper).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const char* text = std::getenv(kTestOverridesVariable);
        auto parsed = parse_test_overrides(text ? text : "");
        if (!parsed) {
            std::fprintf(stderr, "vorla: %s\n", parsed.error().c_str());
            return 2;
        }
        shell->overrides = std::move(*parsed);
    }

    // Without a GPU, WebKit's GPU painting runs on software GL: it costs the web process
    // about 60 MB and draws no faster than its CPU painter. Set before any thread starts;
    // a value the user set wins.
    if (!platform::has_gpu_render_node()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    // A terminal's output lives long enough in the page (until it is drawn) to outlast the
    // engine's young collections, and only a full one frees it: with generations, a flood left
    // hundreds of MB of it in the web process until some later full collection. The page keeps
    // little alive, so every collection may as well be a full one.
    g_setenv("JSC_useGenerationalGC", "false", FALSE);

    // The shell's builder; then the shared state and the dispatcher with its event sink.
    gtk_init(&argc, &argv);
    Shell* s = shell.get();

    // Two windows on one profile would each save over what the other changed.
    if (auto dir = platform::app_data_dir()) {
        using namespace std::chrono_literals;
        shell->instance = SingleInstance::claim(
            application_id_for_profile(dir->string()),
            [s] {
                if (s->window) gtk_window_present_with_time(s->window, GDK_CURRENT_TIME);
            },
            shell->automation ? 10s : 0s);
        if (shell->instance->role() == SingleInstance::Role::raised_other) {
            std::fprintf(stderr, "vorla: already running for this profile; raised its window\n");
            return 0;
        }
    }
    shell->backend = std::make_unique<lib::Backend>(
        [s](std::string_view event, const json::Out& payload) {
            const std::string* session = nullptr;
            if (auto it = payload.find("sessionId"); it != payload.end() && it->is_string())
                session = &it->get_ref<const std::string&>();
            auto data = payload.find("data");
            if (session && event == "terminal-output" && data != payload.end() &&
                data->is_string() && payload.size() == 2) {
                const auto& text = data->get_ref<const std::string&>();
                bool flood = s->flow.behind(*session) >= OutputOutbox::kJoinWhenBehind;
                s->flow.sent(*session, utf16_units(text));
                if (auto box = s->outbox.add(*session, text, flood))
                    s->ui.post([s, id = *session, box] { s->deliver_output(id, box); });
                // Runs on the session's reader thread: holding it here stops reading the pty.
                s->flow.wait_for_page(*session);
                return;
            }
            if (session && event == "terminal-interrupt-flushes") {
                // For the flow control alone: the page never sees it.
                auto flushes = payload.find("flushes");
                s->flow.set_interrupt_flushes(*session, flushes != payload.end() &&
                                                            flushes->is_boolean() &&
                                                            flushes->get<bool>());
                return;
            }
            // The event that carries the login marker goes as JSON, its text still counted.
            if (session && event == "terminal-output" && data != payload.end() && data->is_string())
                s->flow.sent(*session, utf16_units(data->get_ref<const std::string&>()));
            bool exit = session && event == "terminal-exit";
            if (session && event == "terminal-interrupt") {
                // The terminal flushes what it still holds: so does the window, with the
                // output it has not handed to the page yet; the page drops what it has not
                // drawn when the event reaches it, after everything emitted before it.
                std::size_t units = 0;
                for (const auto& text : s->outbox.drop(*session)) units += utf16_units(text);
                s->flow.dropped(*session, units);
            }
            s->outbox.close_all();  // output emitted after this event must not overtake it
            s->ui.post([s, name = std::string(event), text = json::compact(payload)] {
                s->emit_to_page(name, text);
            });
            if (exit) s->flow.forget(*session);
        },
        std::move(commands));

    // The application context is built on a thread of its own with an 8 MiB stack.
    lib::run_on_thread_with_stack(lib::kContextStackBytes,
                                  [&] { shell->context = application_context(); });

    shell->updater = std::make_unique<update::UpdaterService>(updater_config(*shell));
    open_main_window(*shell);
    GtkMainWindow main_window(shell->window);
    lib::setup_hook(*shell->backend, &main_window);
    gtk_main();

    // The window's removal is still in the display's queue: sent now, it goes at once rather
    // than when the process ends.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    // Whatever a session is doing, the process ends within a few seconds of the window.
    shell->instance.reset();  // given up already unless the window went some other way
    platform::ExitDeadline deadline(kExitLimit,
                                    "vorla: the sessions did not end within " +
                                        std::to_string(kExitLimit.count() / 1000) +
                                        " s of closing the window; exiting without them");
    shell->flow.close();  // no reader may wait for a page that is gone
    if (shell->session_stopper.joinable()) shell->session_stopper.join();
    shell->updater.reset();  // a download still running is cancelled and its thread joined
    shell->backend.reset();  // stops every session
    shell.reset();
    return 0;
}

}  // namespace vorla::shell
