// Small loopback peers for the proxy tests: a scripted one-connection server and an echo server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vorla::proxy::testing {

inline int listen_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 8);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

inline int connect_loopback(std::uint16_t port, const char* address = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `n` bytes or end of stream.
inline std::string read_some(int fd, std::size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
        ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

inline std::string read_to_end(int fd) { return read_some(fd, static_cast<std::size_t>(-1)); }

inline void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// One step of a scripted peer: read `expect` bytes (0: read an HTTP head up to its blank
// line), then send `reply` in one write. `close_after` ends the connection right there.
struct Step {
    std::size_t expect;
    std::string reply;
    bool close_after = false;
};

// Accepts one connection, plays the steps, then records everything else until end of stream
// and answers that end with `farewell` before it closes.
class ScriptedServer {
  public:
    explicit ScriptedServer(std::vector<Step> steps, std::string farewell = "")
        : steps_(std::move(steps)), farewell_(std::move(farewell)) {
        listener_ = listen_loopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer() {
        ::shutdown(listener_, SHUT_RDWR);  // wakes accept when nobody connected
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // Everything the client sent; call after the client has closed its side.
    const std::string& received() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }
    bool accepted() {
        if (thread_.joinable()) thread_.join();
        return accepted_;
    }

  private:
    void run() {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        accepted_ = true;
        for (const auto& s : steps_) {
            if (s.expect == 0) {
                while (received_.find("\r\n\r\n") == std::string::npos) {
                    std::string b = read_some(fd, 1);
                    if (b.empty()) break;
                    received_ += b;
                }
            } else {
                received_ += read_some(fd, s.expect);
            }
            send_all(fd, s.reply);
            if (s.close_after) {
                ::close(fd);
                return;
            }
        }
        received_ += read_to_end(fd);
        send_all(fd, farewell_);
        ::close(fd);
    }

    std::vector<Step> steps_;
    std::string farewell_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::string received_;
    bool accepted_ = false;
    std::thread thread_;
};

// Echoes every connection's bytes; at the client's end of stream sends "bye" and closes.
class EchoServer {
  public:
    EchoServer() {
        listener_ = listen_loopback(port_);
        thread_ = std::thread([this] {
            for (;;) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                char buf[4096];
                for (;;) {
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    send_all(fd, std::string(buf, static_cast<std::size_t>(n)));
                }
                send_all(fd, "bye");
                ::close(fd);
            }
        });
    }
    ~EchoServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace vorla::proxy::testing
