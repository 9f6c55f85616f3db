/*
 * Exercises SFTP connect, disconnect and the pool of auxiliary connections against a running SSH
 * server. Tests go in through the command table with JSON arguments, then check the result against
 * the shared state: the session map, the per-session pool lists and the number of established
 * connections. A session id from connecting links these, since it keys both maps and is passed to
 * each later command. Pool tests also call the take and return functions directly, because the
 * order of those calls around a disconnect decides whether a connection is kept or closed.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <future>
#include <thread>

#include "sftp/connection/commands.hpp"
#include "sftp/remote/commands.hpp"
#include "sftp_peer.hpp"

namespace vorla::sftp {
namespace {

using test::SftpPeer;
using test::SftpWorkspace;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The server is started once and shared by the suite, while googletest builds a new fixture for
// each test. Session and pool maps therefore start empty, which the absolute counts below rely on.
class SftpConnection : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { peer_ = new SftpPeer(); }
    static void TearDownTestSuite() { delete peer_; }

    void SetUp() override {
        register_sftp_connection_commands(table_);
        register_sftp_remote_commands(table_);
    }

    lib::CommandResult call(const std::string& name, const Json& args) {
        return test::invoke(table_, ws_.app(), ws_.state(), name, args);
    }
    // Absent credentials are left out of the object instead of being sent as null. A proxy in the
    // config is not copied, so a test that needs one has to add it to the JSON itself.
    Json connection_json(const state::SshConnectionConfig& c) const {
        Json j = {{"host", c.host},
                  {"port", c.port},
                  {"username", c.username},
                  {"authMethod", c.auth_method}};
        if (c.password) j["password"] = *c.password;
        if (c.private_key) j["privateKey"] = *c.private_key;
        return j;
    }
    // Uses EXPECT because ASSERT can only return from a void function. After a failed connect the
    // caller gets an empty id and carries on, so later failures in that test may only be
    // consequences.
    std::string connect() {
        auto r = call("connect_sftp", {{"connection", connection_json(peer_->password_config())}});
        EXPECT_TRUE(r.has_value()) << r.error();
        return r ? (*r)["sessionId"].get<std::string>() : "";
    }
    // Gives 0 both for a missing list and for an empty one; has_pool_list tells the two apart.
    std::size_t idle_count(const std::string& id) {
        return *ws_.state()->sftp_auxiliary_sessions->with([&](auto& map) -> std::size_t {
            auto it = map.find(id);
            return it == map.end() ? 0 : it->second.size();
        });
    }
    bool has_pool_list(const std::string& id) {
        return *ws_.state()->sftp_auxiliary_sessions->with(
            [&](auto& map) { return map.contains(id); });
    }

    static SftpPeer* peer_;
    // Dereferences peer_ during fixture construction, which works because SetUpTestSuite runs
    // before the first fixture is built.
    SftpWorkspace ws_{*peer_};
    lib::CommandTable table_;
};

SftpPeer* SftpConnection::peer_ = nullptr;

TEST_F(SftpConnection, ConnectAnswersTheSessionAndItsHomeWithEitherLogin) {
    const std::string home = peer_->sshd().user().home.string();
    for (const auto& config : {peer_->password_config(), peer_->key_config()}) {
        SCOPED_TRACE(config.auth_method);
        auto r = call("connect_sftp", {{"connection", connection_json(config)}});
        ASSERT_TRUE(r.has_value()) << r.error();
        std::string id = (*r)["sessionId"];
        EXPECT_TRUE(id.starts_with("term-")) << id;
        // Compares the serialised text, so key order and the absence of extra fields are checked
        // too. With no path requested, currentPath equals the home directory.
        EXPECT_EQ(json::compact(*r), R"({"sessionId":")" + id + R"(","homePath":")" + home +
                                         R"(","currentPath":")" + home + R"("})");
        EXPECT_TRUE(*ws_.state()->sftp_sessions->with([&](auto& m) { return m.contains(id); }));
    }
}

TEST_F(SftpConnection, AFailedConnectRegistersNothing) {
    auto config = peer_->password_config();
    config.password = "wrong";
    auto r = call("connect_sftp", {{"connection", connection_json(config)}});
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(*ws_.state()->sftp_sessions->with([](auto& m) { return m.size(); }), 0u);
}

TEST_F(SftpConnection, DisconnectTwiceIsNullAndTheSessionIsGone) {
    std::string id = connect();
    // The second pass disconnects an id that is already gone and must still succeed with null.
    for (int i = 0; i < 2; ++i) {
        auto r = call("disconnect_sftp", {{"sessionId", id}});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(r->is_null());
    }
    auto listing = call("sftp_list_directory", {{"sessionId", id}});
    ASSERT_FALSE(listing.has_value());
    // The two commands word the missing session differently, and both texts are pinned exactly.
    EXPECT_EQ(listing.error(), "sftp session not found");
    auto archive = call("sftp_compress_entry", {{"sessionId", id}, {"path", "/tmp/x"}});
    ASSERT_FALSE(archive.has_value());
    EXPECT_EQ(archive.error(), "session not found");
}

TEST_F(SftpConnection, ThePoolIsAStackOfAtMostTwo) {
    std::string id = connect();
    auto config = peer_->password_config();
    auto& pool = *ws_.state()->sftp_auxiliary_sessions;
    auto& sessions = *ws_.state()->sftp_sessions;
    // Weak pointers watch the sessions without keeping them alive, so expired() shows that the
    // last owner let go.
    std::vector<std::weak_ptr<ssh::SshSession>> opened;
    std::vector<SftpAuxiliaryConnection> taken;
    // All three are held at once, so no take can be served from the pool and each opens its own
    // connection.
    for (int i = 0; i < 3; ++i) {
        auto c = take_auxiliary_connection(*ws_.app(), pool, id, config);
        ASSERT_TRUE(c.has_value()) << c.error();
        opened.push_back(c->ssh_session);
        taken.push_back(std::move(*c));
    }
    // Returned in order 0, 1, 2: the first two fill the pool and the third finds it full. The move
    // matters because the vector outlives the loop, and a pointer left in it would keep the third
    // session alive.
    for (auto& c : taken) return_auxiliary_connection(pool, sessions, id, std::move(c));
    EXPECT_EQ(idle_count(id), 2u);
    EXPECT_FALSE(opened[0].expired());
    EXPECT_FALSE(opened[1].expired());
    EXPECT_TRUE(opened[2].expired()) << "the third one given back is closed";

    auto again = take_auxiliary_connection(*ws_.app(), pool, id, config);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->ssh_session, opened[1].lock()) << "the last given back is taken first";
    EXPECT_EQ(idle_count(id), 1u);
    // Goes back so that the disconnect below has two idle connections to close.
    return_auxiliary_connection(pool, sessions, id, std::move(*again));

    ASSERT_TRUE(disconnect_sftp_session(*ws_.state(), id).has_value());
    EXPECT_FALSE(has_pool_list(id));
    EXPECT_TRUE(opened[0].expired());
    EXPECT_TRUE(opened[1].expired());
}

TEST_F(SftpConnection, AConnectionGivenBackAfterTheDisconnectIsClosed) {
    std::string id = connect();
    auto& pool = *ws_.state()->sftp_auxiliary_sessions;
    auto c = take_auxiliary_connection(*ws_.app(), pool, id, peer_->password_config());
    ASSERT_TRUE(c.has_value()) << c.error();
    std::weak_ptr<ssh::SshSession> watched = c->ssh_session;
    ASSERT_TRUE(disconnect_sftp_session(*ws_.state(), id).has_value());
    // The id has left the session map by now, so the return must close the connection and must not
    // create a new pool list for it.
    return_auxiliary_connection(pool, *ws_.state()->sftp_sessions, id, std::move(*c));
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(has_pool_list(id));
}

TEST_F(SftpConnection, ParallelReadsLeaveAtMostTwoIdleConnections) {
    std::string id = connect();
    test::write_bytes(ws_.work() / "note.txt", "hello");
    ws_.give_to_user(ws_.work());
    // Futures from std::async block in their destructor. If an assertion returns early, the
    // threads still finish before the id they capture by reference is destroyed.
    std::vector<std::future<lib::CommandResult>> reads;
    for (int i = 0; i < 5; ++i)
        reads.push_back(std::async(std::launch::async, [&] {
            return call("sftp_read_text_file",
                        {{"sessionId", id}, {"path", (ws_.work() / "note.txt").string()}});
        }));
    for (auto& r : reads) {
        auto v = r.get();
        ASSERT_TRUE(v.has_value()) << v.error();
        EXPECT_EQ((*v)["content"], "hello");
    }
    // Only an upper bound, since how many reads overlap depends on scheduling.
    EXPECT_LE(idle_count(id), 2u);
    // The session's own connection and the idle ones; every other one has been closed.
    EXPECT_EQ(ws_.established_connections(), 1u + idle_count(id));
    ASSERT_TRUE(call("disconnect_sftp", {{"sessionId", id}}).has_value());
    EXPECT_EQ(ws_.established_connections(), 0u);
}

TEST_F(SftpConnection, ShutDownDisconnectsEverySession) {
    std::string first = connect(), second = connect();
    auto idle = take_auxiliary_connection(*ws_.app(), *ws_.state()->sftp_auxiliary_sessions, first,
                                          peer_->password_config());
    ASSERT_TRUE(idle.has_value()) << idle.error();
    return_auxiliary_connection(*ws_.state()->sftp_auxiliary_sessions, *ws_.state()->sftp_sessions,
                                first, std::move(*idle));
    // Two sessions plus the one idle connection in the first session's pool.
    EXPECT_EQ(ws_.established_connections(), 3u);
    for (const auto& hook : table_.shutdown_hooks()) hook(*ws_.state());
    EXPECT_EQ(*ws_.state()->sftp_sessions->with([](auto& m) { return m.size(); }), 0u);
    EXPECT_FALSE(has_pool_list(first));
    EXPECT_EQ(ws_.established_connections(), 0u);
    EXPECT_EQ(call("sftp_list_directory", {{"sessionId", second}}).error(),
              "sftp session not found");
}

TEST_F(SftpConnection, RequestedPathsAreTrimmedAndCanonicalisedByTheServer) {
    auto c = ws_.open();
    const std::string home = peer_->sshd().user().home.string();
    EXPECT_EQ(remote_home_path(c.ssh_session), home);
    struct Case {
        std::optional<std::string> requested;
        std::string expected;
    };
    // Absent, empty and blank requests fall back to home, and a path that does not exist still
    // resolves. The last case gives its length of 5 explicitly, because a plain literal would end
    // at the NUL; the result must keep all five characters.
    const std::vector<Case> cases = {
        {std::nullopt, home},
        {"", home},
        {" \t ", home},
        {"  /tmp  ", "/tmp"},
        {"/tmp/../etc//", "/etc"},
        {"/no/such/place", "/no/such/place"},
        {std::string("/tm\0p", 5), std::string("/tm\0p", 5)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.requested.value_or("(absent)"));
        auto r = resolve_remote_path(c.ssh_session, home, k.requested);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, k.expected);
    }
    close_auxiliary_connection(c);
}

TEST_F(SftpConnection, DisconnectEndsJumpHostTunnelsAndRemovesTheirKeyFiles) {
    vorla::test::SshClientWrapper client;
    client.trust(peer_->sshd());
    vorla::test::ScopedEnv env;
    // Has to be set before connecting, so that a client looked up through PATH resolves to the
    // wrapper.
    env.set("PATH", client.path_with_wrapper());
    auto config = peer_->key_config();
    // One server plays both roles: the jump host address is the same server that the connection
    // finally reaches.
    config.proxy =
        state::SshProxyConfig{"ssh", "127.0.0.1", peer_->port(), peer_->sshd().user().name, {}, {}};
    Json j = connection_json(config);
    j["proxy"] = {{"kind", "ssh"},
                  {"host", "127.0.0.1"},
                  {"port", peer_->port()},
                  {"username", peer_->sshd().user().name}};
    auto r = call("connect_sftp", {{"connection", j}});
    ASSERT_TRUE(r.has_value()) << r.error();
    std::string id = (*r)["sessionId"];
    ASSERT_TRUE(call("sftp_list_directory", {{"sessionId", id}}).has_value());

    auto session = *ws_.state()->sftp_sessions->with([&](auto& m) { return m.at(id); });
    ASSERT_TRUE(session->tunnel_process);
    ASSERT_TRUE(session->runtime_key_file);
    std::vector<pid_t> tunnels{session->tunnel_process->pid()};
    std::vector<fs::path> keys{*session->runtime_key_file};
    // Only the pid and the path are kept. Holding this shared pointer would keep the session alive
    // past the disconnect checked below.
    session.reset();

    auto pooled =
        take_auxiliary_connection(*ws_.app(), *ws_.state()->sftp_auxiliary_sessions, id, config);
    ASSERT_TRUE(pooled.has_value()) << pooled.error();
    ASSERT_TRUE(pooled->tunnel_process);
    tunnels.push_back(pooled->tunnel_process->pid());
    if (pooled->runtime_key_file) keys.push_back(*pooled->runtime_key_file);
    return_auxiliary_connection(*ws_.state()->sftp_auxiliary_sessions, *ws_.state()->sftp_sessions,
                                id, std::move(*pooled));
    // Proves the files exist first, so that their absence after the disconnect means they were
    // removed.
    for (const auto& k : keys) EXPECT_TRUE(fs::exists(k)) << k;

    ASSERT_TRUE(call("disconnect_sftp", {{"sessionId", id}}).has_value());
    for (pid_t pid : tunnels) {
        // Signal 0 delivers nothing and only tests whether the pid exists. An exited child that
        // nobody has waited for still counts as existing, so ESRCH also shows that the tunnel was
        // reaped.
        EXPECT_EQ(::kill(pid, 0), -1) << "tunnel " << pid << " still runs";
        EXPECT_EQ(errno, ESRCH);
    }
    for (const auto& k : keys) EXPECT_FALSE(fs::exists(k)) << k;
}

}  // namespace
}  // namespace vorla::sftp
