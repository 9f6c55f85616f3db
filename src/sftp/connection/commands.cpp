/*
 * Registers the commands that open and end an SFTP session, and a shut-down hook that ends those
 * still open. Connecting opens an SSH session, works out the remote home and starting directory,
 * and only then puts a record in the shared map under a fresh id, so a listed session has its
 * paths settled. Disconnecting goes through the connection module, which keeps the order of
 * closing.
 */
#include "sftp/connection/commands.hpp"

#include "lib/records.hpp"
#include "sftp/connection/connection.hpp"
#include "state/session_id.hpp"

namespace vorla::sftp {

namespace {

// The tunnel, key file and SSH session move from the open result to `connection` and then to the
// record. Neither holder deletes the key file on destruction, so an early return after the
// adoption has to close them explicitly.
lib::CommandResult connect(const state::App& app, state::TerminalState& state,
                           const state::SshConnectionConfig& config) {
    auto opened = ssh::open_ssh_session(app, config);
    if (!opened) return std::unexpected(opened.error());
    SftpAuxiliaryConnection connection = adopt_connection(std::move(*opened));
    std::string home = remote_home_path(connection.ssh_session);
    auto current = resolve_remote_path(connection.ssh_session, home, std::nullopt);
    if (!current) {
        close_auxiliary_connection(connection);
        return std::unexpected(current.error());
    }

    std::string id = state::new_session_id("term-");
    auto session = std::make_shared<SftpSession>();
    session->tunnel_process = std::move(connection.tunnel_process);
    session->runtime_key_file = std::move(connection.runtime_key_file);
    session->ssh_session = std::move(connection.ssh_session);
    session->connection_config = config;
    session->home_path = home;
    // Carries a displaced record out of the map's lock, because closing it waits for the tunnel
    // process to end.
    std::shared_ptr<SftpSession> replaced;
    auto inserted = state.sftp_sessions->with([&](auto& map) {
        auto& slot = map[id];
        replaced = std::move(slot);
        slot = session;
    });
    if (!inserted) {
        close_sftp_session(*session);
        return std::unexpected(inserted.error());
    }
    if (replaced) close_sftp_session(*replaced);

    json::Out out = json::Out::object();
    out["sessionId"] = id;
    out["homePath"] = home;
    out["currentPath"] = *current;
    return out;
}

}  // namespace

void register_sftp_connection_commands(lib::CommandTable& table) {
    table.add_task("connect_sftp",
                   [](lib::CommandContext& ctx) -> std::expected<lib::BlockingWork, std::string> {
                       VORLA_TRY(config, lib::parse_ssh_connection_arg(ctx.args));
                       // The work captures app, state and config themselves, since `ctx` is only a
                       // reference valid for this call.
                       return [app = ctx.app, state = ctx.state, config = std::move(config)] {
                           return connect(*app, *state, config);
                       };
                   });
    table.add_immediate("disconnect_sftp", [](lib::CommandContext& ctx) -> lib::CommandResult {
        VORLA_TRY(id, ctx.args.text("sessionId"));
        auto done = disconnect_sftp_session(*ctx.state, id);
        if (!done) return std::unexpected(done.error());
        return json::Out(nullptr);
    });
    table.add_shutdown([](state::TerminalState& state) { disconnect_all_sftp_sessions(state); });
}

}  // namespace vorla::sftp
