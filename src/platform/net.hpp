// Sockets for the network code: thin layers over the system's calls. Calls that can be
// tried again leave errno as the system set it, so each caller keeps its own retry rule.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp_socket.hpp"

namespace vorla::platform {

enum class Readiness { Input, Output };

// poll(2) on one descriptor for up to `timeout_ms` (-1: no limit): > 0 ready (or failed: the
// next call on it says so), 0 timed out, < 0 failed with errno set.
int wait_ready(int fd, Readiness what, int timeout_ms);
// One descriptor of a wait on several: what is asked, and after the wait what came.
struct WaitEntry {
    int fd = -1;
    bool input = false;
    bool output = false;
    bool readable = false;  // input, or the end of the stream
    bool writable = false;
    bool failed = false;  // hung up, failed or not open
    bool any() const { return readable || writable || failed; }
};
// poll(2) over `entries` for up to `timeout_ms` (-1: no limit): how many are ready, 0 timed
// out, < 0 failed with errno set.
int wait_any(std::span<WaitEntry> entries, int timeout_ms);

// A counter descriptor (eventfd) that wakes a thread waiting on it; -1 with errno set.
int make_wake_descriptor();
// Makes it readable until drained; both ignore failures.
void signal_wake(int fd);
void drain_wake(int fd);

// Whether the peer has closed its side or the connection failed, without waiting.
bool peer_hung_up(int fd);
// Whether a call that failed with `code` may simply be tried again (interrupted, or a
// non-blocking socket with nothing to do yet).
bool is_try_again(int code);

// One recv(2) with the caller's flags (the SSH library passes its own): bytes, 0 at the end
// of the stream, -1 with errno set.
long receive_with_flags(int fd, void* buffer, std::size_t size, int flags);
// One receive that never waits; `peek` leaves the bytes queued.
long receive_now(int fd, void* buffer, std::size_t size, bool peek = false);
// One receive that waits as a blocking socket does (up to its receive time limit).
long receive_blocking(int fd, void* buffer, std::size_t size);
// One send that never waits, never raising SIGPIPE.
long send_now(int fd, const void* data, std::size_t size);
// One send that waits as a blocking socket does, never raising SIGPIPE.
long send_blocking(int fd, const void* data, std::size_t size);

// 0, or the system's error code.
int set_nonblocking(int fd, bool on);
void set_no_delay(int fd);
// Limits of a blocking socket's receives and sends (0: none): 0, or the error code.
int set_receive_limit(int fd, std::chrono::microseconds limit);
int set_send_limit(int fd, std::chrono::microseconds limit);
void shutdown_writing(int fd);
void shutdown_both(int fd);
void close_descriptor(int fd);

// A listening socket on 127.0.0.1 at a port the system picks.
struct LoopbackListener {
    TcpSocket socket;
    std::uint16_t port = 0;
};
std::expected<LoopbackListener, std::string> listen_on_loopback(bool nonblocking);
// A port of 127.0.0.1 the system picked a moment ago; the socket that held it is closed.
std::expected<std::uint16_t, std::string> pick_loopback_port();
// The next connection of a listener as a close-on-exec blocking socket, or -1 with errno set.
int accept_connection(int listener);

// One address of a name, as the resolver gave it.
struct SocketAddress {
    int family = 0;
    int type = 0;
    int protocol = 0;
    std::vector<std::byte> bytes;  // a sockaddr
    // "10.0.0.1:3389" or "[::1]:3389".
    std::string text() const;
};
// Every TCP address of `host`:`port` (IPv4 and IPv6), or the resolver's own text.
std::expected<std::vector<SocketAddress>, std::string> resolve_tcp(const std::string& host,
                                                                   std::uint16_t port);
// A new close-on-exec socket for `address`, non-blocking, with its connect begun; `code` is
// 0 when it connected at once, else the connect's error (EINPROGRESS while under way). The
// error code when the socket cannot be made.
struct ConnectStart {
    TcpSocket socket;
    int code = 0;
};
std::expected<ConnectStart, int> begin_connect(const SocketAddress& address);
// The outcome of a connect begun without blocking: 0 connected, else the error code.
int connect_outcome(int fd);
// Connects to the loopback listener at `port` without waiting more than `limit_ms` and closes
// again at once (a wake-up; the outcome does not matter).
void poke_loopback_port(std::uint16_t port, bool ipv6, int limit_ms);
// The numeric host of a connected socket's peer ("10.0.0.1", "::1").
std::optional<std::string> peer_host(int fd);

// The bytes of an IPv4 or IPv6 literal ("10.0.0.1", "::1"); none for any other text.
std::optional<std::array<std::uint8_t, 4>> ipv4_literal(const std::string& text);
std::optional<std::array<std::uint8_t, 16>> ipv6_literal(const std::string& text);

// Bytes from the system's secure random source, or its error text.
std::expected<void, std::string> secure_random(std::span<std::uint8_t> out);

}  // namespace vorla::platform
