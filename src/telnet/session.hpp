// Telnet terminal sessions: connect, register under `terminal_sessions`, run the reader.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/tcp_socket.hpp"
#include "state/app.hpp"
#include "state/terminal_state.hpp"
#include "telnet/config.hpp"
#include "telnet/engine.hpp"
#include "telnet/writer.hpp"
#include "terminal/session.hpp"

namespace vorla::telnet {

inline constexpr const char* kTerminalType = "xterm-256color";

// The Telnet kind of a terminal session record.
class TelnetKind final : public terminal::TerminalKind {
  public:
    TelnetKind(std::shared_ptr<ControlStream> control_stream,
               std::shared_ptr<TelnetWindowState> window_state, platform::TcpSocket shutdown_socket)
        : control_stream(std::move(control_stream)),
          window_state(std::move(window_state)),
          shutdown_socket(std::move(shutdown_socket)) {}

    // Remembers the size; sends a NAWS report only once the server has asked for one.
    std::expected<void, std::string> resize(std::uint16_t cols, std::uint16_t rows) override;
    // Shuts the connection down both ways; the reader's next read then ends.
    void end() override;

    std::shared_ptr<ControlStream> control_stream;
    std::shared_ptr<TelnetWindowState> window_state;
    platform::TcpSocket shutdown_socket;
};

// The session's writer as the terminal registry sees it.
class TelnetSessionWriter final : public terminal::TerminalWriter {
  public:
    explicit TelnetSessionWriter(std::shared_ptr<ControlStream> stream)
        : writer_(std::move(stream)) {}
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override;
    std::expected<void, std::string> flush() override { return writer_.flush(); }

  private:
    TelnetWriter writer_;
};

// Resolves the password, connects directly (no proxy), registers the session and starts its
// reader thread; returns the new "term-" id. Nothing is left behind when it fails.
std::expected<std::string, std::string> start_telnet_terminal(
    const std::shared_ptr<state::App>& app, const state::TerminalState& state,
    const TelnetConnectionConfig& connection, std::uint16_t cols, std::uint16_t rows);

// The prompt list of a session: the trimmed user name for "login:" and "username:" when not
// blank, then the password for "password:" when there is one; each only where it ends a chunk.
std::vector<terminal::PromptAnswer> telnet_prompt_list(const std::string& username,
                                                       const std::optional<std::string>& password);

// The host's encoding trimmed and lower-cased, "utf-8" when absent or blank.
std::string telnet_encoding_label(const std::optional<std::string>& encoding);

}  // namespace vorla::telnet
