// Shared by the port-forward tests: a loop-back echo server, a plain TCP client, and a back end
// whose events are recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/pretty.hpp"
#include "lib/startup.hpp"

namespace vorla::port_forwarding::testing {

inline int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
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

// Sends `text` on a new connection to 127.0.0.1:`port` and returns what comes back (as many
// bytes as were sent, or less at end of stream); empty when nothing accepts there.
inline std::string round_trip(std::uint16_t port, const std::string& text) {
    int fd = connect_loopback(port);
    if (fd < 0) return "";
    send_all(fd, text);
    std::string back = read_some(fd, text.size());
    ::close(fd);
    return back;
}

// Echoes every byte of every connection, each on its own thread, until destroyed.
class EchoServer {
  public:
    EchoServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                std::lock_guard lock(mutex_);
                connections_.push_back(fd);
                workers_.emplace_back([fd] {
                    char buf[4096];
                    for (;;) {
                        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0) return;
                        send_all(fd, std::string(buf, static_cast<std::size_t>(n)));
                    }
                });
            }
        });
    }
    ~EchoServer() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        for (auto& w : workers_) w.join();
        for (int fd : connections_) ::close(fd);
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
};

struct Event {
    std::string name;
    json::Out payload;
};

class EventLog {
  public:
    void add(std::string_view name, const json::Out& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), payload});
        changed_.notify_all();
    }
    std::vector<Event> of(const std::string& session_id) const {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.payload.value("sessionId", "") == session_id) out.push_back(e);
        return out;
    }
    std::string output(const std::string& session_id) const {
        std::string out;
        for (const auto& e : of(session_id))
            if (e.name == "port-forward-output") out += e.payload["data"].get<std::string>();
        return out;
    }
    std::size_t exits(const std::string& session_id) const {
        std::size_t n = 0;
        for (const auto& e : of(session_id)) n += e.name == "port-forward-exit";
        return n;
    }
    // Waits until `done` holds. The limit only keeps a broken build from hanging the suite.
    bool wait(const std::function<bool()>& done) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            lock.unlock();
            bool ok = done();
            lock.lock();
            return ok;
        });
    }
    bool wait_for_exit(const std::string& id) const {
        return wait([&] { return exits(id) > 0; });
    }
    bool wait_for_output(const std::string& id, const std::string& text) const {
        return wait([&] { return output(id).find(text) != std::string::npos; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

// The back end as the page drives it: requests through the dispatcher, events recorded.
class Driver {
  public:
    Driver()
        : backend_(std::make_unique<lib::Backend>(
              [log = log_](std::string_view name, const json::Out& p) { log->add(name, p); })) {}
    ~Driver() { backend_.reset(); }

    lib::CommandResult call(const std::string& name, nlohmann::json args) {
        std::promise<lib::CommandResult> done;
        lib::Request r;
        r.name = name;
        r.payload.value = std::move(args);
        r.reply = [&](const lib::CommandResult& result) { done.set_value(result); };
        backend_->delivery().deliver(std::move(r));
        return done.get_future().get();
    }

    lib::Backend& backend() { return *backend_; }
    EventLog& log() { return *log_; }
    void shut_down() { backend_.reset(); }

  private:
    std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
    std::unique_ptr<lib::Backend> backend_;
};

}  // namespace vorla::port_forwarding::testing
