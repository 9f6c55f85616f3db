// Shared by the keychain tests: private folders, an App over them, and the Secret Service check.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/files.hpp"
#include "state/app.hpp"

namespace vorla::keychain::testing {

namespace fs = std::filesystem;

using test::mode_of;
using test::read_file;
using test::write_file;

// A private folder for one test.
struct TempDir : test::ScratchDir {
    TempDir() : ScratchDir("vorla-keychain") {}
};

// Data and cache folders inside a temporary folder; either can be made unavailable.
class TestApp : public state::App {
  public:
    explicit TestApp(fs::path root) : App(nullptr), root_(std::move(root)) {}
    bool cache_available = true;
    std::expected<fs::path, std::string> app_data_dir() const override {
        return root_ / "data" / "net.vorla";
    }
    std::expected<fs::path, std::string> app_cache_dir() const override {
        if (!cache_available) return std::unexpected("No cache directory");
        return root_ / "cache" / "net.vorla";
    }
    fs::path index_path() const { return root_ / "data" / "net.vorla" / "keychain-index.json"; }

  private:
    fs::path root_;
};

inline bool has_session_bus() {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return a != nullptr && *a != '\0';
}

#define VORLA_REQUIRE_SECRET_SERVICE()                                                      \
    if (!::vorla::keychain::testing::has_session_bus())                                     \
    GTEST_SKIP() << "no D-Bus session bus: run under tests/fixtures/with-session.sh for a " \
                    "private Secret Service"

// Ids no other test process uses: every test binary shares the one keyring of the session.
inline std::string unique_id(std::string_view name) {
    static std::atomic<int> counter{0};
    return "test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::string(name);
}

}  // namespace vorla::keychain::testing
