// Peers for the proxy's tests: xrdp on loopback, a scripted RDP server, a WebSocket client.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "fixtures/peers.hpp"
#include "rdp/cleanpath.hpp"

namespace vorla::rdp::test {

// A self-signed RSA certificate and key in PEM files, and the certificate in DER.
struct TestCertificate {
    std::filesystem::path cert;
    std::filesystem::path key;
    Octets der;
};
TestCertificate make_certificate(const std::filesystem::path& dir, const std::string& name);

// Debian's xrdp on 127.0.0.1 with a copy of its configuration and its own certificate.
class Xrdp {
  public:
    // port 0: a free one.
    Xrdp(const TestCertificate& cert, std::uint16_t port = 0);
    std::uint16_t port() const { return port_; }

  private:
    vorla::test::TempDir dir_{"vorla-xrdp"};
    std::uint16_t port_;
    vorla::test::ChildProcess process_;
};

// An RDP server that follows a script: reads the X.224 request, answers `reply`, optionally
// accepts TLS, then does `after` (Hold: reads nothing more until the server is destroyed).
struct Script {
    Octets reply;
    bool tls = false;
    enum class After { Echo, Close, Burst, Hold } after = After::Echo;
    std::size_t burst = 0;
};

class ScriptedServer {
  public:
    ScriptedServer(Script script, const TestCertificate* cert = nullptr);
    ~ScriptedServer();
    std::uint16_t port() const { return port_; }
    // The X.224 request the server received.
    Octets request() const;

  private:
    void serve();
    Script script_;
    const TestCertificate* cert_;
    int listener_ = -1;
    std::atomic<int> conn_{-1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable closing_changed_;
    bool closing_ = false;
    Octets request_;
    std::thread thread_;
};

// The client side of the proxy's WebSocket, as the in-page RDP client speaks it.
class Client {
  public:
    explicit Client(std::uint16_t port);
    void send(const Octets& message);
    void send_text(const std::string& text);
    // The next data message, or the library's error.
    std::expected<Octets, boost::beast::error_code> read();
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws() { return ws_; }
    const std::string& last_pong() const { return pong_; }

  private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
    std::string pong_;
};

// A TPKT X.224 Connection Request asking for TLS.
Octets x224_request();
Octets request_pdu(const std::string& destination, const std::string& token,
                   const Octets& x224 = x224_request());

}  // namespace vorla::rdp::test
