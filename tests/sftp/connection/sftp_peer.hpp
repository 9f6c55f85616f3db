// A throwaway sshd with an SFTP subsystem, a folder the test user owns on it, and helpers to
// open connections and catch progress events. Shared by the connection and remote tests.
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/peers.hpp"
#include "json/pretty.hpp"
#include "lib/command_table.hpp"
#include "sftp/connection/connection.hpp"
#include "state/app.hpp"
#include "state/terminal_state.hpp"

namespace vorla::sftp::test {

namespace fs = std::filesystem;

// Events the back end sent, in order.
class EventLog {
  public:
    state::App::EventSink sink() {
        return [this](std::string_view event, const json::Out& payload) {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), payload});
            changed_.notify_all();
        };
    }
    struct Event {
        std::string name;
        json::Out payload;
    };
    std::vector<Event> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // Waits until `done` holds for the events so far. The limit only keeps a broken build
    // from hanging the suite.
    template <typename Done>
    bool wait(Done done) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return done(events_); });
    }

  private:
    mutable std::condition_variable changed_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// One sshd per test suite (start it in SetUpTestSuite); HOME and the work folder per test.
class SftpPeer {
  public:
    explicit SftpPeer(vorla::test::SshdOptions options = {});
    const vorla::test::SshdFixture& sshd() const { return sshd_; }
    std::uint16_t port() const { return sshd_.port(); }
    state::SshConnectionConfig password_config() const;
    state::SshConnectionConfig key_config() const;

  private:
    vorla::test::SshdFixture sshd_;
};

// Per test: an isolated HOME, an App sending to `events`, a remote work folder (owned by the
// test user, who is who the server acts as) and the shared state.
class SftpWorkspace {
  public:
    explicit SftpWorkspace(const SftpPeer& peer);
    ~SftpWorkspace();

    const fs::path& work() const { return work_; }
    std::shared_ptr<state::App> app() const { return app_; }
    std::shared_ptr<state::TerminalState> state() const { return state_; }
    EventLog& events() { return events_; }

    // A new connection of the test user.
    SftpAuxiliaryConnection open() const;
    // Hands everything below `path` to the test user (files written by the test itself).
    void give_to_user(const fs::path& path) const;
    // Established TCP connections to the server's port.
    std::size_t established_connections() const;

  private:
    const SftpPeer& peer_;
    vorla::test::IsolatedHome home_;
    vorla::test::TempDir dir_{"vorla-sftp-work"};
    fs::path work_;
    EventLog events_;
    std::shared_ptr<state::App> app_;
    std::shared_ptr<state::TerminalState> state_ = std::make_shared<state::TerminalState>();
};

// Runs one command as the dispatcher would, on this thread: decode, look up, then the work.
lib::CommandResult invoke(const lib::CommandTable& table, const std::shared_ptr<state::App>& app,
                          const std::shared_ptr<state::TerminalState>& state,
                          const std::string& name, const nlohmann::json& args);

std::string sha256_of(const fs::path& path);
void write_bytes(const fs::path& path, const std::string& bytes);

}  // namespace vorla::sftp::test
