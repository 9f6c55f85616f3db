// A forward driven through vorla-ipc, one request per line, as a script would drive it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fixtures/peers.hpp"
#include "support.hpp"

extern char** environ;

namespace vorla::port_forwarding {
namespace {

using nlohmann::json;

// vorla-ipc with our environment; replies are matched by id, events kept in arrival order.
class Ipc {
  public:
    Ipc() {
        std::string program = VORLA_BINARY_DIR "/tools/vorla-ipc/vorla-ipc";
        char* argv[] = {program.data(), nullptr};
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = ::fdopen(out[0], "r");
    }
    ~Ipc() { finish(); }

    json call(const std::string& cmd, const json& args) {
        int id = ++next_id_;
        std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        EXPECT_EQ(::write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        for (;;) {
            json msg = next();
            if (msg.is_null()) return json{{"error", "vorla-ipc ended"}};
            if (msg.contains("event")) {
                events_.push_back(msg);
                continue;
            }
            if (msg["id"] == id) return msg;
        }
    }

    // Reads until an event with this name arrives for `session_id`; false at end of output.
    bool wait_for_event(const std::string& name, const std::string& session_id) {
        for (;;) {
            for (const auto& e : events_)
                if (e["event"] == name && e["payload"]["sessionId"] == session_id) return true;
            json msg = next();
            if (msg.is_null()) return false;
            if (msg.contains("event")) events_.push_back(msg);
        }
    }

    // Closes the input and reads the rest of the output; the exit status of vorla-ipc.
    int finish() {
        if (to_ >= 0) ::close(to_), to_ = -1;
        while (from_) {
            json msg = next();
            if (msg.is_null()) break;
            if (msg.contains("event")) events_.push_back(msg);
        }
        if (from_) std::fclose(from_), from_ = nullptr;
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return status_;
    }

    std::size_t count(const std::string& name, const std::string& session_id) const {
        std::size_t n = 0;
        for (const auto& e : events_)
            n += e["event"] == name && e["payload"]["sessionId"] == session_id;
        return n;
    }

  private:
    json next() {
        char* buf = nullptr;
        std::size_t cap = 0;
        ssize_t n = ::getline(&buf, &cap, from_);
        std::string line = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
        std::free(buf);
        if (line.empty()) return nullptr;
        return json::parse(line);
    }

    pid_t pid_ = -1;
    int to_ = -1;
    FILE* from_ = nullptr;
    int next_id_ = 0;
    int status_ = -1;
    std::vector<json> events_;
};

TEST(PortForwardIpc, StartListStopAndEndOfInput) {
    ::signal(SIGPIPE, SIG_IGN);
    vorla::test::IsolatedHome home;
    vorla::test::SshdFixture sshd;
    vorla::test::SshClientWrapper wrapper;
    wrapper.trust(sshd);
    vorla::test::ScopedEnv env;
    env.set("PATH", wrapper.path_with_wrapper());
    testing::EchoServer echo;

    Ipc ipc;
    json connection = {{"host", sshd.host()},
                       {"port", sshd.port()},
                       {"username", sshd.user().name},
                       {"authMethod", "password"},
                       {"password", sshd.user().password}};
    std::uint16_t first_port = vorla::test::free_port();
    json first = ipc.call("start_port_forward", {{"payload",
                                                  {{"connection", connection},
                                                   {"forward",
                                                    {{"kind", "local"},
                                                     {"bindPort", first_port},
                                                     {"targetHost", "127.0.0.1"},
                                                     {"targetPort", echo.port()}}},
                                                   {"name", "db"}}}});
    ASSERT_TRUE(first.contains("ok")) << first;
    std::string id = first["ok"];
    ASSERT_TRUE(vorla::test::wait_for_port(first_port, 20000));
    EXPECT_EQ(testing::round_trip(first_port, "over ipc"), "over ipc");

    json rows = ipc.call("list_port_forwards", json::object());
    ASSERT_EQ(rows["ok"].size(), 1u) << rows;
    EXPECT_EQ(rows["ok"][0]["sessionId"], id);
    EXPECT_EQ(rows["ok"][0]["name"], "db");

    EXPECT_EQ(ipc.call("stop_port_forward", {{"sessionId", id}}),
              json({{"id", 3}, {"ok", nullptr}}));
    EXPECT_EQ(ipc.call("list_port_forwards", json::object()),
              json({{"id", 4}, {"ok", json::array()}}));
    ASSERT_TRUE(ipc.wait_for_event("port-forward-exit", id));
    EXPECT_GE(ipc.count("port-forward-output", id), 1u);  // the password prompt

    json bad = ipc.call(
        "start_port_forward",
        {{"payload", {{"connection", connection}, {"forward", {{"kind", "x"}, {"bindPort", 0}}}}}});
    EXPECT_EQ(bad, json({{"id", 5}, {"error", "bind port is required"}}));

    // A forward still running at end of input is stopped and reports its end.
    std::uint16_t second_port = vorla::test::free_port();
    json second = ipc.call("start_port_forward",
                           {{"payload",
                             {{"connection", connection},
                              {"forward", {{"kind", "dynamic"}, {"bindPort", second_port}}}}}});
    ASSERT_TRUE(second.contains("ok")) << second;
    ASSERT_TRUE(vorla::test::wait_for_port(second_port, 20000));
    EXPECT_EQ(ipc.finish(), 0);
    EXPECT_EQ(ipc.count("port-forward-exit", second["ok"]), 1u);
    EXPECT_EQ(ipc.count("port-forward-exit", id), 1u);
    EXPECT_EQ(testing::round_trip(second_port, "x"), "");
}

}  // namespace
}  // namespace vorla::port_forwarding
