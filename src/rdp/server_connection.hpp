// The connection to the RDP server: a TCP socket, upgraded to TLS when the server chose it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "rdp/cleanpath.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace vorla::rdp {

class ServerConnection {
  public:
    explicit ServerConnection(int fd) : fd_(fd) {}
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;
    // Closes the socket; a TLS object is freed without sending a close alert.
    ~ServerConnection();

    int fd() const { return fd_; }
    bool is_tls() const { return ssl_ != nullptr; }
    SSL* ssl() const { return ssl_; }
    void adopt_tls(SSL_CTX* ctx, SSL* ssl) {
        ctx_ = ctx;
        ssl_ = ssl;
    }

    std::expected<void, std::string> set_read_timeout(std::chrono::microseconds limit);
    std::expected<void, std::string> set_write_timeout(std::chrono::microseconds limit);
    // Blocks until all is written; only for the exchange, before the tunnel sets a write limit.
    std::expected<void, std::string> write_all(std::span<const std::uint8_t> data);

    struct Write {
        enum class Kind { Wrote, Nothing, Failed } kind;
        std::size_t count = 0;
        std::string error;
    };
    // What the socket takes within its write time limit; Nothing: it took nothing. After
    // Nothing under TLS the next call must start with the same octets.
    Write write_some(std::span<const std::uint8_t> data);

    struct Read {
        enum class Kind { Data, Nothing, Closed, Failed } kind;
        std::size_t count = 0;
        std::string error;
    };
    // Nothing: the read time limit passed without data.
    Read read_some(std::span<std::uint8_t> buffer);

  private:
    int fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

// One TPKT packet, header included, read under a 10 s time limit that stays on the socket.
std::expected<Octets, std::string> read_tpkt_packet(int fd);

// True when the confirm ends in an RDP Negotiation Response selecting a TLS-based protocol.
bool selects_tls(std::span<const std::uint8_t> confirm);

// The TLS client handshake with the settings old RDP servers need: no verification (the
// chain goes to the client), TLS 1.2 at most, OpenSSL's own lowest version, security level 0.
std::expected<void, std::string> connect_rdp_tls(ServerConnection& conn);

// The peer's certificate, then every certificate of its chain, each in DER.
std::expected<std::vector<Octets>, std::string> collect_server_cert_chain(
    const ServerConnection& conn);

// The texts OpenSSL's error queue holds (emptied), or `fallback` when it is empty.
std::string tls_error_text(std::string_view fallback = "unknown TLS error");

}  // namespace vorla::rdp
