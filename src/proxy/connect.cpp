/*
 * Opens TCP connections, either straight to a host or through an HTTP CONNECT or SOCKS5 proxy,
 * under one deadline and an optional cancel flag. Both public functions build a single Deadline
 * and pass it down, so the connection attempts and all handshake reads and writes draw on the same
 * time budget. Control runs through connect_tcp_until, which tries addresses in turn with
 * connect_until, and then, for a proxy, into http_connect or socks5_connect. These must consume
 * exactly the proxy's own bytes, because the caller goes on reading from the same socket.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/net.hpp"
#include "platform/os_error.hpp"
#include "proxy/protocol.hpp"
#include "proxy/proxy.hpp"

namespace vorla::proxy {

namespace {

using Clock = std::chrono::steady_clock;
// The longest single sleep inside Deadline::wait, and so roughly how long a cancel flag can go
// unnoticed while a wait is running.
constexpr int kWaitSliceMs = 100;

// Every wait of one connection set-up: its end, and the flag that cancels it.
struct Deadline {
    // A fixed point on the steady clock: later waits share what is left instead of starting
    // afresh, and a change of the system time has no effect on it.
    Clock::time_point end;
    // Not owned. Null means that the wait cannot be cancelled; otherwise the flag must outlive
    // every wait that uses this deadline.
    const std::atomic<bool>* cancel = nullptr;
    std::string timeout_text;

    // Waits until `fd` is ready for `what` (or has failed: the next call reports it).
    std::expected<void, std::string> wait(int fd, platform::Readiness what) const {
        for (;;) {
            // The flag is tested before the clock, so cancellation wins when both apply, and it is
            // noticed even if the descriptor is already ready.
            if (cancel && cancel->load()) return std::unexpected(std::string(kProxyCancelled));
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            // The cast to milliseconds truncates, so less than one full millisecond left already
            // counts as out of time.
            if (left <= 0) return std::unexpected(timeout_text);
            // With 250 ms left and no readiness, the passes sleep for about 100, 100 and 50 ms,
            // and the flag is looked at again before each one.
            int n = platform::wait_ready(fd, what,
                                         static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
            if (n > 0) return {};
            // An elapsed slice (zero) and an interrupted wait both go round again; other errors
            // end the wait with the system's text.
            if (n < 0 && errno != EINTR) return std::unexpected(platform::os_error_text(errno));
        }
    }
};

Deadline deadline_for(std::string timeout_text, const std::atomic<bool>* cancel) {
    return Deadline{Clock::now() + std::chrono::seconds(kProxyHandshakeLimitSeconds), cancel,
                    std::move(timeout_text)};
}

std::string proxy_silent_text(const state::SshProxyConfig& proxy) {
    return "the proxy " + proxy.host + ":" + std::to_string(proxy.port) +
           " did not answer within " + std::to_string(kProxyHandshakeLimitSeconds) + " s";
}

// Reads exactly `n` bytes; an early end of stream is "failed to fill whole buffer".
std::expected<std::string, std::string> read_exact(int fd, std::size_t n, const Deadline& d) {
    std::string out(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        // Waiting before each receive keeps a peer that trickles single bytes under the overall
        // limit, since the deadline does not move when data arrives.
        if (auto w = d.wait(fd, platform::Readiness::Input); !w) return std::unexpected(w.error());
        long got = platform::receive_now(fd, out.data() + done, n - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            // The bytes read so far are dropped here, so callers get either all `n` bytes or an
            // error.
            return std::unexpected(std::string("failed to fill whole buffer"));
        } else if (!platform::is_try_again(errno)) {
            return std::unexpected(platform::os_error_text(errno));
        }
    }
    return out;
}

// Sends everything or fails. A partial send only advances `done`, and a try-again error leads back
// to the wait under the same deadline. Empty input succeeds without a wait.
std::expected<void, std::string> send_all(int fd, std::string_view bytes, const Deadline& d) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (auto w = d.wait(fd, platform::Readiness::Output); !w) return w;
        long n = platform::send_now(fd, bytes.data() + done, bytes.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (!platform::is_try_again(errno)) {
            return std::unexpected(platform::os_error_text(errno));
        }
    }
    return {};
}

// Gathers the answer head without consuming what follows it: the proxy may send the
// target's first bytes (an SSH banner) in the same segment, and they belong to the caller.
std::expected<std::string, std::string> read_http_answer(int fd, const Deadline& d) {
    std::string gathered;
    char buf[kHttpReadChunk];
    // The size is tested before a chunk is added, so the result can pass the limit by less than
    // one chunk: 16383 gathered bytes may still grow by 1024.
    while (gathered.size() < kHttpAnswerLimit) {
        if (auto w = d.wait(fd, platform::Readiness::Input); !w) return std::unexpected(w.error());
        // The last argument makes this a peek: the bytes stay in the socket until read_exact below
        // takes the part that belongs to the head.
        long n = platform::receive_now(fd, buf, sizeof buf, true);
        if (n < 0) {
            if (platform::is_try_again(errno)) continue;
            return std::unexpected(platform::os_error_text(errno));
        }
        // When the stream ends early, whatever was gathered is still returned, and
        // check_http_answer decides on it.
        if (n == 0) break;
        // The search covers old and new bytes together because the blank line may be split between
        // two chunks.
        std::string combined = gathered + std::string(buf, static_cast<std::size_t>(n));
        std::size_t take = static_cast<std::size_t>(n);
        auto head = http_head_length(combined);
        // Only the head's share of this chunk is consumed. If 10 bytes were gathered and the head
        // is 19 long, `take` is 9 and the rest stays for the caller. It cannot underflow: had the
        // gathered bytes held a full head, the loop would have ended.
        if (head) take = *head - gathered.size();
        auto consumed = read_exact(fd, take, d);
        if (!consumed) return std::unexpected(consumed.error());
        gathered += *consumed;
        if (head) break;
    }
    return gathered;
}

// Sends the request, gathers the answer head and lets its status line decide. Bytes after the
// blank line remain unread in the socket.
std::expected<void, std::string> http_connect(int fd, const state::SshProxyConfig& proxy,
                                              std::string_view host, std::uint16_t port,
                                              const Deadline& d) {
    if (auto w = send_all(fd, build_http_connect_request(proxy, host, port), d); !w) return w;
    auto answer = read_http_answer(fd, d);
    if (!answer) return std::unexpected(answer.error());
    return check_http_answer(*answer);
}

// Runs the SOCKS5 exchange in its fixed order: greeting, method choice, optional login, connect
// request, reply. Each reply is read by its exact length, because one byte too many would be taken
// from the target's data.
std::expected<void, std::string> socks5_connect(int fd, const state::SshProxyConfig& proxy,
                                                std::string_view host, std::uint16_t port,
                                                const Deadline& d) {
    if (auto w = send_all(fd, socks5_greeting(proxy), d); !w) return w;
    auto choice = read_exact(fd, 2, d);
    if (!choice) return std::unexpected(choice.error());
    auto method = socks5_method_choice(*choice);
    if (!method) return std::unexpected(method.error());
    // The login round happens only if the proxy picked it; otherwise the connect request follows
    // the method choice directly.
    if (*method == Socks5Method::UsernamePassword) {
        auto request = socks5_auth_request(proxy);
        if (!request) return std::unexpected(request.error());
        if (auto w = send_all(fd, *request, d); !w) return w;
        auto reply = read_exact(fd, 2, d);
        if (!reply) return std::unexpected(reply.error());
        if (auto ok = socks5_auth_reply(*reply); !ok) return ok;
    }
    auto request = socks5_connect_request(host, port);
    if (!request) return std::unexpected(request.error());
    if (auto w = send_all(fd, *request, d); !w) return w;
    auto head = read_exact(fd, 4, d);
    if (!head) return std::unexpected(head.error());
    auto bound = socks5_connect_reply(*head);
    if (!bound) return std::unexpected(bound.error());
    std::size_t rest = bound->fixed;
    if (bound->length_prefixed) {
        auto len = read_exact(fd, 1, d);
        if (!len) return std::unexpected(len.error());
        // The domain form is a length byte, the name and a two-byte port, so a length of 9 leaves
        // 11 bytes to read.
        rest = static_cast<unsigned char>((*len)[0]) + 2u;
    }
    // The bound address is not used, but it has to be drained, or the caller would see it as the
    // first bytes from the target.
    auto discarded = read_exact(fd, rest, d);
    if (!discarded) return std::unexpected(discarded.error());
    return {};
}

// A connect that gives up at the deadline; the socket is blocking again afterwards.
int connect_until(const platform::ConnectStart& start, const Deadline& d, std::string& failure) {
    int fd = start.socket.fd();
    int err = start.code;
    // An interrupted connect carries on in the background like one in progress, so both are waited
    // for instead of being started again.
    if (err == EINPROGRESS || err == EINTR) {
        if (auto w = d.wait(fd, platform::Readiness::Output); !w) {
            failure = w.error();
            // The code only has to be non-zero here; the caller looks at `failure` first, which
            // tells an expired or broken wait from a refused address.
            return ETIMEDOUT;
        }
        // Writability only says that the attempt has finished; its success or error must be asked
        // for separately.
        err = platform::connect_outcome(fd);
    }
    // A socket that cannot be made blocking again counts as a failed attempt, since callers are
    // promised a blocking one.
    if (err == 0) err = platform::set_nonblocking(fd, false);
    return err;
}

std::expected<platform::TcpSocket, std::string> connect_tcp_until(std::string_view host,
                                                                  std::uint16_t port,
                                                                  const Deadline& d) {
    // "[::1]" becomes "::1" for the resolver; the brackets only set an IPv6 address apart from a
    // port.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    auto found = platform::resolve_tcp(std::string(host), port);
    if (!found) return std::unexpected(found.error());
    // This text survives only if the resolver returns an empty list; otherwise each failed attempt
    // replaces it.
    std::string last = "could not resolve to any addresses";
    for (const auto& a : *found) {
        auto start = platform::begin_connect(a);
        if (!start) {
            last = platform::os_error_text(start.error());
            continue;
        }
        std::string failure;
        int err = connect_until(*start, d, failure);
        if (err == 0) return std::move(start->socket);
        // Out of time (or cancelled): the other addresses would get none either.
        if (!failure.empty()) return std::unexpected(failure);
        last = platform::os_error_text(err);
    }
    return std::unexpected(last);
}

}  // namespace

std::expected<platform::TcpSocket, std::string> connect_tcp(std::string_view host,
                                                            std::uint16_t port,
                                                            const std::atomic<bool>* cancel) {
    // The message is built before connecting and keeps the host as given, brackets included.
    return connect_tcp_until(
        host, port,
        deadline_for("connecting to " + std::string(host) + ":" + std::to_string(port) +
                         " timed out after " + std::to_string(kProxyHandshakeLimitSeconds) + " s",
                     cancel));
}

std::expected<platform::TcpSocket, std::string> connect_through_proxy(
    const state::SshProxyConfig& proxy, std::string_view target_host, std::uint16_t target_port,
    const std::atomic<bool>* cancel) {
    bool http = proxy.kind == "http";
    if (!http && proxy.kind != "socket") {
        return std::unexpected("unsupported proxy type: " + proxy.kind);
    }
    // Checked before any connection is made, as the host is copied verbatim into the request head.
    // SOCKS5 sends it as counted bytes, so it needs no such check.
    if (http) {
        if (auto ok = check_http_target_host(target_host); !ok) {
            return std::unexpected(ok.error());
        }
    }
    // One limit for the connect and the whole handshake: a proxy that accepts and then says
    // nothing must not hold its caller for good.
    Deadline d = deadline_for(proxy_silent_text(proxy), cancel);
    // The same deadline serves the next step too: if connecting takes 15 of the 20 seconds, the
    // handshake has 5 left.
    auto stream = connect_tcp_until(proxy.host, proxy.port, d);
    if (!stream) return std::unexpected(stream.error());
    auto ok = http ? http_connect(stream->fd(), proxy, target_host, target_port, d)
                   : socks5_connect(stream->fd(), proxy, target_host, target_port, d);
    if (!ok) return std::unexpected(ok.error());  // the stream closes on the way out
    return std::move(*stream);
}

}  // namespace vorla::proxy
