// A connected SFTP session on the suite's sshd, driven through the registered commands.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "sftp/connection/commands.hpp"
#include "sftp/remote/commands.hpp"
#include "sftp/remote/remote.hpp"
#include "sftp_peer.hpp"

namespace vorla::sftp {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// One server serves the whole suite, while each test gets its own workspace, command table and
// session, so a test cannot see another's events or pooled connections.
class SftpRemote : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { peer_ = new test::SftpPeer(); }
    static void TearDownTestSuite() { delete peer_; }

    void SetUp() override {
        register_sftp_connection_commands(table_);
        register_sftp_remote_commands(table_);
        const auto& c = peer_->password_config();
        Json conn = {{"host", c.host},
                     {"port", c.port},
                     {"username", c.username},
                     {"authMethod", c.auth_method},
                     {"password", *c.password}};
        auto r = call("connect_sftp", {{"connection", conn}});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can rely on id_
        // naming a live session.
        ASSERT_TRUE(r.has_value()) << r.error();
        id_ = (*r)["sessionId"];
    }

    lib::CommandResult call(const std::string& name, Json args) {
        if (!args.contains("sessionId")) args["sessionId"] = id_;
        return test::invoke(table_, ws_.app(), ws_.state(), name, args);
    }
    // The command's error text, or "(succeeded)".
    std::string error_of(const std::string& name, Json args) {
        auto r = call(name, std::move(args));
        return r ? "(succeeded)" : r.error();
    }
    std::string at(const std::string& relative) const { return (ws_.work() / relative).string(); }
    fs::path path(const std::string& relative) const { return ws_.work() / relative; }
    void write(const std::string& relative, const std::string& bytes) {
        test::write_bytes(path(relative), bytes);
        // Covers the whole work folder, and so also the parent folders created for a nested path
        // such as "folder/inside".
        ws_.give_to_user(ws_.work());
    }
    std::string read(const std::string& relative) const {
        return vorla::test::read_text_file(path(relative));
    }
    // A session without an entry in the map counts as zero idle connections.
    std::size_t idle_count() {
        return *ws_.state()->sftp_auxiliary_sessions->with([&](auto& map) -> std::size_t {
            auto it = map.find(id_);
            return it == map.end() ? 0 : it->second.size();
        });
    }
    // Returns a further share of the session's handle, which raises its use count. at() throws
    // when id_ has no record, so this is for a connected session.
    ssh::SshSessionHandle session() {
        return *ws_.state()->sftp_sessions->with([&](auto& m) { return m.at(id_)->ssh_session; });
    }

    // Set before the first fixture object is built, because GoogleTest runs SetUpTestSuite first;
    // the initializer of ws_ dereferences it.
    static inline test::SftpPeer* peer_ = nullptr;
    test::SftpWorkspace ws_{*peer_};
    lib::CommandTable table_;
    std::string id_;
};

}  // namespace vorla::sftp
