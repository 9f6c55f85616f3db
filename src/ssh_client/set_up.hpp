// What a start sets up before the client runs (the bridge to an HTTP or SOCKS5 proxy, the key
// and certificate files) and the undoing of it when the start fails.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keychain/keychain.hpp"
#include "proxy/proxy.hpp"
#include "ssh_client/command_line.hpp"
#include "state/app.hpp"
#include "state/ssh_connection.hpp"
#include "terminal/command.hpp"

namespace vorla::ssh_client {

// Until `release()`, destroying it stops the bridge and deletes the files it wrote, so a start
// that fails leaves nothing behind.
class ClientSetUp {
  public:
    ClientSetUp() = default;
    ClientSetUp(const ClientSetUp&) = delete;
    ClientSetUp& operator=(const ClientSetUp&) = delete;
    ~ClientSetUp();

    // Chooses the route of `config`; for an HTTP or SOCKS5 proxy, starts a bridge to the host
    // with the proxy's password resolved.
    std::expected<void, std::string> open_route(const state::SshConnectionConfig& config);

    // "-i" for the key: key text goes to a runtime secret file named after the key's label
    // (else "inline-key"), any other value is a key file's path, a blank value adds nothing.
    std::expected<void, std::string> add_key_file(const state::App& app,
                                                  const keychain::PrivateKeyChoice& key);
    // A written certificate file, given with CertificateFile.
    void add_certificate_file(std::filesystem::path file);

    // The command line for `config` with what has been set up; the caller adds what is its
    // own (the login notice, a forward).
    ClientLine line(ClientUse use, const state::SshConnectionConfig& config) const;

    const ProxyRoute& route() const { return route_; }
    // Why the bridge's upstream failed, once it has; none without a bridge.
    const std::shared_ptr<proxy::BridgeFailure>& bridge_failure() const { return failure_; }
    const std::shared_ptr<std::atomic<bool>>& bridge_stop_flag() const { return stop_flag_; }
    // The runtime secret files written so far, which their owner deletes.
    const std::vector<std::filesystem::path>& secret_files() const { return secret_files_; }
    const std::optional<std::string>& key_file() const { return key_file_; }

    // From here the caller owns the bridge and the files: nothing is undone any more.
    void release() { armed_ = false; }

  private:
    ProxyRoute route_;
    std::uint16_t bridge_port_ = 0;
    std::shared_ptr<std::atomic<bool>> stop_flag_;
    std::shared_ptr<proxy::BridgeFailure> failure_;
    std::optional<std::string> key_file_;
    std::optional<std::string> certificate_file_;
    std::vector<std::filesystem::path> secret_files_;
    bool armed_ = true;
};

// The program and its arguments for a client with no terminal of its own.
std::vector<std::string> client_argv(const ClientLine& line);

// The program under a pseudo terminal: the arguments with the terminal's environment.
terminal::TerminalCommand client_command(const ClientLine& line);

}  // namespace vorla::ssh_client
