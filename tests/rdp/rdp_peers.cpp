/*
 * Provides both ends of the proxy under test: an xrdp process or a scripted server as the target,
 * and a blocking WebSocket client. A test starts the server, points a proxy session at its port,
 * connects a Client and sends what request_pdu() builds. The scripted server handles one
 * connection on its own thread; the recorded request and the closing flag are shared under a
 * mutex, and the connection's descriptor is atomic so that the destructor can wake a blocked read
 * or write.
 */
#include "rdp_peers.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "fixtures/loopback.hpp"

namespace vorla::rdp::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;

// The first openssl run writes the key and a self-signed certificate in PEM, the second converts
// the certificate to DER, which the tests compare octet by octet with the chain the proxy returns.
// The name serves as file stem and common name, so two names in one directory don't overwrite each
// other.
TestCertificate make_certificate(const fs::path& dir, const std::string& name) {
    TestCertificate c{dir / (name + ".pem"), dir / (name + ".key"), {}};
    fs::path der = dir / (name + ".der");
    if (vorla::test::run_program({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                  "-nodes", "-keyout", c.key.string(), "-out", c.cert.string(),
                                  "-days", "2", "-subj", "/CN=" + name}) != 0 ||
        vorla::test::run_program({"/usr/bin/openssl", "x509", "-in", c.cert.string(), "-outform",
                                  "DER", "-out", der.string()}) != 0)
        throw std::runtime_error("openssl could not make a certificate");
    std::ifstream in(der, std::ios::binary);
    c.der.assign(std::istreambuf_iterator<char>(in), {});
    return c;
}

Xrdp::Xrdp(const TestCertificate& cert, std::uint16_t port)
    : port_(port ? port : vorla::test::free_port()) {
    std::string ini = vorla::test::read_text_file("/etc/xrdp/xrdp.ini");
    // Replaces the first line that starts with the key. The leading newline in the search keeps
    // "port" from matching inside a longer key or a commented-out line, and later sections keep
    // their own values. A missing key throws, so no setting is silently left at the system's
    // value.
    auto set = [&](const std::string& key, const std::string& value) {
        auto at = ini.find("\n" + key + "=");
        if (at == std::string::npos) throw std::runtime_error("xrdp.ini has no " + key);
        auto end = ini.find('\n', at + 1);
        ini.replace(at + 1, end - at - 1, key + "=" + value);
    };
    set("fork", "false");
    set("port", "tcp://127.0.0.1:" + std::to_string(port_));
    set("security_layer", "negotiate");
    set("certificate", cert.cert.string());
    set("key_file", cert.key.string());
    set("LogFile", (dir_.path() / "xrdp-own.log").string());
    set("EnableSyslog", "false");
    auto ini_path = dir_.path() / "xrdp.ini";
    vorla::test::write_text_file(ini_path, ini);
    process_ = vorla::test::ChildProcess({"/usr/sbin/xrdp", "-n", "-c", ini_path.string()},
                                         dir_.path() / "xrdp.log");
    // The constructor returns once the port accepts connections, so tests can connect without
    // waiting; otherwise the process's log goes into the exception.
    if (!vorla::test::wait_for_port(port_))
        throw std::runtime_error("xrdp did not listen: " +
                                 vorla::test::read_text_file(dir_.path() / "xrdp.log"));
}

namespace {

// A single recv may deliver part of the data, so this repeats until n octets are in. End of stream
// and errors both give false.
bool read_exact(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

ScriptedServer::ScriptedServer(Script script, const TestCertificate* cert)
    : script_(std::move(script)), cert_(cert) {
    // The listener comes before the thread, which accepts on it at once; port_ is known when the
    // constructor returns.
    listener_ = vorla::test::listen_loopback(port_, 4);
    thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
    {
        // The flag is set under the mutex so that a Hold wait can't miss it between testing the
        // condition and going to sleep. The two shutdowns then wake a thread blocked in accept or
        // in reading and writing; the listener is closed after the join, when the thread no longer
        // uses it.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    closing_changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    if (int c = conn_.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

Octets ScriptedServer::request() const {
    std::lock_guard lock(mutex_);
    return request_;
}

void ScriptedServer::serve() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    conn_ = fd;
    Octets req(4);
    if (read_exact(fd, req.data(), 4)) {
        // The third and fourth octets hold the whole packet's length, high octet first: 00 13 is
        // 19, so 15 octets remain. A length below 4 is not read further, which keeps size() - 4
        // from wrapping around. The scripted reply is sent even if the request was incomplete.
        req.resize((req[2] << 8) | req[3]);
        if (req.size() >= 4 && read_exact(fd, req.data() + 4, req.size() - 4)) {
            std::lock_guard lock(mutex_);
            request_ = req;
        }
    }
    (void)::send(fd, script_.reply.data(), script_.reply.size(), MSG_NOSIGNAL);
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    if (script_.tls) {
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx, cert_->cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, cert_->key.c_str(), SSL_FILETYPE_PEM);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // A failed handshake skips the scripted behaviour and goes straight to cleanup.
        if (SSL_accept(ssl) != 1) script_.after = Script::After::Close;
    }
    auto write = [&](const std::uint8_t* p, std::size_t n) {
        if (ssl) return SSL_write(ssl, p, static_cast<int>(n)) == static_cast<int>(n);
        return ::send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    };
    auto read = [&](std::uint8_t* p, std::size_t n) -> ssize_t {
        if (ssl) return SSL_read(ssl, p, static_cast<int>(n));
        return ::recv(fd, p, n, 0);
    };
    if (script_.after == Script::After::Burst) {
        Octets burst(script_.burst);
        // The pattern takes 256 different values before it repeats, so lost or shifted octets show
        // up: index 37 gives 259, stored as 3.
        for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i * 7);
        write(burst.data(), burst.size());
        // Going on as Echo keeps the connection open after the burst, so the test can still read
        // the session's totals.
        script_.after = Script::After::Echo;
    }
    if (script_.after == Script::After::Hold) {
        std::unique_lock lock(mutex_);
        closing_changed_.wait(lock, [&] { return closing_; });
    }
    if (script_.after == Script::After::Echo) {
        std::uint8_t buf[16384];
        for (;;) {
            ssize_t n = read(buf, sizeof buf);
            if (n <= 0 || !write(buf, static_cast<std::size_t>(n))) break;
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
    // Cleared before the close, so that a later destructor doesn't shut down a descriptor number
    // the system has given to something else.
    conn_ = -1;
    ::close(fd);
}

Client::Client(std::uint16_t port) {
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws_.binary(true);
    // The library calls this while a read is in progress, so last_pong() changes during read() and
    // not when the pong reaches the socket.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong) pong_ = std::string(payload);
    });
}

void Client::send(const Octets& message) {
    ws_.binary(true);
    ws_.write(net::buffer(message));
}

void Client::send_text(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
    ws_.binary(true);
}

std::expected<Octets, beast::error_code> Client::read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::unexpected(ec);
    auto d = buffer.cdata();
    const auto* p = static_cast<const std::uint8_t*>(d.data());
    return Octets(p, p + d.size());
}

Octets x224_request() {
    // Octets three and four give the total length, 0x0013 = 19, from which ScriptedServer works
    // out how much to read.
    return {0x03, 0x00, 0x00, 0x13, 0x0E, 0xE0, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
}

Octets request_pdu(const std::string& destination, const std::string& token, const Octets& x224) {
    // The fields are taken as given, so tests can pass a wrong destination or token and still get
    // a well-formed message.
    RdCleanPathPdu p;
    p.destination = destination;
    p.proxy_auth = token;
    p.x224_connection_pdu = x224;
    return *encode(p);
}

}  // namespace vorla::rdp::test
