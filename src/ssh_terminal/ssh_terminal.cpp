#include "ssh_terminal/ssh_terminal.hpp"

#include <mutex>
#include <span>

#include "keychain/keychain.hpp"
#include "platform/text_encoding.hpp"
#include "proxy/proxy.hpp"
#include "terminal/command.hpp"
#include "terminal/login_marker.hpp"
#include "terminal/output.hpp"
#include "terminal/sessions.hpp"

namespace vorla::ssh_terminal {

namespace {

using terminal::PromptAnswer;

// Types the stored passwords at the login prompts, and only there: once the client's own login
// marker has shown, whatever is left is dropped, so a later `su`, `sudo`, nested ssh or a
// hostile server's output never gets a saved password (nor the jump host's password the target).
class LoginPromptAnswerer {
  public:
    LoginPromptAnswerer(std::vector<PromptAnswer> entries,
                        std::shared_ptr<terminal::TerminalSessions> sessions)
        : entries_(std::move(entries)), sessions_(std::move(sessions)) {}

    // Called on the session's reader thread with each piece of output, after it was emitted;
    // answers at most one prompt per piece. `login`: the piece begins with the client's marker.
    void on_output(const std::string& session_id, std::string_view text, bool login) {
        std::optional<PromptAnswer> taken;
        std::shared_ptr<terminal::SessionWriter> writer;
        {
            std::lock_guard lock(mutex_);
            if (login) entries_.clear();
            if (entries_.empty()) return;
            std::string lowered = platform::to_lower_utf8(text);
            auto target = session_target(session_id);
            if (!target.writer) return;
            writer = std::move(target.writer);
            taken = terminal::take_prompt_answer(
                entries_, lowered, terminal::pty_asking_program(target.pty, target.client));
        }
        if (!taken || taken->answer.empty()) return;
        std::string line = taken->answer + "\n";
        (void)terminal::write_terminal_input(
            *writer, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    }

  private:
    // What answering needs of the session: its input, its terminal and the client's id.
    struct Target {
        std::shared_ptr<terminal::SessionWriter> writer;
        std::shared_ptr<platform::Pty> pty;
        pid_t client = -1;
    };
    Target session_target(const std::string& session_id) {
        Target target;
        (void)sessions_->with([&](auto& map) {
            auto it = map.find(session_id);
            if (it == map.end()) return;
            auto* kind = dynamic_cast<terminal::PtyKind*>(it->second->kind.get());
            if (kind == nullptr) return;
            target = {it->second->writer, kind->pseudo_console, kind->child.pid()};
        });
        return target;
    }

    std::mutex mutex_;
    std::vector<PromptAnswer> entries_;
    std::shared_ptr<terminal::TerminalSessions> sessions_;
};

// The session's login marker, fed from its reader thread.
struct SessionMarker {
    explicit SessionMarker(terminal::LoginMarker m) : marker(std::move(m)) {}
    std::mutex mutex;
    terminal::LoginMarker marker;
};

void emit_output(const state::App& app, const json::Out& id, std::string text, bool login) {
    json::Out payload = json::Out::object();
    payload["sessionId"] = id;
    payload["data"] = std::move(text);
    if (login) payload["loginMarker"] = true;
    try {
        app.emit(terminal::kOutputEvent, payload);
    } catch (...) {
        // a lost event is not the session's failure
    }
}

// The application handle the session's reader gets: every event goes on to the real one,
// the output split at the client's own login marker, and each piece of output is then shown
// to the prompt answerer.
class PromptAnsweringApp final : public state::App {
  public:
    PromptAnsweringApp(std::shared_ptr<state::App> inner,
                       std::shared_ptr<LoginPromptAnswerer> answerer,
                       std::shared_ptr<proxy::BridgeFailure> bridge_failure,
                       std::shared_ptr<SessionMarker> marker)
        : state::App([inner, answerer, bridge_failure, marker](std::string_view event,
                                                               const json::Out& payload) {
              auto id = payload.find("sessionId");
              const bool has_id = id != payload.end() && id->is_string();
              if (event == terminal::kExitEvent && has_id) {
                  std::string held;
                  {
                      std::lock_guard lock(marker->mutex);
                      held = marker->marker.finish();
                  }
                  if (!held.empty()) emit_output(*inner, *id, std::move(held), false);
                  // The client only saw its connection closed; say what the proxy answered.
                  if (auto why = bridge_failure ? bridge_failure->get() : std::nullopt)
                      emit_output(*inner, *id, "\r\nproxy: " + *why + "\r\n", false);
              }
              auto data = payload.find("data");
              if (event != terminal::kOutputEvent || !has_id || data == payload.end() ||
                  !data->is_string()) {
                  inner->emit(event, payload);
                  return;
              }
              std::vector<terminal::LoginMarker::Piece> pieces;
              {
                  std::lock_guard lock(marker->mutex);
                  pieces = marker->marker.feed(data->get_ref<const std::string&>());
              }
              const std::string session_id = id->get<std::string>();
              for (auto& piece : pieces) {
                  emit_output(*inner, *id, piece.text, piece.login);
                  answerer->on_output(session_id, piece.text, piece.login);
              }
          }),
          inner_(std::move(inner)) {}

    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        return inner_->app_data_dir();
    }
    std::expected<std::filesystem::path, std::string> app_cache_dir() const override {
        return inner_->app_cache_dir();
    }

  private:
    std::shared_ptr<state::App> inner_;
};

// What a start has set up so far; undone unless the start succeeds.
struct StartCleanup {
    terminal::StopFlag bridge_stop_flag;
    std::vector<std::filesystem::path> secret_files;
    bool armed = true;

    ~StartCleanup() {
        if (!armed) return;
        if (bridge_stop_flag) bridge_stop_flag->store(true);
        for (const auto& f : secret_files) keychain::remove_runtime_secret_file(f);
    }
};

}  // namespace

std::string host_key_alias(std::string_view host, std::uint16_t port) {
    if (port == 22) return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::expected<std::string, std::string> jump_argument(const state::SshProxyConfig& proxy) {
    std::string_view user =
        proxy.username ? keychain::trim_white_space(*proxy.username) : std::string_view();
    if (user.empty()) {
        return std::unexpected(std::string("proxy username is required for SSH jump hosts"));
    }
    return std::string(user) + "@" + proxy.host + ":" + std::to_string(proxy.port);
}

std::string encoding_label(const std::optional<std::string>& encoding) {
    if (!encoding || keychain::is_blank(*encoding)) return "utf-8";
    return platform::to_lower_utf8(keychain::trim_white_space(*encoding));
}

std::vector<std::string> ssh_client_arguments(const state::SshConnectionConfig& config,
                                              std::optional<std::uint16_t> bridge_port,
                                              const std::vector<std::string>& key_arguments,
                                              std::string_view login_token) {
    std::vector<std::string> args = {
        "-tt",
        "-o",
        "BatchMode=no",
        "-o",
        "StrictHostKeyChecking=ask",
        "-o",
        "ServerAliveInterval=30",
        "-o",
        "ServerAliveCountMax=3",
        "-o",
        "ConnectTimeout=20",
        "-o",
        "PermitLocalCommand=yes",
        "-o",
        "LocalCommand=echo " + std::string(kConnectedMarker) + " " + std::string(login_token)};
    std::uint16_t port = config.port;
    if (bridge_port) {
        args.insert(args.end(), {"-o", "HostName=127.0.0.1", "-o",
                                 "HostKeyAlias=" + host_key_alias(config.host, config.port)});
        port = *bridge_port;
    } else if (config.proxy && config.proxy->kind == "ssh") {
        if (auto jump = jump_argument(*config.proxy)) args.insert(args.end(), {"-J", *jump});
    }
    args.insert(args.end(), {"-p", std::to_string(port)});
    args.insert(args.end(), key_arguments.begin(), key_arguments.end());
    // Whatever the user name holds, it is never read as an option.
    args.push_back("--");
    args.push_back(config.username + "@" + config.host);
    return args;
}

std::vector<PromptAnswer> login_prompt_list(const std::optional<StoredPassword>& jump,
                                            const std::optional<StoredPassword>& host) {
    std::vector<PromptAnswer> list;
    for (const auto* entry : {&jump, &host}) {
        if (*entry && !(*entry)->password.empty()) {
            list.push_back(terminal::openssh_password_prompt((*entry)->user, (*entry)->host,
                                                             (*entry)->password));
            list.back().owner =
                entry == &jump ? terminal::PromptOwner::JumpClient : terminal::PromptOwner::Client;
        }
    }
    return list;
}

std::expected<void, std::string> add_private_key_argument(
    std::vector<std::string>& arguments, const state::App& app,
    std::vector<std::filesystem::path>& secret_files, std::string_view label,
    std::string_view value) {
    auto key = keychain::prepare_client_key_file(app, label.empty() ? "inline-key" : label, value);
    if (!key) return std::unexpected(key.error());
    if (!*key) return {};
    arguments.insert(arguments.end(), {"-i", (*key)->path.string()});
    if ((*key)->written) secret_files.push_back((*key)->path);
    return {};
}

std::expected<std::string, std::string> start_ssh_terminal(const std::shared_ptr<state::App>& app,
                                                           const state::TerminalState& state,
                                                           const state::SshConnectionConfig& config,
                                                           std::uint16_t cols, std::uint16_t rows) {
    terminal::TerminalCommand command("ssh");
    terminal::apply_terminal_environment(command);
    StartCleanup cleanup;

    std::optional<std::uint16_t> bridge_port;
    std::shared_ptr<proxy::BridgeFailure> bridge_failure;
    const bool jump_host = config.proxy && config.proxy->kind == "ssh";
    if (config.proxy) {
        const auto& proxy = *config.proxy;
        if (proxy.kind == "http" || proxy.kind == "socket") {
            auto with_secret = keychain::proxy_with_secret(proxy);
            if (!with_secret) return std::unexpected(with_secret.error());
            auto bridge =
                proxy::start_proxy_bridge(std::move(*with_secret), config.host, config.port);
            if (!bridge) return std::unexpected(bridge.error());
            cleanup.bridge_stop_flag = bridge->stop_flag;
            bridge_port = bridge->local_port;
            bridge_failure = bridge->failure;
        } else if (jump_host) {
            if (auto jump = jump_argument(proxy); !jump) return std::unexpected(jump.error());
        } else {
            return std::unexpected("unsupported proxy type: " + proxy.kind);
        }
    }

    std::vector<std::string> key_arguments;
    if (config.auth_method == "key") {
        auto key = keychain::pick_terminal_private_key(config);
        if (!key) return std::unexpected(key.error());
        if (*key) {
            auto added = add_private_key_argument(key_arguments, *app, cleanup.secret_files,
                                                  (*key)->label, (*key)->value);
            if (!added) return std::unexpected(added.error());
        }
        auto certificate = keychain::write_terminal_certificate_file(*app, config);
        if (!certificate) return std::unexpected(certificate.error());
        if (*certificate) {
            cleanup.secret_files.push_back(**certificate);
            key_arguments.insert(key_arguments.end(),
                                 {"-o", "CertificateFile=" + (*certificate)->string()});
        }
    }
    auto marker = std::make_shared<SessionMarker>(terminal::LoginMarker(kConnectedMarker));
    for (auto& a :
         ssh_client_arguments(config, bridge_port, key_arguments, marker->marker.token())) {
        command.arg(std::move(a));
    }

    auto host_password = keychain::resolve_secret(config.password, config.password_ref);
    if (!host_password) return std::unexpected(host_password.error());
    std::optional<std::string> jump_password;
    if (jump_host) {
        auto resolved =
            keychain::resolve_secret(config.proxy->password, config.proxy->password_ref);
        if (!resolved) return std::unexpected(resolved.error());
        jump_password = std::move(*resolved);
    }
    std::optional<StoredPassword> jump_entry, host_entry;
    if (jump_password)
        jump_entry = StoredPassword{
            std::string(keychain::trim_white_space(config.proxy->username.value_or(""))),
            config.proxy->host, std::move(*jump_password)};
    if (config.auth_method == "password" && *host_password)
        host_entry = StoredPassword{
            config.username, bridge_port ? host_key_alias(config.host, config.port) : config.host,
            std::move(**host_password)};
    auto prompts = login_prompt_list(jump_entry, host_entry);

    auto answerer =
        std::make_shared<LoginPromptAnswerer>(std::move(prompts), state.terminal_sessions);
    auto session_app = std::make_shared<PromptAnsweringApp>(app, answerer, bridge_failure, marker);
    // From here the session owns the files and the flag, also when its start fails.
    cleanup.armed = false;
    return terminal::spawn_pty_session(session_app, state, std::move(command), cols, rows,
                                       std::nullopt, std::move(cleanup.secret_files),
                                       encoding_label(config.encoding), cleanup.bridge_stop_flag);
}

}  // namespace vorla::ssh_terminal
