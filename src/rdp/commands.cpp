#include "rdp/commands.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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

std::string errno_text() { return platform::os_error_text(errno); }

// 16 bytes from the system's secure source as 32 lower-case hex digits.
std::expected<std::string, std::string> new_token() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text());
        }
        got += static_cast<std::size_t>(n);
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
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
    int fd = ::socket(address.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (::connect(fd, address.data(), address.size()) != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        (void)::poll(&p, 1, 200);
    }
    ::close(fd);
}

CommandResult start_rdp_proxy(CommandContext& c) {
    VORLA_TRY(config, c.args.record("connection", connection_spec()));

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return std::unexpected(errno_text());
    auto fail = [&](std::string text) -> CommandResult {
        ::close(listener);
        return std::unexpected(std::move(text));
    };
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, SOMAXCONN) != 0)
        return fail(errno_text());
    int flags = fcntl(listener, F_GETFL);
    if (flags < 0 || fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno_text());
    boost::asio::ip::tcp::endpoint local;
    socklen_t len = static_cast<socklen_t>(local.capacity());
    if (::getsockname(listener, local.data(), &len) != 0) return fail(errno_text());
    local.resize(len);

    std::string id = state::new_session_id("rdp-");
    auto token = new_token();
    if (!token) return fail(token.error());

    auto& st = *c.state;
    (void)st.rdp_session_errors->with([&](auto& map) { map.erase(id); });
    (void)st.rdp_session_statuses->with([&](auto& map) { map.erase(id); });

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto withdrawn = std::make_shared<std::atomic<bool>>(false);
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
