/*
 * Starts, reports on and stops loop-back proxy sessions, with session, status and error maps in
 * shared state, all keyed by session id. A start binds a listener, records the session and hands
 * the descriptor, an access token and two shared flags to a session thread. A stop takes the
 * record out, raises the flags, wakes the listener and clears the status and error entries.
 * Shut-down repeats that stop for the recorded sessions, then joins the threads.
 */
#include "rdp/commands.hpp"

#include <array>

#include "platform/net.hpp"
#include "platform/os_error.hpp"
#include "rdp/records.hpp"
#include "rdp/session.hpp"
#include "state/session_id.hpp"

namespace vorla::rdp {

namespace {

using json::Error;
using json::Field;
using json::Json;
using json::Out;
using json::Presence;
using lib::CommandContext;
using lib::CommandResult;

const json::RecordSpec<Json, RdpConnectionConfig>& connection_spec() {
    static const std::array<Field<Json, RdpConnectionConfig>, 2> fields = {{
        {"host", Presence::Required,
         [](const Json& v, RdpConnectionConfig& o) -> Error {
             return json::read_into(v, o.host, json::read_text);
         }},
        {"port", Presence::Required,
         [](const Json& v, RdpConnectionConfig& o) -> Error {
             return json::read_into(v, o.port, json::read_u16);
         }},
    }};
    static const json::RecordSpec<Json, RdpConnectionConfig> spec{"RdpConnectionConfig", fields};
    return spec;
}

// 16 bytes from the system's secure source as 32 lower-case hex digits.
std::expected<std::string, std::string> new_token() {
    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = platform::secure_random(bytes); !filled)
        return std::unexpected(filled.error());
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        // The high half of the byte comes first, so 0x3A becomes "3a"; values below 16 keep their
        // leading zero, which holds the length at 32.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& e) {
    auto addr = e.address();
    std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
    return host + ":" + std::to_string(e.port());
}

// Wakes a session thread that waits for its client; the outcome does not matter.
void wake_listener(const boost::asio::ip::tcp::endpoint& address) {
    platform::poke_loopback_port(address.port(), address.address().is_v6(), 200);
}

CommandResult start_rdp_proxy(CommandContext& c) {
    VORLA_TRY(config, c.args.record("connection", connection_spec()));

    auto bound = platform::listen_on_loopback(true);
    if (!bound) return std::unexpected(bound.error());
    // After release() the descriptor is a bare int that no object closes, so the failures before
    // the thread start go through `fail`.
    int listener = bound->socket.release();
    auto fail = [&](std::string text) -> CommandResult {
        platform::close_descriptor(listener);
        return std::unexpected(std::move(text));
    };
    boost::asio::ip::tcp::endpoint local(boost::asio::ip::address_v4::loopback(), bound->port);

    std::string id = state::new_session_id("rdp-");
    auto token = new_token();
    if (!token) return fail(token.error());

    auto& st = *c.state;
    (void)st.rdp_session_errors->with([&](auto& map) { map.erase(id); });
    (void)st.rdp_session_statuses->with([&](auto& map) { map.erase(id); });

    // Shared ownership lets the thread go on reading the flags after a stop has erased the map's
    // record.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto withdrawn = std::make_shared<std::atomic<bool>>(false);
    // Recorded before the thread starts, so a stop can find the session as soon as it runs; a
    // failed start takes the record out again.
    auto registered = st.rdp_sessions->with([&](auto& map) {
        map[id] = std::make_shared<RdpProxySession>(RdpProxySession{local, stop, withdrawn});
    });
    if (!registered) return fail(registered.error());

    auto started = start_rdp_session_thread(
        SessionStart{c.state, c.app, id, *token, config, stop, withdrawn, listener});
    if (!started) {
        (void)st.rdp_sessions->with([&](auto& map) { map.erase(id); });
        return std::unexpected(started.error());
    }
    Out out = Out::object();
    out["sessionId"] = id;
    out["proxyAddress"] = "ws://" + endpoint_text(local);
    out["authToken"] = *token;
    return out;
}

CommandResult get_rdp_proxy_status(CommandContext& c) {
    VORLA_TRY(id, c.args.text("sessionId"));
    // The JSON is built inside the callback, so nothing refers to the map entry afterwards. An id
    // without a status answers null, not an error.
    auto found = c.state->rdp_session_statuses->with([&](auto& map) -> Out {
        auto it = map.find(id);
        return it == map.end() ? Out(nullptr) : to_json(*it->second);
    });
    if (!found) return std::unexpected(found.error());
    return *found;
}

CommandResult get_rdp_proxy_error(CommandContext& c) {
    VORLA_TRY(id, c.args.text("sessionId"));
    auto found = c.state->rdp_session_errors->with([&](auto& map) -> Out {
        auto it = map.find(id);
        return it == map.end() ? Out(nullptr) : Out(it->second);
    });
    if (!found) return std::unexpected(found.error());
    return *found;
}

// The record is found and erased in one map access, so of two concurrent stops just one gets the
// session. An id with no record still succeeds, and its status and error entries are cleared all
// the same.
std::expected<void, std::string> stop_session(state::TerminalState& st, const std::string& id) {
    auto removed = st.rdp_sessions->with([&](auto& map) {
        std::shared_ptr<RdpProxySession> session;
        if (auto it = map.find(id); it != map.end()) {
            session = it->second;
            map.erase(it);
        }
        return session;
    });
    if (!removed) return std::unexpected(removed.error());
    // Both flags go up before the wake-up, so the woken thread finds them set, and before the
    // clearing below, so a late status report is either erased here or refused.
    if (*removed) {
        (*removed)->withdrawn->store(true);
        (*removed)->stop->store(true);
        wake_listener((*removed)->listener_address);
    }
    (void)st.rdp_session_errors->with([&](auto& map) { map.erase(id); });
    (void)st.rdp_session_statuses->with([&](auto& map) { map.erase(id); });
    return {};
}

CommandResult stop_rdp_proxy(CommandContext& c) {
    VORLA_TRY(id, c.args.text("sessionId"));
    if (auto r = stop_session(*c.state, id); !r) return std::unexpected(r.error());
    return Out(nullptr);
}

}  // namespace

void stop_all_rdp_sessions(state::TerminalState& st) {
    // The ids are copied first because stop_session enters the same map and erases from it, which
    // would upset a loop over the live map.
    auto ids = st.rdp_sessions->with([](auto& map) {
        std::vector<std::string> out;
        for (const auto& [id, session] : map) out.push_back(id);
        return out;
    });
    if (ids)
        for (const auto& id : *ids) (void)stop_session(st, id);
    // A session in the middle of its exchange notices the stop only when that step ends (each
    // has its own time limit). Joined, not just counted: a thread's TLS clean-up must be over
    // before the process exits.
    join_rdp_sessions();
}

void register_rdp_commands(lib::CommandTable& table) {
    table.add_immediate("start_rdp_proxy", start_rdp_proxy);
    table.add_immediate("get_rdp_proxy_status", get_rdp_proxy_status);
    table.add_immediate("get_rdp_proxy_error", get_rdp_proxy_error);
    table.add_immediate("stop_rdp_proxy", stop_rdp_proxy);
    table.add_shutdown(stop_all_rdp_sessions);
}

}  // namespace vorla::rdp
