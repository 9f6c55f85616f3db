// A test's own sshd (with its own settings) and a connected SFTP session on it.
#pragma once

#include "remote_test_base.hpp"

namespace vorla::sftp::test {

// Connects in the constructor, once both command sets are in the table, and runs later commands
// under that session's id.
struct OwnPeerSession {
    explicit OwnPeerSession(const std::vector<std::string>& sshd_config)
        : peer(vorla::test::SshdOptions{sshd_config}), ws(peer) {
        register_sftp_connection_commands(table);
        register_sftp_remote_commands(table);
        const auto& c = peer.password_config();
        auto connected = call("connect_sftp", {{"connection",
                                                {{"host", c.host},
                                                 {"port", c.port},
                                                 {"username", c.username},
                                                 {"authMethod", c.auth_method},
                                                 {"password", *c.password}}}});
        // A failed connect raises nothing here and leaves id empty, so a test checks id before it
        // goes on.
        if (connected) id = (*connected)["sessionId"];
    }
    lib::CommandResult call(const std::string& name, nlohmann::json args) {
        // The constructor's connect runs while id is still empty and so goes out without a
        // sessionId; an id already in args wins.
        if (!id.empty() && !args.contains("sessionId")) args["sessionId"] = id;
        return invoke(table, ws.app(), ws.state(), name, args);
    }
    std::string at(const std::string& relative) const { return (ws.work() / relative).string(); }

    // Stays above ws, which is built from it: members are built in this order and destroyed in
    // reverse.
    SftpPeer peer;
    SftpWorkspace ws;
    lib::CommandTable table;
    std::string id;  // empty when the connect failed
};

}  // namespace vorla::sftp::test
