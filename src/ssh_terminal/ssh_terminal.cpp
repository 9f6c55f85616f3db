#include "ssh_terminal/ssh_terminal.hpp"

#include <mutex>
#include <span>

#include "keychain/keychain.hpp"
#include "platform/text_encoding.hpp"
#include "proxy/proxy.hpp"
#include "ssh_client/ssh_client.hpp"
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
              bool logged_in;
              {
                  std::lock_guard lock(marker->mutex);
                  logged_in = marker->marker.seen();
                  if (!logged_in) pieces = marker->marker.feed(data->get_ref<const std::string&>());
              }
              // Logged in: the output goes on as it came, and no prompt is left to answer.
              if (logged_in) {
                  inner->emit(event, payload);
                  return;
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

}  // namespace

std::string encoding_label(const std::optional<std::string>& encoding) {
    if (!encoding || keychain::is_blank(*encoding)) return "utf-8";
    return platform::to_lower_utf8(keychain::trim_white_space(*encoding));
}

std::expected<std::string, std::string> start_ssh_terminal(const std::shared_ptr<state::App>& app,
                                                           const state::TerminalState& state,
                                                           const state::SshConnectionConfig& config,
                                                           std::uint16_t cols, std::uint16_t rows) {
    ssh_client::ClientSetUp setup;
    if (auto route = setup.open_route(config); !route) return std::unexpected(route.error());
    if (config.auth_method == "key") {
        auto key = keychain::pick_terminal_private_key(config);
        if (!key) return std::unexpected(key.error());
        if (*key) {
            if (auto added = setup.add_key_file(*app, **key); !added)
                return std::unexpected(added.error());
        }
        auto certificate = keychain::write_terminal_certificate_file(*app, config);
        if (!certificate) return std::unexpected(certificate.error());
        if (*certificate) setup.add_certificate_file(std::move(**certificate));
    }
    auto marker = std::make_shared<SessionMarker>(terminal::LoginMarker(kConnectedMarker));
    auto line = setup.line(ssh_client::ClientUse::Terminal, config);
    line.login_notice = kConnectedMarker;
    line.login_token = marker->marker.token();
    auto command = ssh_client::client_command(line);

    auto passwords = ssh_client::resolve_login_passwords(config);
    if (!passwords) return std::unexpected(passwords.error());
    // A terminal types the host's password only for a password login.
    if (config.auth_method != "password") passwords->host.reset();
    auto prompts = ssh_client::login_prompt_list(config, setup.route(), std::move(*passwords));

    auto answerer =
        std::make_shared<LoginPromptAnswerer>(std::move(prompts), state.terminal_sessions);
    auto session_app =
        std::make_shared<PromptAnsweringApp>(app, answerer, setup.bridge_failure(), marker);
    // From here the session owns the files and the flag, also when its start fails.
    setup.release();
    return terminal::spawn_pty_session(session_app, state, std::move(command), cols, rows,
                                       std::nullopt, setup.secret_files(),
                                       encoding_label(config.encoding), setup.bridge_stop_flag());
}

}  // namespace vorla::ssh_terminal
