/*
 * Collects what one client run needs and turns it into a command. open_route and the add_ methods
 * fill the members, line() copies them into a ClientLine, and client_argv or client_command puts
 * the program name in front of its arguments. Call line() after those steps, since it copies only
 * what is set by then. Each step that can fail returns its error text and leaves the undoing to
 * the destructor.
 */
#include "ssh_client/set_up.hpp"

namespace vorla::ssh_client {

ClientSetUp::~ClientSetUp() {
    // release() clears only this flag, so the new owner can still read secret_files() and
    // bridge_stop_flag() afterwards.
    if (!armed_) return;
    if (stop_flag_) stop_flag_->store(true);
    for (const auto& file : secret_files_) keychain::remove_runtime_secret_file(file);
}

std::expected<void, std::string> ClientSetUp::open_route(const state::SshConnectionConfig& config) {
    auto route = choose_proxy_route(config.proxy);
    if (!route) return std::unexpected(std::move(route.error()));
    route_ = std::move(*route);
    if (route_.kind != ProxyRoute::Kind::Bridge) return {};
    auto proxy = keychain::proxy_with_secret(*config.proxy);
    if (!proxy) return std::unexpected(std::move(proxy.error()));
    auto bridge = proxy::start_proxy_bridge(std::move(*proxy), config.host, config.port);
    if (!bridge) return std::unexpected(std::move(bridge.error()));
    bridge_port_ = bridge->local_port;
    // Once the flag is held here, a failure in a later step, such as add_key_file, also stops the
    // bridge.
    stop_flag_ = std::move(bridge->stop_flag);
    failure_ = std::move(bridge->failure);
    return {};
}

std::expected<void, std::string> ClientSetUp::add_key_file(const state::App& app,
                                                           const keychain::PrivateKeyChoice& key) {
    auto file = keychain::prepare_client_key_file(app, key.label.empty() ? "inline-key" : key.label,
                                                  key.value);
    if (!file) return std::unexpected(std::move(file.error()));
    if (!*file) return {};
    // Only a file written for this run is listed, because the destructor deletes every listed
    // path; a key given by its path must survive.
    if ((*file)->written) secret_files_.push_back((*file)->path);
    key_file_ = (*file)->path.string();
    return {};
}

void ClientSetUp::add_certificate_file(std::filesystem::path file) {
    // Take the text before the move below, which leaves `file` unspecified.
    certificate_file_ = file.string();
    secret_files_.push_back(std::move(file));
}

ClientLine ClientSetUp::line(ClientUse use, const state::SshConnectionConfig& config) const {
    ClientLine line;
    line.use = use;
    line.user = config.username;
    line.host = config.host;
    line.port = config.port;
    line.route = route_;
    line.bridge_port = bridge_port_;
    line.key_file = key_file_;
    line.certificate_file = certificate_file_;
    return line;
}

std::vector<std::string> client_argv(const ClientLine& line) {
    std::vector<std::string> argv{std::string(kClientProgram)};
    for (auto& arg : client_arguments(line)) argv.push_back(std::move(arg));
    return argv;
}

terminal::TerminalCommand client_command(const ClientLine& line) {
    terminal::TerminalCommand command{std::string(kClientProgram)};
    terminal::apply_terminal_environment(command);
    for (auto& arg : client_arguments(line)) command.arg(std::move(arg));
    return command;
}

}  // namespace vorla::ssh_client
