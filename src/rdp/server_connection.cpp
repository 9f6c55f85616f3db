/*
 * Carries bytes to and from the RDP server over one descriptor, first as plain TCP and later
 * through TLS. read_tpkt_packet() and selects_tls() serve the plain opening exchange;
 * connect_rdp_tls() then attaches an SSL object to the connection, which switches its reads and
 * writes to their TLS branch and lets the certificate chain be collected. Expired socket time
 * limits come back from the single-step read and write as "nothing", not as failures. Error
 * reporting relies on errno and OpenSSL's per-thread error queue, so leftovers are cleared before
 * TLS calls.
 */
#include "rdp/server_connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>

#include "platform/net.hpp"
#include "platform/os_error.hpp"
#include "platform/tcp_socket.hpp"

namespace vorla::rdp {

namespace {

std::string errno_text() { return platform::os_error_text(errno); }

}  // namespace

// Empties the error queue, oldest entry first, and joins the texts with commas; the fallback is
// used when the queue held nothing.
std::string tls_error_text(std::string_view fallback) {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        if (!text.empty()) text += ", ";
        text += buf;
    }
    return text.empty() ? std::string(fallback) : text;
}

// SSL_set_fd leaves the descriptor with its caller, so SSL_free does not close it; it is closed
// here, last, once TLS no longer refers to it.
ServerConnection::~ServerConnection() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    platform::close_descriptor(fd_);
}

std::expected<void, std::string> ServerConnection::set_read_timeout(
    std::chrono::microseconds limit) {
    if (int e = platform::set_receive_limit(fd_, limit); e != 0)
        return std::unexpected(platform::os_error_text(e));
    return {};
}

std::expected<void, std::string> ServerConnection::set_write_timeout(
    std::chrono::microseconds limit) {
    if (int e = platform::set_send_limit(fd_, limit); e != 0)
        return std::unexpected(platform::os_error_text(e));
    return {};
}

ServerConnection::Write ServerConnection::write_some(std::span<const std::uint8_t> data) {
    using K = Write::Kind;
    // An empty write is settled here: SSL_write has no defined result for zero bytes, and a plain
    // send of none would be taken for a failure below.
    if (data.empty()) return {K::Wrote, 0};
    if (ssl_) {
        // SSL_get_error also looks at the error queue, so a stale entry could turn a harmless
        // retry into a failure. With errno zeroed, a value found afterwards belongs to this call.
        ERR_clear_error();
        errno = 0;
        int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
        // With partial writes enabled this may be less than was offered; the caller has to send
        // the rest.
        if (n > 0) return {K::Wrote, static_cast<std::size_t>(n)};
        int e = SSL_get_error(ssl_, n);
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) return {K::Nothing};
        if (e == SSL_ERROR_SYSCALL) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {K::Nothing};
            if (errno != 0) return {K::Failed, 0, errno_text()};
        }
        return {K::Failed, 0, tls_error_text("the TLS connection was closed")};
    }
    for (;;) {
        long n = platform::send_blocking(fd_, data.data(), data.size());
        if (n > 0) return {K::Wrote, static_cast<std::size_t>(n)};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {K::Nothing};
        return {K::Failed, 0, n < 0 ? errno_text() : std::string("rdp server took no data")};
    }
}

std::expected<void, std::string> ServerConnection::write_all(std::span<const std::uint8_t> data) {
    if (!ssl_) return platform::send_all(fd_, data);
    std::size_t done = 0;
    while (done < data.size()) {
        ERR_clear_error();
        int n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        int e = SSL_get_error(ssl_, n);
        // An expired time limit reported this way leads to another attempt with the same remaining
        // bytes, as SSL_write requires of a retry. The loop ends when all the data is taken or an
        // error comes back.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
        if (e == SSL_ERROR_SYSCALL && errno != 0) return std::unexpected(errno_text());
        return std::unexpected(tls_error_text("the TLS connection was closed"));
    }
    return {};
}

ServerConnection::Read ServerConnection::read_some(std::span<std::uint8_t> buffer) {
    using K = Read::Kind;
    if (ssl_) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_read(ssl_, buffer.data(), static_cast<int>(buffer.size()));
        if (n > 0) return {K::Data, static_cast<std::size_t>(n)};
        int e = SSL_get_error(ssl_, n);
        switch (e) {
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                return {K::Nothing};
            case SSL_ERROR_ZERO_RETURN:
                return {K::Closed};
            case SSL_ERROR_SYSCALL:
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {K::Nothing};
                // A system-call error without an errno means that the peer's stream ended without
                // a TLS closing message.
                if (errno == 0) return {K::Closed};
                return {K::Failed, 0, errno_text()};
            default: {
                // A server that simply drops the TCP connection has closed it too.
                unsigned long code = ERR_peek_error();
                if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                    ERR_clear_error();
                    return {K::Closed};
                }
                return {K::Failed, 0, tls_error_text()};
            }
        }
    }
    for (;;) {
        long n = platform::receive_blocking(fd_, buffer.data(), buffer.size());
        if (n > 0) return {K::Data, static_cast<std::size_t>(n)};
        if (n == 0) return {K::Closed};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {K::Nothing};
        return {K::Failed, 0, errno_text()};
    }
}

std::expected<Octets, std::string> read_tpkt_packet(int fd) {
    // The limit applies to a single receive, not to the whole packet, and stays on the descriptor
    // after the return.
    if (int e = platform::set_receive_limit(fd, std::chrono::seconds(10)); e != 0)
        return std::unexpected(platform::os_error_text(e));
    Octets packet(4);
    auto full = platform::recv_exact(fd, packet);
    if (!full) return std::unexpected(full.error());
    if (!*full)
        return std::unexpected(
            "rdp server closed the connection before sending a complete TPKT header");
    if (packet[0] != 3)
        return std::unexpected("rdp server returned an invalid TPKT version byte: " +
                               std::to_string(packet[0]));
    // High byte first, and the four header bytes are counted in: 0x00 0x13 is 19, which leaves 15
    // to read. A length below 4 could not even cover the header.
    std::size_t length = (static_cast<std::size_t>(packet[2]) << 8) | packet[3];
    if (length <= 3)
        return std::unexpected("rdp server returned an invalid TPKT length: " +
                               std::to_string(length));
    packet.resize(length < 4 ? 4 : length);
    full = platform::recv_exact(fd, std::span(packet).subspan(4));
    if (!full) return std::unexpected(full.error());
    if (!*full)
        return std::unexpected(
            "rdp server closed the connection before sending a complete TPKT packet");
    return packet;
}

// Looks at the last eight bytes of the confirm: a type of 2, a little-endian length of 8 and a
// protocol value whose low four bits are not all zero. An ending of 02 00 08 00 01 00 00 00 gives
// true; with 00 in place of the 01 it gives false.
bool selects_tls(std::span<const std::uint8_t> confirm) {
    std::size_t n = confirm.size();
    if (n < 8) return false;
    std::uint16_t len = static_cast<std::uint16_t>(confirm[n - 6] | (confirm[n - 5] << 8));
    return confirm[n - 8] == 0x02 && len == 8 && (confirm[n - 4] & 0x0F) != 0;
}

std::expected<void, std::string> connect_rdp_tls(ServerConnection& conn) {
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return std::unexpected(tls_error_text());
    auto fail_ctx = [&]() {
        // The text is taken before the context is freed, so that the clean-up cannot disturb the
        // error queue first.
        std::string text = tls_error_text();
        SSL_CTX_free(ctx);
        return std::unexpected(text);
    };
    // OpenSSL's usual client options and modes.
    SSL_CTX_set_options(ctx, (SSL_OP_ALL & ~SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS) |
                                 SSL_OP_NO_COMPRESSION | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY | SSL_MODE_ENABLE_PARTIAL_WRITE |
                              SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) return fail_ctx();
    // Set explicitly: the system configuration may raise the lowest version and the level.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // TLS 1.2 is the highest version offered; the 0 below stands for the lowest one the library
    // supports.
    if (SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1) return fail_ctx();
    if (SSL_CTX_set_min_proto_version(ctx, 0) != 1) return fail_ctx();
    if (SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0") != 1) return fail_ctx();
    SSL_CTX_set_security_level(ctx, 0);

    SSL* ssl = SSL_new(ctx);
    if (!ssl) return fail_ctx();
    if (SSL_set_fd(ssl, conn.fd()) != 1) {
        SSL_free(ssl);
        return fail_ctx();
    }
    // From here the connection owns both objects and frees them in its destructor, so the failure
    // paths below must not.
    conn.adopt_tls(ctx, ssl);
    errno = 0;
    int rc = SSL_connect(ssl);
    if (rc == 1) return {};
    int e = SSL_get_error(ssl, rc);
    std::string why;
    // On a blocking socket a "want" result comes from an expired time limit, and errno then holds
    // the reason. Zero, set just before the handshake, means that the stream simply ended.
    if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        why = errno != 0 ? errno_text() : tls_error_text("unexpected end of file");
        ERR_clear_error();
    } else {
        why = tls_error_text();
    }
    return std::unexpected("TLS handshake failed: " + why);
}

std::expected<std::vector<Octets>, std::string> collect_server_cert_chain(
    const ServerConnection& conn) {
    std::vector<Octets> chain;
    auto add = [&](X509* cert) -> bool {
        // Given a null pointer, i2d_X509 allocates the buffer itself, so it is copied and then
        // released with OPENSSL_free.
        unsigned char* der = nullptr;
        int n = i2d_X509(cert, &der);
        if (n < 0) return false;
        chain.emplace_back(der, der + n);
        OPENSSL_free(der);
        return true;
    };
    ERR_clear_error();
    // This call adds a reference, which is dropped before the result is checked, so the failure
    // path does not leak it.
    if (X509* peer = SSL_get1_peer_certificate(conn.ssl())) {
        bool ok = add(peer);
        X509_free(peer);
        if (!ok) return std::unexpected(tls_error_text());
    }
    // No reference is added here: the stack belongs to the SSL object and must not be freed.
    if (STACK_OF(X509)* stack = SSL_get_peer_cert_chain(conn.ssl())) {
        for (int i = 0; i < sk_X509_num(stack); ++i)
            if (!add(sk_X509_value(stack, i))) return std::unexpected(tls_error_text());
    }
    if (chain.empty()) return std::unexpected("rdp server did not provide a TLS certificate chain");
    return chain;
}

}  // namespace vorla::rdp
