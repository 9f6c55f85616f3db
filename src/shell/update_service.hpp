// What the page's plugin:updater commands and plugin:resources|close drive: a check that
// keeps the offered release under a resource id, and its download and installation with
// progress. The blocking work runs on threads of its own, joined when the service ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/pretty.hpp"
#include "shell/updater.hpp"

namespace vorla::shell::update {

struct UpdaterConfig {
    std::string current_version;
    std::string endpoint;
    std::string public_key;
    HttpOptions http;
    std::optional<std::string> executable;  // installed over; the running program when none
    std::uint64_t download_limit = kDownloadLimit;
};

class UpdaterService {
  public:
    using Reply = std::function<void(const Result<json::Out>&)>;
    using Message = std::function<void(const json::Out&)>;

    explicit UpdaterService(UpdaterConfig config) : config_(std::move(config)) {}
    ~UpdaterService();
    UpdaterService(const UpdaterService&) = delete;
    UpdaterService& operator=(const UpdaterService&) = delete;

    // {rid, currentVersion, version, date, body} or null; `reply` runs on a worker thread.
    void check(Reply reply);
    // Progress as {"event": "Started" | "Progress" | "Finished", "data": ...} through `message`,
    // then the signature check and the installation; null or the failure's text.
    void download_and_install(std::uint64_t rid, Message message, Reply reply);
    // Forgets the release kept under `rid`; false when there is none.
    bool close(std::uint64_t rid);

  private:
    void run(std::function<void()> work);

    UpdaterConfig config_;
    std::mutex mutex_;
    std::map<std::uint64_t, Release> releases_;
    std::uint64_t next_rid_ = 1;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
};

}  // namespace vorla::shell::update
