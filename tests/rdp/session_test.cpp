/*
 * Runs whole proxy sessions against real sockets: a test sets up a target server, starts a session
 * with the real command, connects a WebSocket client, sends the request message and then checks
 * the response, the relayed octets and the session's records. The fixture's status observer
 * collects each session's phases from the proxy's threads under a mutex. Status and error are read
 * back through the commands. A recorded error is read after wait_ended(), because the session may
 * still be working when the client sees its connection close.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "rdp/rdp.hpp"
#include "rdp_peers.hpp"
#include "rdp_test_support.hpp"

namespace vorla::rdp {
namespace {

using json::Json;
using test::Client;
using test::Script;
using test::ScriptedServer;
namespace websocket = boost::beast::websocket;

// Reads two digits at a time and skips spaces between pairs: "03 0B" gives the octets 3 and 11. A
// single digit left at the end is dropped, and a pair that doesn't start with a hex digit makes
// stoul throw.
Octets hex(std::string_view text) {
    Octets out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// X.224 confirms: TLS selected, standard RDP security (no negotiation), negotiation failure.
const Octets kConfirmTls = hex("03 00 00 13 0E D0 00 00 12 34 00 02 00 08 00 01 00 00 00");
const Octets kConfirmPlain = hex("03 00 00 0B 06 D0 00 00 12 34 00");
const Octets kConfirmFailure = hex("03 00 00 13 0E D0 00 00 12 34 00 03 00 08 00 05 00 00 00");

// The start command's answer in the form the tests need. The destination is "host:port" exactly as
// given to the start, since the proxy compares the request's destination with it as text.
struct Proxy {
    std::string id;
    std::uint16_t port;
    std::string token;
    std::string destination;
};

class RdpSession : public ::testing::Test {
  protected:
    // Writing to a socket the other side has closed raises SIGPIPE, which would end the test
    // program. The scripted server suppresses it for plain sends, but its TLS writes have no such
    // flag.
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        // Called from session threads while the test thread may be in phases(), hence the lock. A
        // phase equal to the last one is dropped, so status updates that change just the byte
        // counts don't lengthen the list.
        set_rdp_status_observer([this](const std::string& id, const RdpProxyStatus& s) {
            std::lock_guard lock(mutex_);
            auto& list = phases_[id];
            if (list.empty() || list.back() != s.phase) list.push_back(s.phase);
        });
    }
    void TearDown() override {
        // The sessions have to end before the observer is removed, and both before the fixture
        // goes, because the observer captures this.
        commands.stop_all();
        set_rdp_status_observer(nullptr);
    }

    Proxy start(const std::string& host, std::uint16_t port) {
        auto r = commands.start(host, port);
        EXPECT_TRUE(r.is_object()) << r.dump();
        std::string address = r["proxyAddress"];
        return {r["sessionId"],
                static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))),
                r["authToken"], host + ":" + std::to_string(port)};
    }
    std::string error_of(const Proxy& p) {
        return commands.call("get_rdp_proxy_error", Json{{"sessionId", p.id}});
    }
    std::string status_of(const Proxy& p) {
        return commands.call("get_rdp_proxy_status", Json{{"sessionId", p.id}});
    }
    std::vector<std::string> phases(const Proxy& p) {
        // Returns a copy made under the lock, so the caller can examine it while the session keeps
        // reporting. An unknown id gives an empty list.
        std::lock_guard lock(mutex_);
        return phases_[p.id];
    }
    // A failed ASSERT leaves this helper and not the test that called it, so the test's later
    // checks still run.
    void wait_ended() { ASSERT_TRUE(wait_for_rdp_sessions(std::chrono::seconds(30))); }
    // Waits for the status to reach both totals (the relay runs on its own threads).
    std::string wait_for_totals(const Proxy& p, std::uint64_t up, std::uint64_t down) {
        // For 100 up and 0 down this is the text 100,"serverToClientBytes":0}. The key after the
        // first number and the brace after the second keep 100 from matching 1000. On a timeout
        // the last status is returned, so the caller's own check fails and can show it.
        std::string want =
            std::to_string(up) + ",\"serverToClientBytes\":" + std::to_string(down) + "}";
        std::string s;
        for (int i = 0; i < 15000; ++i) {  // up to 30 s on a loaded machine
            s = status_of(p);
            if (s.find("\"clientToServerBytes\":" + want) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return s;
    }

    vorla::test::IsolatedHome home;
    vorla::test::TempDir certs{"vorla-rdp-certs"};
    test::Commands commands;

  private:
    // Destroyed before commands, being declared later. That is why TearDown has to stop the
    // sessions and remove the observer rather than leave it to the destructors.
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> phases_;
};

// The phases of a TLS session up to its response. Tunnel phases may follow at any moment, so a
// test cuts the observed list to this length with head() before comparing.
const std::vector<std::string> kTlsPhases = {
    "waiting for WebSocket client",       "WebSocket accepted",
    "waiting for RDCleanPath request",    "RDCleanPath request received",
    "connected to target RDP server",     "forwarded X.224 connection request",
    "received X.224 connection confirm",  "upgrading target connection to TLS",
    "TLS established with target server", "fetched server certificate chain",
    "sent RDCleanPath response to client"};

// A list shorter than n is returned unchanged, so missing phases show as a mismatch.
std::vector<std::string> head(std::vector<std::string> v, std::size_t n) {
    if (v.size() > n) v.resize(n);
    return v;
}

TEST_F(RdpSession, AgainstXrdpTheResponseCarriesItsConfirmAndCertificateChain) {
    auto cert = test::make_certificate(certs.path(), "xrdp-a");
    test::Xrdp xrdp(cert);
    auto proxy = start("127.0.0.1", xrdp.port());
    Client client(proxy.port);
    client.send(test::request_pdu(proxy.destination, proxy.token));
    auto reply = client.read();
    ASSERT_TRUE(reply) << reply.error().message() << " / " << error_of(proxy);
    auto pdu = decode(*reply);
    ASSERT_TRUE(pdu) << pdu.error();
    ASSERT_EQ(classify(*pdu), PduKind::Response);
    EXPECT_EQ(pdu->server_addr, "127.0.0.1");
    // xrdp's X.224 Connection Confirm selecting TLS.
    ASSERT_TRUE(pdu->x224_connection_pdu);
    const Octets& confirm = *pdu->x224_connection_pdu;
    // Octet 5 marks a connection confirm. Octet 11 is 2 for a negotiation response, where
    // kConfirmFailure has 3, and octet 15 is the selected protocol, 1 for TLS.
    ASSERT_EQ(confirm.size(), 19u);
    EXPECT_EQ(confirm[0], 3);
    EXPECT_EQ(confirm[5], 0xD0);
    EXPECT_EQ(confirm[11], 0x02);
    EXPECT_EQ(confirm[15], 0x01);
    // The peer certificate, then the peer's chain, which begins with the same certificate.
    ASSERT_TRUE(pdu->server_cert_chain);
    EXPECT_EQ(*pdu->server_cert_chain, (std::vector<Octets>{cert.der, cert.der}));

    // Bytes through TLS to xrdp: the start of a TPKT packet longer than what follows, so xrdp
    // waits for the rest instead of dropping the client (which would end the session, and its
    // status, before the count could be read).
    Octets partial(100, 0x41);
    // The header announces 0x0400 = 1024 octets, of which 100 are sent.
    partial[0] = 3;
    partial[1] = 0;
    partial[2] = 0x04;
    partial[3] = 0x00;
    client.send(partial);
    EXPECT_NE(wait_for_totals(proxy, 100, 0).find("\"clientToServerBytes\":100"),
              std::string::npos);
    // Every phase up to the response, in order, before the tunnel's own.
    EXPECT_EQ(head(phases(proxy), kTlsPhases.size()), kTlsPhases);

    // The first connection pinned xrdp's certificate.
    auto pins = vorla::test::read_text_file(home.data_dir() / "net.vorla" / kCertificatePinFile);
    // The pin is keyed by host and port together, so the same host on another port has an entry of
    // its own.
    EXPECT_NE(pins.find("\"127.0.0.1:" + std::to_string(xrdp.port()) + "\": \"" +
                        certificate_fingerprint(cert.der) + "\""),
              std::string::npos)
        << pins;
}

TEST_F(RdpSession, AChangedServerCertificateFailsWithThePinError) {
    auto first = test::make_certificate(certs.path(), "xrdp-first");
    auto second = test::make_certificate(certs.path(), "xrdp-second");
    std::uint16_t port;
    {
        // The block ends the first xrdp before the second one binds the same port. The port has to
        // stay the same because the pin belongs to host and port; on another port the second
        // certificate would count as a first contact.
        test::Xrdp xrdp(first);
        port = xrdp.port();
        auto proxy = start("127.0.0.1", port);
        Client client(proxy.port);
        client.send(test::request_pdu(proxy.destination, proxy.token));
        ASSERT_TRUE(client.read());
        // Stopping and waiting here keeps the first session's threads from writing to standard
        // error during the capture below.
        EXPECT_EQ(commands.call("stop_rdp_proxy", Json{{"sessionId", proxy.id}}), "ok:null");
        wait_ended();
    }
    test::Xrdp xrdp(second, port);
    auto proxy = start("127.0.0.1", port);
    testing::internal::CaptureStderr();
    Client client(proxy.port);
    client.send(test::request_pdu(proxy.destination, proxy.token));
    EXPECT_FALSE(client.read());  // closed without a response
    wait_ended();
    auto file = (home.data_dir() / "net.vorla" / kCertificatePinFile).string();
    std::string server = "127.0.0.1:" + std::to_string(port);
    // The text names the offered fingerprint first and the pinned one second, then the entry and
    // file to edit, so a user can accept the new certificate by hand.
    std::string text =
        "the TLS certificate of RDP server " + server + " has changed (SHA-256 " +
        certificate_fingerprint(second.der) + ", trusted " + certificate_fingerprint(first.der) +
        "); if the new certificate is expected, remove the entry \"" + server + "\" from " + file;
    EXPECT_EQ(error_of(proxy), "ok:" + json::compact(json::Out(text)));
    // Compared as a whole: the failure is reported in one line and nothing else is printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "RDP proxy session " + proxy.id + " failed: " + text + "\n");
    EXPECT_EQ(status_of(proxy), "ok:null");
}

// Refusals of the client's request: what the client receives, and the session's error.
TEST_F(RdpSession, RefusesBadRequests) {
    // A reachable target, so the empty request checked at the end shows that the refusal came
    // before any forwarding and not from a failed connection.
    ScriptedServer unused({kConfirmPlain});
    struct Case {
        const char* name;
        std::function<void(Client&, const Proxy&)> send;
        std::string reply;  // hex of the PDU the client receives; empty: none
        std::function<std::string(const Proxy&)> error;
    } cases[] = {
        {"wrong token",
         [](Client& c, const Proxy& p) {
             // Has the length of a real token, so the refusal can't rest on length alone; the next
             // case covers a correct but shortened token.
             c.send(test::request_pdu(p.destination, std::string(32, '0')));
         },
         "30 15 A0 04 02 02 0D 3E A1 0D 30 0B A0 03 02 01 01 A1 04 02 02 01 91",
         [](const Proxy&) { return "rdp proxy token validation failed"; }},
        {"token prefix",
         [](Client& c, const Proxy& p) {
             c.send(test::request_pdu(p.destination, p.token.substr(0, 31)));
         },
         "30 15 A0 04 02 02 0D 3E A1 0D 30 0B A0 03 02 01 01 A1 04 02 02 01 91",
         [](const Proxy&) { return "rdp proxy token validation failed"; }},
        {"destination differing in case",
         [](Client& c, const Proxy& p) {
             // substr(9) drops the nine letters of "localhost" and keeps ":port". The name would
             // reach the same host, yet it is refused, because destinations are compared as text.
             c.send(test::request_pdu("LOCALHOST" + p.destination.substr(9), p.token));
         },
         "30 15 A0 04 02 02 0D 3E A1 0D 30 0B A0 03 02 01 01 A1 04 02 02 01 93",
         [](const Proxy& p) {
             return "rdp proxy destination mismatch: expected " + p.destination +
                    ", got LOCALHOST" + p.destination.substr(9);
         }},
        {"text message", [](Client& c, const Proxy&) { c.send_text("hello"); }, "",
         [](const Proxy&) { return "rdp proxy expected a binary RDCleanPath request"; }},
        {"outer header without the version",
         [](Client& c, const Proxy& p) {
             auto whole = test::request_pdu(p.destination, p.token);
             // Four octets end before the version is complete, so the message counts as
             // incomplete; a complete but different version, as in the next case, counts as
             // invalid.
             c.send(Octets(whole.begin(), whole.begin() + 4));
         },
         "", [](const Proxy&) { return "rdp proxy received an incomplete RDCleanPath request"; }},
        {"version 3389", [](Client& c, const Proxy&) { c.send(hex("30 06 A0 04 02 02 0D 3D")); },
         "", [](const Proxy&) { return "rdp proxy received an invalid RDCleanPath request"; }},
        {"trailing octets",
         [](Client& c, const Proxy& p) {
             auto whole = test::request_pdu(p.destination, p.token);
             // The surplus octet lies directly behind the message, so the reported offset equals
             // the length of the intact request.
             whole.push_back(0);
             c.send(whole);
         },
         "",
         [](const Proxy& p) {
             return "invalid DER at offset " +
                    std::to_string(test::request_pdu(p.destination, p.token).size()) +
                    ": octets after the outer SEQUENCE";
         }},
        {"no token",
         [](Client& c, const Proxy& p) {
             // The message itself encodes without a token, so the refusal comes from the proxy's
             // check of the fields and not from decoding.
             RdCleanPathPdu pdu;
             pdu.destination = p.destination;
             c.send(*encode(pdu));
         },
         "", [](const Proxy&) { return "RDCleanPath is missing proxy_auth field"; }},
        {"a response instead of a request",
         [](Client& c, const Proxy&) { c.send(*encode(make_response("a", kConfirmPlain, {}))); },
         "", [](const Proxy&) { return "rdp proxy received an unexpected RDCleanPath message"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = start("localhost", unused.port());
        // Started before the client connects and read after the session has ended, so the failure
        // line is complete whenever the thread writes it.
        testing::internal::CaptureStderr();
        {
            Client client(proxy.port);
            c.send(client, proxy);
            auto reply = client.read();
            if (c.reply.empty()) {
                EXPECT_FALSE(reply);
            } else {
                ASSERT_TRUE(reply) << reply.error().message();
                // The refusals that answer at all are compared octet for octet, because the client
                // has to be able to decode them.
                EXPECT_EQ(*reply, hex(c.reply));
            }
        }
        wait_ended();
        std::string text = c.error(proxy);
        // The error is kept after the session has ended, whereas the status is already gone.
        EXPECT_EQ(error_of(proxy), "ok:" + json::compact(json::Out(text)));
        EXPECT_EQ(status_of(proxy), "ok:null");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "RDP proxy session " + proxy.id + " failed: " + text + "\n");
        // A stop for an ended session still succeeds and clears the error it left behind.
        EXPECT_EQ(commands.call("stop_rdp_proxy", Json{{"sessionId", proxy.id}}), "ok:null");
        EXPECT_EQ(error_of(proxy), "ok:null");
    }
    EXPECT_TRUE(unused.request().empty());  // no refused request reached the server
}

// Faults of the server's answer to the X.224 request.
TEST_F(RdpSession, ReportsBadServerAnswers) {
    struct Case {
        const char* name;
        Octets reply;
        const char* error;
    } cases[] = {
        {"wrong TPKT version", hex("04 00 00 0B 06 D0 00 00 12 34 00"),
         "rdp server returned an invalid TPKT version byte: 4"},
        {"TPKT length 3", hex("03 00 00 03"), "rdp server returned an invalid TPKT length: 3"},
        {"cut header", hex("03 00"),
         "rdp server closed the connection before sending a complete TPKT header"},
        {"cut packet", hex("03 00 00 13 0E D0 00"),
         "rdp server closed the connection before sending a complete TPKT packet"},
        {"TLS selected, no TLS spoken", kConfirmTls, "TLS handshake failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = [&] {
            // Close makes the server hang up after its reply, so the proxy meets an end of stream
            // in the cut cases instead of waiting for more. In the last case the reply selects TLS
            // while the server speaks none, which fails the handshake.
            ScriptedServer server({c.reply, false, Script::After::Close});
            auto p = start("127.0.0.1", server.port());
            Client client(p.port);
            client.send(test::request_pdu(p.destination, p.token));
            EXPECT_FALSE(client.read());
            // The server records the request before it replies, and the client's read fails after
            // that reply, so the value is settled here. It also shows that the proxy forwards the
            // client's X.224 octets unchanged.
            EXPECT_EQ(server.request(), test::x224_request());
            return p;
        }();
        wait_ended();
        // The TLS library's own description follows the handshake text.
        auto error = json::Json::parse(error_of(proxy).substr(3));
        ASSERT_TRUE(error.is_string());
        EXPECT_EQ(error.get<std::string>().rfind(c.error, 0), 0u) << error;
    }
}

// An RDP server that reads the X.224 request and holds its answer until released.
class HeldServer {
  public:
    // The address is bound with port 0, so the system picks a free one, and getsockname reads it
    // back for the tests.
    HeldServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no listener";
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::uint8_t request[512];
            (void)::read(fd, request, sizeof request);
            std::unique_lock lock(mutex_);
            // Waits for a stored reply and not merely for a notification, so a release that comes
            // before the wait is not lost.
            released_.wait(lock, [&] { return reply_.has_value(); });
            (void)::write(fd, reply_->data(), reply_->size());
            ::close(fd);
        });
    }
    ~HeldServer() {
        // Frees the thread with an empty reply if the test never released it; after an earlier
        // release this changes nothing. The shutdown then wakes a thread that is still waiting in
        // accept.
        release({});
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    void release(Octets reply) {
        {
            std::lock_guard lock(mutex_);
            // The first reply wins, so the destructor's empty one can't replace the reply a test
            // chose.
            if (!reply_) reply_ = std::move(reply);
        }
        released_.notify_all();
    }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    std::optional<Octets> reply_;
    std::thread thread_;
};

// A stop clears the session's records for good: whatever the still-running exchange meets
// afterwards (a failure, further phases) is recorded nowhere.
TEST_F(RdpSession, AStoppedSessionLeavesNoStatusOrErrorBehind) {
    const std::pair<const char*, Octets> cases[] = {
        {"the answer fails the session", hex("04 00 00 0B 06 D0 00 00 12 34 00")},
        {"the answer lets the exchange go on", kConfirmPlain},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        HeldServer server;
        auto p = start("127.0.0.1", server.port());
        Client client(p.port);
        client.send(test::request_pdu(p.destination, p.token));
        // The server withholds its answer, so the session stays in this phase and the polling
        // below can't miss it. The stop then arrives at a known point, with the proxy waiting for
        // the server.
        auto forwarded = [&] {
            auto list = phases(p);
            return !list.empty() && list.back() == "forwarded X.224 connection request";
        };
        for (int i = 0; i < 15000 && !forwarded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(forwarded()) << ::testing::PrintToString(phases(p));
        // Taken before the stop. The plain confirm would otherwise lead to further phases, so an
        // unchanged list at the end shows that they were not reported to the observer either.
        auto before = phases(p);
        EXPECT_EQ(commands.call("stop_rdp_proxy", Json{{"sessionId", p.id}}), "ok:null");
        // Null straight after the stop, although the session's thread is still waiting for the
        // server's answer.
        EXPECT_EQ(status_of(p), "ok:null");
        server.release(reply);
        wait_ended();
        EXPECT_EQ(status_of(p), "ok:null");
        EXPECT_EQ(error_of(p), "ok:null");
        EXPECT_EQ(phases(p), before);
    }
}

TEST_F(RdpSession, ConnectionRefusedNamesTheAddress) {
    // A port nothing listens on, so the connection is refused at once instead of timing out. The
    // expected text carries Linux's error number 111.
    std::uint16_t closed_port = vorla::test::free_port();
    auto proxy = start("127.0.0.1", closed_port);
    Client client(proxy.port);
    client.send(test::request_pdu(proxy.destination, proxy.token));
    EXPECT_FALSE(client.read());
    wait_ended();
    EXPECT_EQ(error_of(proxy),
              "ok:\"failed to connect to 127.0.0.1:" + std::to_string(closed_port) +
                  ": Connection refused (os error 111)\"");
}

// Without a negotiation response, or with a negotiation failure, the connection stays plain.
TEST_F(RdpSession, PlainAnswersAreTunnelledWithoutTls) {
    // The last packet is a bare header of length 4, the shortest the proxy accepts; length 3 is
    // reported as invalid in ReportsBadServerAnswers. The sizes 11, 19 and 4 differ, so the trace
    // tells the cases apart.
    for (const Octets& confirm : {kConfirmPlain, kConfirmFailure, hex("03 00 00 04")}) {
        SCOPED_TRACE(confirm.size());
        ScriptedServer server({confirm, false, Script::After::Close});
        auto proxy = start("127.0.0.1", server.port());
        Client client(proxy.port);
        client.send(test::request_pdu(proxy.destination, proxy.token));
        auto reply = client.read();
        ASSERT_TRUE(reply) << error_of(proxy);
        // An empty chain is expected, as no certificate exists without TLS.
        EXPECT_EQ(*decode(*reply), make_response("127.0.0.1", confirm, {}));
        // The server closes after its answer: a clean end.
        auto end = client.read();
        ASSERT_FALSE(end);
        // This code means that a WebSocket close frame arrived; a dropped TCP connection would
        // give a different error.
        EXPECT_EQ(end.error(), websocket::error::closed);
        wait_ended();
        EXPECT_EQ(error_of(proxy), "ok:null");
        // The full list is compared: there are no TLS phases, and no tunnel phases because neither
        // side sends anything after the response.
        EXPECT_EQ(phases(proxy),
                  (std::vector<std::string>{
                      "waiting for WebSocket client", "WebSocket accepted",
                      "waiting for RDCleanPath request", "RDCleanPath request received",
                      "connected to target RDP server", "forwarded X.224 connection request",
                      "received X.224 connection confirm", "sent RDCleanPath response to client"}));
    }
}

// The tunnel over TLS: bytes both ways with their totals, text ignored, ping answered.
TEST_F(RdpSession, TunnelRelaysBothWaysAndCounts) {
    auto cert = test::make_certificate(certs.path(), "scripted");
    ScriptedServer server({kConfirmTls, true, Script::After::Echo}, &cert);
    auto proxy = start("127.0.0.1", server.port());
    Client client(proxy.port);
    client.send(test::request_pdu(proxy.destination, proxy.token));
    auto reply = client.read();
    ASSERT_TRUE(reply) << error_of(proxy);
    EXPECT_EQ(decode(*reply)->server_cert_chain, (std::vector<Octets>{cert.der, cert.der}));

    Octets sent;
    for (std::size_t n : {100, 200, 300}) {
        Octets m(n);
        // Each message starts its pattern at its own length, so swapped or mixed messages would
        // not compare equal.
        for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(n + i);
        client.send(m);
        sent.insert(sent.end(), m.begin(), m.end());
        // Sent between binary messages. If the proxy forwarded it, its seven octets would turn up
        // in the echo and the totals would be 607 instead of 600.
        if (n == 100) client.send_text("ignored");
    }
    Octets echoed;
    // TCP keeps no message boundaries, so the echo may come back split differently; the octets are
    // collected until all 600 are there.
    while (echoed.size() < sent.size()) {
        auto m = client.read();
        ASSERT_TRUE(m) << m.error().message();
        echoed.insert(echoed.end(), m->begin(), m->end());
    }
    EXPECT_EQ(echoed, sent);
    // The last octets to move were the echo, hence the phase. The request and response messages
    // are not part of the totals.
    EXPECT_EQ(
        wait_for_totals(proxy, 600, 600),
        R"(ok:{"phase":"tunneling: server -> client","clientToServerBytes":600,"serverToClientBytes":600})");

    client.ws().ping("are you there");
    Octets after(5, 9);
    // The client notices a pong while reading, so it needs an ordinary message to read; the echo
    // of these five octets provides one.
    client.send(after);
    auto m = client.read();  // the pong arrives before the echo
    ASSERT_TRUE(m);
    EXPECT_EQ(client.last_pong(), "are you there");

    // stop on a quiet tunnel: the client gets a close, the session ends without an error.
    EXPECT_EQ(commands.call("stop_rdp_proxy", Json{{"sessionId", proxy.id}}), "ok:null");
    // Reads until an error ends the loop, so data still in flight before the close does no harm.
    for (;;) {
        auto r = client.read();
        if (!r) {
            EXPECT_EQ(r.error(), websocket::error::closed);
            break;
        }
    }
    wait_ended();
    EXPECT_EQ(error_of(proxy), "ok:null");
}

TEST_F(RdpSession, ABurstOf65536OctetsArrivesWhole) {
    // Plain and without a request to echo: the server sends all 65536 octets on its own right
    // after the confirm.
    ScriptedServer server({kConfirmPlain, false, Script::After::Burst, 65536});
    auto proxy = start("127.0.0.1", server.port());
    Client client(proxy.port);
    client.send(test::request_pdu(proxy.destination, proxy.token));
    ASSERT_TRUE(client.read());
    Octets got;
    while (got.size() < 65536) {
        auto m = client.read();
        ASSERT_TRUE(m) << m.error().message();
        // The burst may arrive in several messages, but none may be larger than 65536 octets.
        EXPECT_LE(m->size(), 65536u);
        got.insert(got.end(), m->begin(), m->end());
    }
    ASSERT_EQ(got.size(), 65536u);
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], static_cast<std::uint8_t>(i * 7)) << i;
    // The client sent its request and nothing more, so the upward count stays 0.
    EXPECT_NE(wait_for_totals(proxy, 0, 65536)
                  .find(R"("clientToServerBytes":0,"serverToClientBytes":65536})"),
              std::string::npos);
}

TEST_F(RdpSession, ASecondClientIsNeverAccepted) {
    ScriptedServer server({kConfirmPlain, false, Script::After::Echo});
    auto proxy = start("127.0.0.1", server.port());
    Client first(proxy.port);
    first.send(test::request_pdu(proxy.destination, proxy.token));
    ASSERT_TRUE(first.read());
    // The second connection is queued by the system but no handshake ever answers it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket second(io);
    second.connect({boost::asio::ip::make_address("127.0.0.1"), proxy.port});
    // A full round trip on the first connection shows that the tunnel still works with a second
    // one waiting.
    first.send(Octets{1, 2, 3});
    auto echo = first.read();
    ASSERT_TRUE(echo);
    EXPECT_EQ(*echo, (Octets{1, 2, 3}));
    // A blocking read would hang here. would_block means that the connection has received neither
    // data nor a close.
    second.non_blocking(true);
    boost::system::error_code ec;
    std::array<char, 1> byte{};
    second.read_some(boost::asio::buffer(byte), ec);
    EXPECT_EQ(ec, boost::asio::error::would_block);
}

}  // namespace
}  // namespace vorla::rdp

namespace vorla::rdp {
namespace {

// A local process that connects and never completes the exchange gives the slot back.
TEST_F(RdpSession, AClientThatStallsIsDroppedAfterTheLimit) {
    // The first case lacks the empty line that ends the HTTP header, so the proxy keeps waiting
    // until its limit. The second is a complete request without a WebSocket upgrade and fails by
    // itself; its text is left open, and nullptr stands for any non-empty error.
    struct Case {
        const char* name;
        std::string sent;  // raw octets on the TCP connection
        const char* error;
    } cases[] = {
        {"no handshake", "GET / HTTP/1.1\r\nHost: x\r\n",
         "rdp proxy timed out waiting for the WebSocket handshake"},
        {"not a WebSocket request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Port 1 is not contacted, because neither case gets past the handshake.
        auto proxy = start("127.0.0.1", 1);
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket raw(io);
        raw.connect({boost::asio::ip::make_address("127.0.0.1"), proxy.port});
        boost::asio::write(raw, boost::asio::buffer(c.sent));
        // The raw socket stays open during the wait, so the session has to end through the proxy's
        // own doing and not because the client left.
        wait_ended();
        auto error = json::Json::parse(error_of(proxy).substr(3));
        ASSERT_TRUE(error.is_string());
        if (c.error)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_FALSE(error.get<std::string>().empty());
    }
}

}  // namespace
}  // namespace vorla::rdp

namespace vorla::rdp {
namespace {

// True for an actual refusal; a successful connection or any other error gives false, so a caller
// that polls keeps trying.
bool port_refuses(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    return ec == boost::asio::error::connection_refused;
}

// A server that stops reading while the client keeps sending: the proxy holds the client back
// instead of queueing without end, and a stop still ends the session and closes its port.
TEST_F(RdpSession, AServerThatStopsReadingHoldsTheClientBackAndStillStops) {
    auto cert = test::make_certificate(certs.path(), "holding");
    const std::pair<const char*, Script> cases[] = {
        {"plain", {kConfirmPlain, false, Script::After::Hold}},
        {"TLS", {kConfirmTls, true, Script::After::Hold}},
    };
    // Far more than the queues and every socket buffer on the way can hold.
    constexpr std::uint64_t kFlood = 128u << 20;
    for (const auto& [name, script] : cases) {
        SCOPED_TRACE(name);
        // The certificate is passed in both cases but used just in the TLS one.
        ScriptedServer server(script, &cert);
        auto proxy = start("127.0.0.1", server.port());
        Client client(proxy.port);
        client.send(test::request_pdu(proxy.destination, proxy.token));
        ASSERT_TRUE(client.read()) << error_of(proxy);

        // Shared between the flooding thread and the test. It counts finished writes, so a write
        // that is blocked halfway is not included.
        std::atomic<std::uint64_t> sent{0};
        std::atomic<bool> all_sent{false};
        std::thread flooder([&] {
            Octets chunk(1 << 20, 0x5A);
            boost::beast::error_code ec;
            while (sent < kFlood) {
                client.ws().write(boost::asio::buffer(chunk), ec);
                // The stop breaks the connection, which makes the blocked write fail and lets the
                // thread end with all_sent still false.
                if (ec) return;
                sent += chunk.size();
            }
            all_sent = true;
        });
        // Until every send went through or the client's sends stay blocked.
        std::uint64_t last = 0;
        // Ends once the count has stood still for 40 polls of 50 ms, about 2 s, which is taken as
        // blocked; any progress resets the run. The bound of 2400 polls limits the loop to about
        // two minutes.
        for (int quiet = 0, i = 0; i < 2400 && !all_sent && quiet < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::uint64_t now = sent.load();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        // Finished writes would mean that the proxy had taken in 128 MiB the server never read.
        EXPECT_FALSE(all_sent) << "the proxy took all " << kFlood << " octets";
        EXPECT_GT(sent.load(), 0u);

        EXPECT_EQ(commands.call("stop_rdp_proxy", Json{{"sessionId", proxy.id}}), "ok:null");
        bool refused = false;
        // The assignment keeps the latest result for the check after the loop. Polling up to 3000
        // times at 10 ms allows about 30 s for the port to close, with the flooding client still
        // connected.
        for (int i = 0; i < 3000 && !(refused = port_refuses(proxy.port)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(refused) << "the proxy's port still listens after the stop";
        // A plain EXPECT, so the test goes on to the join: returning with a joinable thread would
        // terminate the whole program.
        EXPECT_TRUE(wait_for_rdp_sessions(std::chrono::seconds(30)));
        flooder.join();  // the proxy closed the client's connection
        // Breaking off a blocked tunnel because of a stop doesn't count as a failure, so no error
        // is recorded.
        EXPECT_EQ(error_of(proxy), "ok:null");
        EXPECT_EQ(status_of(proxy), "ok:null");
    }
}

// Without a stop, a server that takes nothing ends the tunnel with an error after the limit.
TEST_F(RdpSession, AServerThatTakesNothingEndsTheTunnelWithAnError) {
    ScriptedServer server({kConfirmPlain, false, Script::After::Hold});
    auto proxy = start("127.0.0.1", server.port());
    Client client(proxy.port);
    client.send(test::request_pdu(proxy.destination, proxy.token));
    ASSERT_TRUE(client.read()) << error_of(proxy);
    // Started before the flood, so the failure line is caught whenever the time limit strikes.
    testing::internal::CaptureStderr();
    std::thread flooder([&] {
        Octets chunk(1 << 20, 0x33);
        boost::beast::error_code ec;
        // Offers 128 MiB in chunks of 1 MiB and stops at the first error, which comes when the
        // proxy gives up and closes the connection.
        for (int i = 0; i < 128 && !ec; ++i) client.ws().write(boost::asio::buffer(chunk), ec);
    });
    // The 120 s leave room for filling the buffers before the proxy's 20 s limit begins to count.
    EXPECT_TRUE(wait_for_rdp_sessions(std::chrono::seconds(120)));
    flooder.join();
    std::string text = "rdp server did not accept data within 20 s";
    EXPECT_EQ(error_of(proxy), "ok:" + json::compact(json::Out(text)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "RDP proxy session " + proxy.id + " failed: " + text + "\n");
}

}  // namespace
}  // namespace vorla::rdp
