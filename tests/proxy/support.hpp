// For the proxy tests: proxy settings on loopback and a scripted one-connection server.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/loopback.hpp"
#include "state/ssh_connection.hpp"

namespace vorla::proxy::testing {

inline state::SshProxyConfig proxy_at(std::string kind, std::uint16_t port,
                                      std::optional<std::string> user = std::nullopt,
                                      std::optional<std::string> pass = std::nullopt) {
    state::SshProxyConfig p;
    p.kind = std::move(kind);
    p.host = "127.0.0.1";
    p.port = port;
    p.username = std::move(user);
    p.password = std::move(pass);
    return p;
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
        listener_ = test::listen_loopback(port_);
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
                    std::string b = test::read_some(fd, 1);
                    if (b.empty()) break;
                    received_ += b;
                }
            } else {
                received_ += test::read_some(fd, s.expect);
            }
            test::send_all(fd, s.reply);
            if (s.close_after) {
                ::close(fd);
                return;
            }
        }
        received_ += test::read_to_end(fd);
        test::send_all(fd, farewell_);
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

}  // namespace vorla::proxy::testing
