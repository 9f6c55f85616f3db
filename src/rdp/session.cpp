/*
 * Drives a session through blocking steps on a thread of its own, although the WebSocket library
 * underneath is asynchronous: each asynchronous operation is started and then waited for by
 * running a private io_context. Every step returns its value or an error text, and the first error
 * ends the session. The thread's body turns that error, or a caught exception, into a stored
 * record, then removes the session from the shared maps and closes the listener. The stop flag
 * ends the wait for a client and later the tunnel, while the withdrawn flag keeps a stopped
 * session from writing records again. A registry holds the threads so that shut-down can join
 * them.
 */
#include "rdp/session.hpp"

#include <openssl/crypto.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <iostream>
#include <optional>
#include <thread>

#include "platform/net.hpp"
#include "platform/os_error.hpp"
#include "rdp/cert_pins.hpp"
#include "rdp/cleanpath.hpp"
#include "rdp/server_connection.hpp"
#include "rdp/tunnel.hpp"
#include "state/joined_threads.hpp"

namespace vorla::rdp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

namespace {

// Bounds the opening handshake and the first message together, so that a local process
// cannot hold the proxy's one accept slot forever.
constexpr auto kClientExchangeLimit = 10s;
// Applies to each address, not to the host: a name with three addresses that never answer takes
// about 30 s to fail.
constexpr int kConnectLimitMs = 10'000;

// Never destroyed: a thread still running when static destructors run must find it intact.
state::JoinedThreads& session_threads() {
    static auto* threads = new state::JoinedThreads;
    return *threads;
}

// Reads errno as it stands, so it must be called before anything else that could overwrite it,
// such as closing a descriptor.
std::string errno_text() { return platform::os_error_text(errno); }

// The platform call returns its error code; it is copied into errno so that callers can report
// this failure like that of a system call.
bool set_blocking(int fd) {
    int e = platform::set_nonblocking(fd, false);
    if (e != 0) errno = e;
    return e == 0;
}

// A connection attempt with a time limit; the socket is blocking again on success.
std::expected<int, std::string> connect_with_limit(const platform::SocketAddress& address) {
    auto fail = [&](int code) {
        return std::unexpected("failed to connect to " + address.text() + ": " +
                               platform::os_error_text(code));
    };
    auto start = platform::begin_connect(address);
    if (!start) return fail(start.error());
    int fd = start->socket.fd();
    // Zero means the connection was made at once and needs no wait; EINPROGRESS is the one other
    // code that is not a failure.
    if (start->code != 0) {
        if (start->code != EINPROGRESS) return fail(start->code);
        int rc;
        do {
            rc = platform::wait_ready(fd, platform::Readiness::Output, kConnectLimitMs);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) return fail(errno);
        if (rc == 0) return fail(ETIMEDOUT);
        // Readiness for output only says that the attempt is over, whether it succeeded or was
        // refused, so the outcome has to be asked for separately.
        if (int err = platform::connect_outcome(fd); err != 0) return fail(err);
    }
    if (!set_blocking(fd)) return fail(errno);
    return start->socket.release();
}

class Session {
  public:
    explicit Session(SessionStart& s) : s_(s), ws_(net::ip::tcp::socket(io_)) {}

    std::expected<void, std::string> run();

  private:
    void report(std::string_view phase) {
        // The zeros are the byte counts toward the server and toward the client: nothing is
        // relayed before the tunnel, which reports its own counts.
        set_rdp_proxy_status(*s_.state->rdp_session_statuses, s_.session_id, phase, 0, 0,
                             s_.withdrawn.get());
    }
    // Accepts the one client; none when the session was stopped first.
    std::expected<std::optional<int>, std::string> accept_client();
    std::expected<Octets, std::string> read_request_message();
    void send_error_pdu(std::uint16_t http_status);
    std::expected<std::unique_ptr<ServerConnection>, std::string> connect_server();
    std::expected<void, std::string> pin_certificate(const Octets& leaf);

    // Runs the loop until the flag is set; the deadline timer may cancel the socket.
    template <class Done>
    void run_until(Done done) {
        io_.restart();
        while (!done()) {
            // run_one returns 0 once the io_context has run out of work, and would keep doing so
            // without a restart. The condition is tested after each handler, so no more handlers
            // run than needed.
            if (io_.run_one() == 0) io_.restart();
        }
    }

    // A reference: the SessionStart must outlive this object, as the by-value parameter of
    // run_rdp_proxy_session does.
    SessionStart& s_;
    // Declared before the socket and the timer, which are built on it and must be destroyed first.
    net::io_context io_;
    WebSocket ws_;
    net::steady_timer deadline_{io_};
    // Tells a read cancelled by the deadline from one that failed by itself; it is tested before
    // the error code, which would only say that the operation was aborted.
    bool timed_out_ = false;
};

std::expected<std::optional<int>, std::string> Session::accept_client() {
    for (;;) {
        if (s_.stop->load()) return std::nullopt;
        // The 10 ms wait sets how often the stop flag is looked at. When it passes without a
        // client, the non-blocking accept reports "try again" and the loop goes round.
        int rc = platform::wait_ready(s_.listener, platform::Readiness::Input, 10);
        if (rc < 0 && errno != EINTR) return std::unexpected(errno_text());
        int fd = platform::accept_connection(s_.listener);
        if (fd < 0) {
            if (platform::is_try_again(errno)) continue;
            return std::unexpected(errno_text());
        }
        // The stop command wakes the listener with a connection of its own: never a client.
        if (s_.stop->load()) {
            platform::close_descriptor(fd);
            return std::nullopt;
        }
        return fd;
    }
}

std::expected<Octets, std::string> Session::read_request_message() {
    // One timer serves both steps: a handshake that takes 7 s leaves 3 s for the request.
    deadline_.expires_after(kClientExchangeLimit);
    deadline_.async_wait([this](beast::error_code ec) {
        if (ec) return;
        timed_out_ = true;
        beast::error_code ignored;
        // Cancelling makes the pending operation complete with an error, which sets the flag
        // run_until is waiting for; otherwise a silent client would keep the loop running.
        beast::get_lowest_layer(ws_).cancel(ignored);
    });

    std::optional<beast::error_code> handshake;
    ws_.async_accept([&](beast::error_code ec) { handshake = ec; });
    run_until([&] { return handshake.has_value(); });
    if (timed_out_)
        return std::unexpected("rdp proxy timed out waiting for the WebSocket handshake");
    if (*handshake) return std::unexpected(handshake->message());
    report(phase::kWebSocketAccepted);
    report(phase::kWaitingForRequest);

    beast::flat_buffer buffer;
    std::optional<beast::error_code> read;
    // The handler writes to locals by reference, which holds because run_until does not return
    // before the handler has run.
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { read = ec; });
    run_until([&] { return read.has_value(); });
    // A wait cancelled here completes with an error, so its handler leaves the socket alone even
    // if it first runs when the tunnel drives the io_context.
    deadline_.cancel();
    if (timed_out_)
        return std::unexpected("rdp proxy timed out waiting for the RDCleanPath request");
    if (*read == websocket::error::closed || (!*read && !ws_.got_binary()))
        return std::unexpected("rdp proxy expected a binary RDCleanPath request");
    if (*read) return std::unexpected(read->message());
    auto data = buffer.cdata();
    const auto* p = static_cast<const std::uint8_t*>(data.data());
    return Octets(p, p + data.size());
}

// Best effort: a failed encode or write is ignored, because the caller ends the session with its
// own error text anyway.
void Session::send_error_pdu(std::uint16_t http_status) {
    auto pdu = encode(make_error(kGeneralErrorCode, http_status));
    if (!pdu) return;
    beast::error_code ignored;
    ws_.write(net::buffer(*pdu), ignored);
}

std::expected<std::unique_ptr<ServerConnection>, std::string> Session::connect_server() {
    const auto& host = s_.config.host;
    const std::string port = std::to_string(s_.config.port);
    auto list = platform::resolve_tcp(host, s_.config.port);
    if (!list)
        return std::unexpected("failed to resolve " + host + ":" + port + ": " + list.error());
    std::optional<std::string> last_error;
    int fd = -1;
    for (const auto& address : *list) {
        auto c = connect_with_limit(address);
        if (c) {
            fd = *c;
            break;
        }
        last_error = c.error();
    }
    // With several addresses only the last failure is reported; the fallback text covers an empty
    // list, where no attempt was made.
    if (fd < 0)
        return std::unexpected(last_error.value_or("no resolved address for " + host + ":" + port));
    return std::make_unique<ServerConnection>(fd);
}

std::expected<void, std::string> Session::pin_certificate(const Octets& leaf) {
    auto dir = s_.app->app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    // The key includes the port, so host "pc" on 3389 and on 3390 has separate entries, "pc:3389"
    // and "pc:3390".
    return check_certificate_pin(*dir / kCertificatePinFile,
                                 s_.config.host + ":" + std::to_string(s_.config.port), leaf);
}

std::expected<void, std::string> Session::run() {
    const std::string expected_destination = s_.config.host + ":" + std::to_string(s_.config.port);
    report(phase::kWaitingForClient);

    auto accepted = accept_client();
    if (!accepted) return std::unexpected(accepted.error());
    // A stop before any client arrived counts as success, so no error is recorded.
    if (!*accepted) return {};
    int client_fd = **accepted;
    if (!set_blocking(client_fd)) {
        std::string why = errno_text();
        platform::close_descriptor(client_fd);
        return std::unexpected(why);
    }
    platform::set_no_delay(client_fd);
    beast::error_code ec;
    // From here the WebSocket's socket owns the descriptor and closes it; the failure paths up to
    // this point must close it by hand.
    beast::get_lowest_layer(ws_).assign(net::ip::tcp::v4(), client_fd, ec);
    if (ec) {
        platform::close_descriptor(client_fd);
        return std::unexpected(ec.message());
    }

    auto message = read_request_message();
    if (!message) return std::unexpected(message.error());
    auto detected = detect(*message);
    // The request must fit in one WebSocket message, so a partial one is an error and no further
    // message is awaited.
    if (detected.kind == DetectResult::Kind::NotEnough)
        return std::unexpected("rdp proxy received an incomplete RDCleanPath request");
    if (detected.kind == DetectResult::Kind::Failed)
        return std::unexpected("rdp proxy received an invalid RDCleanPath request");
    auto pdu = decode(*message);
    if (!pdu) return std::unexpected(pdu.error());
    auto kind = classify(*pdu);
    if (!kind) return std::unexpected(kind.error());
    report(phase::kRequestReceived);
    if (*kind != PduKind::Request)
        return std::unexpected("rdp proxy received an unexpected RDCleanPath message");

    // Set before the first reply, since error PDUs are binary too. Without automatic fragmentation
    // each write goes out as a single frame.
    ws_.binary(true);
    ws_.auto_fragment(false);
    const std::string& token = *pdu->proxy_auth;
    // The lengths are compared first because CRYPTO_memcmp reads the same count from both sides;
    // its running time does not depend on where the bytes differ.
    if (token.size() != s_.token.size() ||
        CRYPTO_memcmp(token.data(), s_.token.data(), token.size()) != 0) {
        send_error_pdu(401);
        return std::unexpected("rdp proxy token validation failed");
    }
    // An exact text comparison: "PC:3389" does not match "pc:3389". The connection itself is made
    // from the configuration, not from the client's text.
    if (*pdu->destination != expected_destination) {
        send_error_pdu(403);
        return std::unexpected("rdp proxy destination mismatch: expected " + expected_destination +
                               ", got " + *pdu->destination);
    }

    auto server = connect_server();
    if (!server) return std::unexpected(server.error());
    ServerConnection& conn = **server;
    platform::set_no_delay(conn.fd());
    report(phase::kConnected);

    std::string server_addr = *pdu->destination;
    if (auto peer = platform::peer_host(conn.fd())) server_addr = *peer;

    if (auto w = conn.write_all(*pdu->x224_connection_pdu); !w) return w;
    report(phase::kForwardedRequest);
    // Read from the bare descriptor, as the confirm arrives in plain form and decides whether TLS
    // follows.
    auto confirm = read_tpkt_packet(conn.fd());
    if (!confirm) return std::unexpected(confirm.error());
    report(phase::kReceivedConfirm);

    std::vector<Octets> chain;
    if (selects_tls(*confirm)) {
        report(phase::kUpgradingTls);
        if (auto t = connect_rdp_tls(conn); !t) return t;
        auto collected = collect_server_cert_chain(conn);
        if (!collected) return std::unexpected(collected.error());
        chain = std::move(*collected);
        // The server's own certificate comes first in the chain. It is checked before the response
        // is sent, so a mismatch ends the session before the client can use the connection.
        if (auto pinned = pin_certificate(chain.front()); !pinned) return pinned;
        report(phase::kTlsEstablished);
        report(phase::kFetchedChain);
    }

    // Without TLS the chain is still empty here, and no pin was checked.
    auto response = encode(make_response(server_addr, *confirm, std::move(chain)));
    if (!response) return std::unexpected(response.error());
    ws_.write(net::buffer(*response), ec);
    if (ec) return std::unexpected(ec.message());
    report(phase::kSentResponse);

    return run_rdp_tunnel(s_.state, s_.session_id, io_, ws_, std::move(*server), s_.stop,
                          s_.withdrawn);
}

}  // namespace

void run_rdp_proxy_session(SessionStart start) {
    std::expected<void, std::string> result;
    // An exception leaving the thread's function would terminate the whole process, so it becomes
    // an ordinary session error. The Session is destroyed inside this block, before the records
    // are removed.
    try {
        Session session(start);
        result = session.run();
    } catch (const std::exception& e) {
        result = std::unexpected(std::string("RDP proxy session thread failed: ") + e.what());
    }
    auto& st = *start.state;
    if (!result) {
        std::cerr << "RDP proxy session " << start.session_id << " failed: " << result.error()
                  << '\n'
                  << std::flush;
        // A stop has already cleared the session's records: the error is no longer anybody's.
        (void)st.rdp_session_errors->with([&](auto& map) {
            if (!start.withdrawn->load()) map[start.session_id] = result.error();
        });
    }
    (void)st.rdp_sessions->with([&](auto& map) { map.erase(start.session_id); });
    (void)st.rdp_session_statuses->with([&](auto& map) { map.erase(start.session_id); });
    platform::close_descriptor(start.listener);
}

std::expected<void, std::string> start_rdp_session_thread(SessionStart start) {
    // Copied out first, because the move into the lambda leaves nothing to rely on in start when
    // the thread cannot be started.
    int listener = start.listener;
    // Registered before it runs, so a shut-down that begins right now still joins it.
    auto started = session_threads().start(
        [start = std::move(start)]() mutable { run_rdp_proxy_session(std::move(start)); });
    if (!started) {
        platform::close_descriptor(listener);
        return std::unexpected("failed to start the RDP proxy session thread: " + started.error());
    }
    return {};
}

int running_rdp_sessions() { return static_cast<int>(session_threads().running()); }

bool wait_for_rdp_sessions(std::chrono::milliseconds limit) {
    return session_threads().wait_for_none(limit);
}

// A session without a client waits until its stop flag is set, so the flags must be set beforehand
// or this can block without limit.
void join_rdp_sessions() { session_threads().join_all(); }

}  // namespace vorla::rdp
