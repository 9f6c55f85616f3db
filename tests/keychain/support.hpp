// Shared by the keychain tests: private folders, an App over them, and the Secret Service check.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "state/app.hpp"

namespace vorla::keychain::testing {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vorla-keychain-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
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

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace vorla::keychain::testing
