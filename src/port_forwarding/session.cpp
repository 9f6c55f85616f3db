/*
 * Runs a forward's life after its client has been spawned: one detached thread per forward relays
 * the pty's output as events, answers password prompts and cleans up when the output ends. The
 * record in the session map is shared between that thread and the list and stop calls, and is
 * touched under the map's lock. Whoever takes the record out of the map also ends the client, so a
 * stop and a natural end do not both do it. Secret files and the exit event are left to the thread
 * in either case.
 */
#include "port_forwarding/session.hpp"

#include <array>
#include <system_error>
#include <thread>

#include "keychain/runtime_secrets.hpp"
#include "platform/text_encoding.hpp"
#include "state/thread_count.hpp"
#include "terminal/output.hpp"

namespace vorla::port_forwarding {

namespace {

class PtyInput final : public terminal::TerminalWriter {
  public:
    explicit PtyInput(std::shared_ptr<platform::Pty> pty) : pty_(std::move(pty)) {}
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
        return pty_->write_all(bytes);
    }
    std::expected<void, std::string> flush() override { return {}; }  // writes are unbuffered

  private:
    // Shared with the reading thread, so the pty stays open for as long as either of them holds
    // it.
    std::shared_ptr<platform::Pty> pty_;
};

state::ThreadCount& forward_threads() {
    static auto* count = new state::ThreadCount;  // outlives detached threads at exit
    return *count;
}

// Stops the bridge, then ends the client and reaps it so no zombie is left behind.
void end_forward(PortForwardSession& session) {
    // Null when the forward uses no bridge. The flag is set before the client is killed because a
    // relay ends only when the flag is set and the client's socket has closed; a bridge still
    // waiting for its client ends on the flag alone.
    if (session.bridge_stop_flag) {
        session.bridge_stop_flag->store(true);
        session.bridge_stop_flag.reset();
    }
    (void)session.client.kill();
    (void)session.client.wait();
}

template <class T>
json::Out or_null(const std::optional<T>& value) {
    return value ? json::Out(*value) : json::Out(nullptr);
}

}  // namespace

// Absent optionals become null instead of being left out, so a row has the same keys for every
// kind of forward.
json::Out port_forward_info(const std::string& session_id, const PortForwardSession& s) {
    json::Out row = json::Out::object();
    row["sessionId"] = session_id;
    row["name"] = or_null(s.name);
    row["connectionHost"] = s.connection_host;
    row["connectionPort"] = s.connection_port;
    row["connectionUsername"] = s.connection_username;
    row["kind"] = s.kind;
    row["bindHost"] = s.bind_host;
    row["bindPort"] = s.bind_port;
    row["targetHost"] = or_null(s.target_host);
    row["targetPort"] = or_null(s.target_port);
    row["startedAt"] = s.started_at;
    return row;
}

std::expected<json::Out, std::string> list_port_forwards(const state::TerminalState& state) {
    return state.port_forward_sessions->with([](auto& map) {
        json::Out rows = json::Out::array();
        // Rows are built under the lock, so no session can be removed while it is read; a listing
        // therefore waits while a stop is reaping its client.
        for (const auto& [id, session] : map) rows.push_back(port_forward_info(id, *session));
        return rows;
    });
}

std::expected<void, std::string> stop_port_forward(const state::TerminalState& state,
                                                   const std::string& session_id) {
    return state.port_forward_sessions->with([&](auto& map) {
        auto it = map.find(session_id);
        if (it == map.end()) return;
        // Taken out of the map first, so the record outlives its entry until the client has been
        // reaped.
        std::shared_ptr<PortForwardSession> removed = std::move(it->second);
        map.erase(it);
        end_forward(*removed);
    });
}

// Waits for the threads only after the lock is released: each needs it to look up its record
// before it can finish, so waiting inside would use up the whole grace. When the grace runs out,
// shut-down goes on regardless.
void stop_all_port_forwards(const state::TerminalState& state, std::chrono::milliseconds grace) {
    (void)state.port_forward_sessions->with([](auto& map) {
        for (auto& [id, session] : map) end_forward(*session);
        map.clear();
    });
    (void)wait_for_forward_threads(grace);
}

bool emit_port_forward_output(const state::App& app, const std::string& session_id,
                              platform::TextDecoder& decoder, terminal::LoginMarker& ready,
                              std::span<const std::uint8_t> chunk) {
    std::vector<terminal::LoginMarker::Piece> pieces;
    if (chunk.empty()) {
        // Text held back by the marker was decoded before the cut character, so it goes first.
        std::string rest = ready.finish() + decoder.finish();
        if (!rest.empty()) pieces.push_back({std::move(rest), false});
    } else {
        pieces = ready.feed(decoder.decode(chunk));
    }
    bool came = false;
    for (auto& piece : pieces) {
        // Stays true once set, as a chunk may give further pieces after the ready line.
        came = came || piece.login;
        json::Out payload = json::Out::object();
        payload["sessionId"] = session_id;
        payload["data"] = std::move(piece.text);
        if (piece.login) payload["loginMarker"] = true;
        try {
            app.emit(kOutputEvent, payload);
        } catch (...) {
            // a failure to deliver an event is not the forward's
        }
    }
    return came;
}

std::shared_ptr<terminal::SessionWriter> pty_writer(std::shared_ptr<platform::Pty> pty) {
    return terminal::make_session_writer(std::make_unique<PtyInput>(std::move(pty)));
}

// Cleanup follows a fixed order: the last output, the proxy's reason, the record, the files and
// then the exit event.
void port_forward_thread(ForwardThread t) {
    std::array<std::uint8_t, 8192> buffer;
    platform::TextDecoder decoder(platform::TextEncoding::utf8());
    auto asking = terminal::pty_asking_program(t.output, t.client);
    for (;;) {
        // An error ends the loop just like an end of output; on Linux, reading a pty whose other
        // side has closed fails instead of returning 0.
        auto n = t.output->read(buffer);
        if (!n || *n == 0) break;
        std::span<const std::uint8_t> chunk(buffer.data(), *n);
        // Logged in: nothing later is a login prompt.
        if (emit_port_forward_output(*t.app, t.session_id, decoder, *t.ready, chunk))
            t.password_answers.reset();
        // Null when there was no password to give, or once login was seen. Prompts are matched on
        // the raw bytes, after the same chunk has gone out as output.
        if (t.password_answers)
            terminal::answer_prompt(*t.writer, *t.password_answers, chunk, asking);
    }
    emit_port_forward_output(*t.app, t.session_id, decoder, *t.ready, {});  // held or cut
    // The bridge stores its reason before it closes the client's connection, so a client that
    // ended because of that closing finds the reason already set here. A null pointer means there
    // is no bridge.
    if (auto why = t.bridge_failure ? t.bridge_failure->get() : std::nullopt) {
        json::Out payload = json::Out::object();
        payload["sessionId"] = t.session_id;
        payload["data"] = "\r\nproxy: " + *why + "\r\n";
        try {
            t.app->emit(kOutputEvent, payload);
        } catch (...) {
            // as for output
        }
    }
    (void)t.sessions->with([&](auto& map) {
        auto it = map.find(t.session_id);
        // A stop or shut-down has already removed the record and reaped the client. This leaves
        // only the lambda; the files are still deleted and the exit event still sent.
        if (it == map.end()) return;
        std::shared_ptr<PortForwardSession> removed = std::move(it->second);
        map.erase(it);
        // The client's output has ended, so it has exited or is about to: reap it.
        end_forward(*removed);
    });
    // Not done earlier, because the client may read its key file at any time until it has logged
    // in.
    for (const auto& file : t.secret_files) keychain::remove_runtime_secret_file(file);
    json::Out payload = json::Out::object();
    payload["sessionId"] = t.session_id;
    try {
        // Sent after the record's removal, so a page that lists the forwards on this event no
        // longer finds this one.
        t.app->emit(kExitEvent, payload);
    } catch (...) {
        // ignored, as for output
    }
}

std::expected<void, std::string> start_port_forward_thread(ForwardThread t) {
    // Counted before it runs, so a shut-down that begins right now still waits for it.
    try {
        // The hold lives in the closure, so the count falls when the thread's work is over, or at
        // once when the thread cannot be created. `t` has been moved in by then, so a failed start
        // gives up its contents too.
        std::thread([t = std::move(t), counted = forward_threads().hold()]() mutable {
            port_forward_thread(std::move(t));
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("failed to start the port forward thread: ") + e.what());
    }
    return {};
}

bool wait_for_forward_threads(std::chrono::milliseconds timeout) {
    return forward_threads().wait_for_none(timeout);
}

}  // namespace vorla::port_forwarding
