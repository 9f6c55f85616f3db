#include "rdp/tunnel.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <optional>
#include <thread>

#include "rdp/bitmap_updates.hpp"

namespace vorla::rdp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kServerReadBuffer = 65536;
constexpr int kWebSocketSendsPerRound = 8;
constexpr int kWebSocketEventsPerRound = 12;
constexpr int kServerWritesPerRound = 4;
constexpr int kServerReadsPerRound = 8;

// A stop withdraws the session's records: the relay, still finishing, writes none again.
void report(const std::shared_ptr<state::TerminalState>& state, const std::string& id,
            const StopFlag& withdrawn, std::string_view phase, const TunnelCounters& c) {
    set_rdp_proxy_status(*state->rdp_session_statuses, id, phase, c.client_to_server.load(),
                         c.server_to_client.load(), withdrawn.get());
}

std::string server_write_stalled() {
    return "rdp server did not accept data within " + std::to_string(kServerWriteLimitSeconds) +
           " s";
}

// The WebSocket side of the tunnel: one read always outstanding, writes one at a time, all
// completed by the session thread when it runs `io`.
class ClientSide {
  public:
    ClientSide(const std::shared_ptr<state::TerminalState>& state, const std::string& id,
               const StopFlag& withdrawn, WebSocket& ws, Channel<Octets>::Sender& to_server,
               TunnelCounters& counters)
        : state_(state),
          id_(id),
          withdrawn_(withdrawn),
          ws_(ws),
          to_server_(to_server),
          counters_(counters) {}

    bool ended() const { return ended_; }
    const std::optional<std::string>& error() const { return error_; }
    bool idle_writer() const { return !writing_ && pending_.empty(); }
    // Messages toward the client wait here only up to the bound.
    bool has_room() const { return pending_bytes_ < kTunnelQueueLimit; }
    int events() const { return events_; }

    void queue(Octets message) {
        pending_bytes_ += message.size();
        pending_.push_back(std::move(message));
        if (!writing_) start_write();
    }
    // While the queue toward the server is full the client is not read, so its own sends
    // wait instead of the proxy's memory filling.
    void start_read_if_idle() {
        if (!reading_ && !ended_ && to_server_.has_room()) start_read();
    }
    void finish() { ended_ = true; }

  private:
    void end(std::optional<std::string> error) {
        if (ended_) return;
        ended_ = true;
        error_ = std::move(error);
    }

    void start_read() {
        reading_ = true;
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            reading_ = false;
            ++events_;
            if (ended_) return;
            if (ec == websocket::error::closed || ec == net::error::eof) return end(std::nullopt);
            if (ec) return end(ec.message());
            if (ws_.got_binary()) {
                auto data = buffer_.cdata();
                const auto* p = static_cast<const std::uint8_t*>(data.data());
                Octets message(p, p + data.size());
                std::size_t size = message.size();
                if (!to_server_.send(std::move(message))) return end(std::nullopt);
                counters_.client_to_server.fetch_add(size);
                report(state_, id_, withdrawn_, phase::kClientToServer, counters_);
            }
            // Text messages are ignored; pings are answered by the library with the same
            // payload while it reads.
            buffer_.consume(buffer_.size());
            start_read_if_idle();
        });
    }

    void start_write() {
        writing_ = true;
        ws_.async_write(net::buffer(pending_.front()), [this](beast::error_code ec, std::size_t) {
            writing_ = false;
            ++events_;
            if (ended_) return;
            if (ec) return end(ec.message());
            pending_bytes_ -= pending_.front().size();
            pending_.pop_front();
            report(state_, id_, withdrawn_, phase::kServerToClient, counters_);
            if (!pending_.empty()) start_write();
        });
    }

    const std::shared_ptr<state::TerminalState>& state_;
    const std::string& id_;
    const StopFlag& withdrawn_;
    WebSocket& ws_;
    Channel<Octets>::Sender& to_server_;
    TunnelCounters& counters_;
    beast::flat_buffer buffer_;
    std::deque<Octets> pending_;
    std::size_t pending_bytes_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    bool ended_ = false;
    int events_ = 0;
    std::optional<std::string> error_;
};

// Runs `io` until `done` or the time limit; true when done.
template <class Done>
bool run_until(net::io_context& io, std::chrono::steady_clock::duration limit, Done done) {
    auto until = std::chrono::steady_clock::now() + limit;
    io.restart();
    while (!done()) {
        auto left = until - std::chrono::steady_clock::now();
        if (left <= 0s) return false;
        io.run_one_for(left);
        if (io.stopped()) io.restart();
    }
    return true;
}

}  // namespace

std::expected<void, std::string> run_rdp_server_transport(
    const std::shared_ptr<state::TerminalState>& state, const std::string& session_id,
    ServerConnection& server, Channel<Octets>::Receiver& from_client,
    Channel<Octets>::Sender& to_client, const StopFlag& stop, const StopFlag& withdrawn,
    TunnelCounters& counters) {
    std::vector<std::uint8_t> buffer(kServerReadBuffer);
    // Under TLS the proxy sees the server's PDUs and hands padded bitmaps on cropped; a plain
    // connection may carry encrypted ones, which are relayed as they are.
    ServerUpdateRewriter rewriter;
    const bool rewrite = server.is_tls();
    // The client message being written and how much of it the server has taken. A server
    // that takes nothing leaves it here, each attempt waiting at most the write limit, so
    // reads and the stop flag still get their turn.
    std::optional<Octets> writing;
    std::size_t written = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (!stop->load()) {
        bool worked = false;
        for (int i = 0; i < kServerWritesPerRound; ++i) {
            if (!writing) {
                Octets message;
                Received r = from_client.try_receive(message);
                if (r == Received::Empty) break;
                if (r == Received::Closed) return {};
                writing = std::move(message);
                written = 0;
                last_progress = std::chrono::steady_clock::now();
            }
            auto w = server.write_some(std::span<const std::uint8_t>(*writing).subspan(written));
            using W = ServerConnection::Write::Kind;
            if (w.kind == W::Failed) return std::unexpected(w.error);
            if (w.kind == W::Nothing) {
                if (std::chrono::steady_clock::now() - last_progress >=
                    std::chrono::seconds(kServerWriteLimitSeconds))
                    return std::unexpected(server_write_stalled());
                break;
            }
            worked = true;
            written += w.count;
            last_progress = std::chrono::steady_clock::now();
            if (written < writing->size()) continue;
            writing.reset();
            report(state, session_id, withdrawn, phase::kClientToServer, counters);
        }
        // While the client's queue is full the server is not read: it waits on its own send.
        for (int i = 0; i < kServerReadsPerRound && to_client.has_room(); ++i) {
            auto r = server.read_some(buffer);
            using K = ServerConnection::Read::Kind;
            if (r.kind == K::Nothing) break;
            if (r.kind == K::Failed) return std::unexpected(r.error);
            if (r.kind == K::Closed) return {};
            worked = true;
            std::span<const std::uint8_t> got(buffer.data(), r.count);
            Octets out = rewrite ? rewriter.feed(got) : Octets(got.begin(), got.end());
            if (!out.empty() && !to_client.send(std::move(out))) return {};
            counters.server_to_client.fetch_add(r.count);
            report(state, session_id, withdrawn, phase::kServerToClient, counters);
        }
        if (!worked) std::this_thread::sleep_for(1ms);
    }
    return {};
}

std::expected<void, std::string> run_rdp_tunnel(const std::shared_ptr<state::TerminalState>& state,
                                                const std::string& session_id, net::io_context& io,
                                                WebSocket& ws,
                                                std::unique_ptr<ServerConnection> server,
                                                const StopFlag& stop, const StopFlag& withdrawn) {
    // The WebSocket is read asynchronously, so only the server socket needs the 2 ms limits.
    if (auto t = server->set_read_timeout(2ms); !t) return t;
    if (auto t = server->set_write_timeout(2ms); !t) return t;

    auto [to_server, from_client] = Channel<Octets>::make(kTunnelQueueLimit);
    auto [to_client, from_server] = Channel<Octets>::make(kTunnelQueueLimit);
    TunnelCounters counters;

    std::optional<std::string> transport_error;
    bool transport_panicked = false;
    std::thread transport;
    try {
        transport = std::thread([&, conn = std::move(server), rx = std::move(from_client),
                                 tx = std::move(to_client)]() mutable {
            try {
                auto r = run_rdp_server_transport(state, session_id, *conn, rx, tx, stop, withdrawn,
                                                  counters);
                if (!r) transport_error = r.error();
            } catch (...) {
                transport_panicked = true;
            }
            rx.drop();
            tx.drop();
            conn.reset();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("failed to start the RDP server transport thread: ") +
                               e.what());
    }

    ClientSide client(state, session_id, withdrawn, ws, to_server, counters);
    io.restart();
    bool server_done = false;
    while (!stop->load() && !client.ended()) {
        int before = client.events();
        bool received = false;
        for (int i = 0; i < kWebSocketSendsPerRound && !server_done && client.has_room(); ++i) {
            Octets message;
            Received r = from_server.try_receive(message);
            if (r == Received::Empty) break;
            if (r == Received::Closed) {
                server_done = true;
                break;
            }
            received = true;
            client.queue(std::move(message));
        }
        // The server has ended: leave once everything it sent has reached the client.
        if (server_done && client.idle_writer()) break;
        client.start_read_if_idle();
        for (int i = 0; i < kWebSocketEventsPerRound; ++i) {
            if (io.poll_one() == 0) break;
        }
        if (!received && client.events() == before) io.run_one_for(1ms);
        if (io.stopped()) io.restart();
    }
    std::optional<std::string> loop_error = client.error();
    client.finish();

    from_server.drop();
    to_server.drop();
    stop->store(true);
    transport.join();
    if (transport_panicked) transport_error = "RDP server transport thread panicked";

    // A close frame without status; the client's answer is awaited only briefly.
    bool closed = false;
    ws.async_close(websocket::close_code::none, [&](beast::error_code) { closed = true; });
    run_until(io, 1s, [&] { return closed; });
    beast::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
    io.restart();
    io.poll();

    if (loop_error) return std::unexpected(*loop_error);
    if (transport_error) return std::unexpected(*transport_error);
    return {};
}

}  // namespace vorla::rdp
