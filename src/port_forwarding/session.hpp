// Running forwards: the record in `port_forward_sessions`, the thread that reads a forward's
// client, answers its password prompts and reports its end, and the list and stop operations.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/pretty.hpp"
#include "platform/pty.hpp"
#include "platform/text_encoding.hpp"
#include "proxy/proxy.hpp"
#include "state/app.hpp"
#include "state/terminal_state.hpp"
#include "terminal/login_marker.hpp"
#include "terminal/session.hpp"

namespace vorla::port_forwarding {

inline constexpr const char* kOutputEvent = "port-forward-output";
inline constexpr const char* kExitEvent = "port-forward-exit";

struct PortForwardSession {
    std::optional<std::string> name;
    std::string connection_host;
    std::uint16_t connection_port = 0;
    std::string connection_username;
    std::string kind;
    std::string bind_host;
    std::uint16_t bind_port = 0;
    std::optional<std::string> target_host;
    std::optional<std::uint16_t> target_port;
    std::uint64_t started_at = 0;
    platform::PtyProcess client;
    std::shared_ptr<std::atomic<bool>> bridge_stop_flag;
};

using PortForwardSessions = state::SessionMap<std::shared_ptr<PortForwardSession>>;

// One row of list_port_forwards, keys in the order the page reads them.
json::Out port_forward_info(const std::string& session_id, const PortForwardSession& session);

// Every running forward, in no particular order.
std::expected<json::Out, std::string> list_port_forwards(const state::TerminalState& state);

// Removes the forward, stops its bridge, ends its client and waits for it, all under the map
// lock. An id that is not running succeeds without effect. The forward's thread then deletes
// its files and emits "port-forward-exit".
std::expected<void, std::string> stop_port_forward(const state::TerminalState& state,
                                                   const std::string& session_id);

// Stops every forward and waits up to `grace` for their threads to report the end.
void stop_all_port_forwards(const state::TerminalState& state,
                            std::chrono::milliseconds grace = std::chrono::seconds(5));

// Decodes one chunk as UTF-8 with the forward's decoder (a character cut at the chunk's end
// waits for the next; invalid sequences as U+FFFD; an empty chunk ends the output) and emits
// "port-forward-output" for what that gives, split at the client's own ready line: the event
// that begins with it carries "loginMarker": true, the token cut out. True when it came now.
bool emit_port_forward_output(const state::App& app, const std::string& session_id,
                              platform::TextDecoder& decoder, terminal::LoginMarker& ready,
                              std::span<const std::uint8_t> chunk);

// What a forward's thread owns.
struct ForwardThread {
    std::shared_ptr<state::App> app;
    std::string session_id;
    std::shared_ptr<platform::Pty> output;
    std::shared_ptr<terminal::SessionWriter> writer;
    std::shared_ptr<terminal::PromptList> password_answers;
    std::vector<std::filesystem::path> secret_files;
    std::shared_ptr<PortForwardSessions> sessions;
    pid_t client = -1;  // the client's id: a prompt counts only while it or its jump asks
    // The ready line with the token the client's command line was given.
    std::shared_ptr<terminal::LoginMarker> ready;
    // Why the proxy bridge's upstream failed, when the forward goes through one: the client
    // only sees its connection closed, so the forward's output says what the proxy answered.
    std::shared_ptr<proxy::BridgeFailure> bridge_failure;
};

// The pty's input as a session writer.
std::shared_ptr<terminal::SessionWriter> pty_writer(std::shared_ptr<platform::Pty> pty);

// The thread's body: reads until the client's output ends, then removes the record (reaping
// the client), deletes the secret files and emits "port-forward-exit" once.
void port_forward_thread(ForwardThread t);

// Starts `port_forward_thread` detached; fails with the system's text when it cannot.
std::expected<void, std::string> start_port_forward_thread(ForwardThread t);

// Waits until no forward's thread runs any more, at most `timeout`; true when none does.
bool wait_for_forward_threads(std::chrono::milliseconds timeout);

}  // namespace vorla::port_forwarding
