#include "port_forwarding/start.hpp"

#include "keychain/keychain.hpp"
#include "lib/args.hpp"
#include "platform/unicode_text.hpp"
#include "port_forwarding/command_line.hpp"
#include "port_forwarding/session.hpp"
#include "proxy/proxy.hpp"
#include "state/session_id.hpp"
#include "terminal/command.hpp"

namespace vorla::port_forwarding {

namespace {

// What the start has set up so far, undone when it fails before the thread owns it.
struct Undo {
    std::shared_ptr<std::atomic<bool>> bridge_stop_flag;
    std::vector<std::filesystem::path> secret_files;
    bool armed = true;

    ~Undo() {
        if (!armed) return;
        if (bridge_stop_flag) bridge_stop_flag->store(true);
        for (const auto& file : secret_files) keychain::remove_runtime_secret_file(file);
    }
};

}  // namespace

std::expected<std::string, std::string> start_port_forward(
    const std::shared_ptr<state::App>& app, const state::TerminalState& state,
    const state::StartPortForwardPayload& request) {
    const auto& connection = request.connection;
    VORLA_TRY(forward, check_forward(request.forward));

    VORLA_TRY(host_password,
              keychain::resolve_secret(connection.password, connection.password_ref));
    std::optional<std::string> jump_password;
    if (connection.proxy && connection.proxy->kind == "ssh") {
        VORLA_TRY(resolved, keychain::resolve_secret(connection.proxy->password,
                                                     connection.proxy->password_ref));
        if (resolved && !resolved->empty()) jump_password = std::move(resolved);
    }

    terminal::TerminalCommand command("ssh");
    terminal::apply_terminal_environment(command);

    Undo undo;
    ClientSetup setup;
    auto ready = std::make_shared<terminal::LoginMarker>(kForwardReadyLine);
    setup.ready_token = ready->token();
    VORLA_TRY(route, choose_proxy_route(connection.proxy));
    setup.route = std::move(route);
    if (setup.route.kind == ProxyRoute::Kind::Bridge) {
        VORLA_TRY(proxy, keychain::proxy_with_secret(*connection.proxy));
        VORLA_TRY(bridge,
                  proxy::start_proxy_bridge(std::move(proxy), connection.host, connection.port));
        setup.bridge_port = bridge.local_port;
        undo.bridge_stop_flag = bridge.stop_flag;
    }

    if (connection.auth_method == "key") {
        VORLA_TRY(key, keychain::pick_port_forward_private_key(connection));
        if (key) {
            VORLA_TRY(file, keychain::prepare_client_key_file(*app, key->label, key->value));
            if (file) {
                if (file->written) undo.secret_files.push_back(file->path);
                setup.key_argument = file->path.string();
            }
        }
        VORLA_TRY(certificate, keychain::write_port_forward_certificate_file(*app, connection));
        if (certificate) {
            undo.secret_files.push_back(*certificate);
            setup.certificate_path = certificate->string();
        }
    }

    for (auto& arg : port_forward_arguments(forward, connection, setup))
        command.arg(std::move(arg));

    std::vector<ForwardPassword> answers;
    if (jump_password)
        answers.push_back(
            {std::string(platform::trim_white_space(connection.proxy->username.value_or(""))),
             connection.proxy->host, *jump_password, true});
    if (host_password && !host_password->empty())
        answers.push_back({connection.username,
                           setup.route.kind == ProxyRoute::Kind::Bridge
                               ? forward_host_key_alias(connection.host, connection.port)
                               : connection.host,
                           *host_password});

    std::string session_id = state::new_session_id("pf-");
    VORLA_TRY(pty, platform::Pty::open(80, 24));
    VORLA_TRY(client, platform::spawn_in_pty(*pty, command.process_spec()));
    const pid_t client_pid = client.pid();

    auto record = std::make_shared<PortForwardSession>();
    record->name = request.name;
    record->connection_host = connection.host;
    record->connection_port = connection.port;
    record->connection_username = connection.username;
    record->kind = forward.kind;
    record->bind_host = forward.bind_host;
    record->bind_port = forward.bind_port;
    record->target_host = forward.target_host;
    record->target_port = forward.target_port;
    record->client = std::move(client);
    record->bridge_stop_flag = undo.bridge_stop_flag;
    auto inserted = state.port_forward_sessions->with([&](auto& map) {
        record->started_at = state::now_millis();
        map.insert_or_assign(session_id, record);
    });
    if (!inserted) return std::unexpected(inserted.error());  // the record's client is reaped
    record.reset();

    auto started = start_port_forward_thread(ForwardThread{
        app, session_id, pty, pty_writer(pty),
        answers.empty() ? nullptr : terminal::make_prompt_list(password_prompt_entries(answers)),
        undo.secret_files, state.port_forward_sessions, client_pid, ready});
    if (!started) {
        (void)stop_port_forward(state, session_id);
        return std::unexpected(started.error());
    }
    undo.armed = false;  // the thread deletes the files and the record's end stops the bridge
    return session_id;
}

}  // namespace vorla::port_forwarding
