/*
 * Takes a start request from its checks to a running client with a thread that watches it. The
 * request and passwords are checked before anything is created; then `setup` owns the route and
 * secret files until release() passes them on, so an early return leaves their cleanup to it. The
 * client is spawned first, registered second and given its thread last. The returned id is the key
 * that listing, stopping and the events use.
 */
#include "port_forwarding/start.hpp"

#include "keychain/keychain.hpp"
#include "lib/args.hpp"
#include "port_forwarding/check.hpp"
#include "port_forwarding/session.hpp"
#include "ssh_client/ssh_client.hpp"
#include "state/session_id.hpp"

namespace vorla::port_forwarding {

std::expected<std::string, std::string> start_port_forward(
    const std::shared_ptr<state::App>& app, const state::TerminalState& state,
    const state::StartPortForwardPayload& request) {
    const auto& connection = request.connection;
    VORLA_TRY(forward, check_forward(request.forward));
    VORLA_TRY(passwords, ssh_client::resolve_login_passwords(connection));

    ssh_client::ClientSetUp setup;
    if (auto route = setup.open_route(connection); !route)
        return std::unexpected(std::move(route.error()));
    if (connection.auth_method == "key") {
        VORLA_TRY(key, keychain::pick_port_forward_private_key(connection));
        // Having no key to write is not an error: the client then starts without a key file from
        // here.
        if (key) {
            if (auto added = setup.add_key_file(*app, *key); !added)
                return std::unexpected(std::move(added.error()));
        }
        VORLA_TRY(certificate, keychain::write_port_forward_certificate_file(*app, connection));
        if (certificate) setup.add_certificate_file(std::move(*certificate));
    }

    auto ready = std::make_shared<terminal::LoginMarker>(kForwardReadyLine);
    auto line = setup.line(ssh_client::ClientUse::Forward, connection);
    line.forward = ssh_client::ForwardArgument{forward.flag, forward.specification};
    line.login_notice = kForwardReadyLine;
    // The client prints this token and the thread's marker looks for it, so both must come from
    // the same LoginMarker; with two of them the login would go unnoticed.
    line.login_token = ready->token();
    auto command = ssh_client::client_command(line);
    auto prompts = ssh_client::login_prompt_list(connection, setup.route(), std::move(passwords));

    std::string session_id = state::new_session_id("pf-");
    VORLA_TRY(pty, platform::Pty::open(80, 24));
    VORLA_TRY(client, platform::spawn_in_pty(*pty, command.process_spec()));
    // Read now because `client` is moved into the record below, while the thread still needs the
    // id to tell who is asking for a password.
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
    record->bridge_stop_flag = setup.bridge_stop_flag();
    // Registered before the thread starts, because the thread removes the entry when the output
    // ends. With a client that fails at once, the reverse order could let the thread look before
    // the entry exists and leave a dead forward listed.
    auto inserted = state.port_forward_sessions->with([&](auto& map) {
        record->started_at = state::now_millis();
        map.insert_or_assign(session_id, record);
    });
    if (!inserted) return std::unexpected(inserted.error());  // the record's client is reaped
    // Leaves the map as the record's only owner, so the record goes away as soon as a stop or the
    // thread has removed it.
    record.reset();

    // Without prompts the list is null, and the thread then skips answering altogether.
    auto started = start_port_forward_thread(
        ForwardThread{app, session_id, pty, pty_writer(pty),
                      prompts.empty() ? nullptr : terminal::make_prompt_list(std::move(prompts)),
                      setup.secret_files(), state.port_forward_sessions, client_pid, ready,
                      setup.bridge_failure()});
    // No thread will ever remove this entry, so it is stopped here, which also reaps the client.
    // `setup` has not been released yet and still owns the secret files.
    if (!started) {
        (void)stop_port_forward(state, session_id);
        return std::unexpected(started.error());
    }
    setup.release();  // the thread deletes the files and the record's end stops the bridge
    return session_id;
}

}  // namespace vorla::port_forwarding
