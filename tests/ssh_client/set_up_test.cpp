// What a start sets up for the client, and that a start that fails undoes it.
#include "ssh_client/set_up.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/peers.hpp"

namespace vorla::ssh_client {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeyText =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

TEST(ClientSetUp, UndoesTheBridgeAndTheFilesUnlessReleased) {
    test::IsolatedHome home;
    state::App app(nullptr);
    state::SshConnectionConfig config;
    config.host = "srv";
    config.port = 2222;
    config.username = "ann";
    // Nothing connects to the bridge, so the proxy is never asked.
    config.proxy = state::SshProxyConfig{"http", "127.0.0.1", 1, {}, {}, {}};
    for (bool released : {false, true}) {
        SCOPED_TRACE(released ? "released" : "not released");
        fs::path key, certificate;
        std::shared_ptr<std::atomic<bool>> stop;
        {
            ClientSetUp setup;
            ASSERT_TRUE(setup.open_route(config));
            ASSERT_TRUE(setup.add_key_file(app, {kKeyText, ""}));
            auto written =
                keychain::write_runtime_secret_file(app, "cert", "ssh-ed25519 AAAA", "pub");
            ASSERT_TRUE(written) << written.error();
            setup.add_certificate_file(*written);

            auto line = setup.line(ClientUse::Terminal, config);
            EXPECT_EQ(line.route.kind, ProxyRoute::Kind::Bridge);
            EXPECT_NE(line.bridge_port, 0);
            EXPECT_EQ(line.port, 2222);
            ASSERT_TRUE(line.key_file && line.certificate_file);
            key = *line.key_file;
            certificate = *line.certificate_file;
            EXPECT_TRUE(key.filename().string().ends_with("-inline-key.key")) << key;
            EXPECT_EQ(setup.secret_files(), (std::vector<fs::path>{key, certificate}));
            stop = setup.bridge_stop_flag();
            ASSERT_TRUE(stop && setup.bridge_failure());
            EXPECT_FALSE(stop->load());
            if (released) setup.release();
        }
        EXPECT_EQ(fs::exists(key), released);
        EXPECT_EQ(fs::exists(certificate), released);
        EXPECT_EQ(stop->load(), !released);
        stop->store(true);
        fs::remove(key);
        fs::remove(certificate);
    }
}

TEST(ClientSetUp, AKeyPathIsPassedOnAndNeverDeleted) {
    test::IsolatedHome home;
    state::App app(nullptr);
    const fs::path key = home.path() / "id_ed25519";
    test::write_text_file(key, kKeyText);
    {
        ClientSetUp setup;
        ASSERT_TRUE(setup.add_key_file(app, {"  " + key.string() + " ", "label"}));
        ASSERT_TRUE(setup.add_key_file(app, {" \n ", "blank"}));  // adds nothing
        EXPECT_EQ(setup.key_file(), key.string());
        EXPECT_TRUE(setup.secret_files().empty());
        auto line = setup.line(ClientUse::Forward, {});
        EXPECT_EQ(line.route.kind, ProxyRoute::Kind::Direct);
        EXPECT_FALSE(line.certificate_file);
    }
    EXPECT_TRUE(fs::exists(key));
}

TEST(ClientSetUp, RefusedRoutesSetNothingUp) {
    state::SshConnectionConfig config;
    config.proxy = state::SshProxyConfig{"socks5", "127.0.0.1", 1, {}, {}, {}};
    ClientSetUp setup;
    auto opened = setup.open_route(config);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "unsupported proxy type: socks5");
    EXPECT_FALSE(setup.bridge_stop_flag());
}

}  // namespace
}  // namespace vorla::ssh_client
