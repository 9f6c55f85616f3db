#include "shell/update_service.hpp"

namespace vorla::shell::update {

UpdaterService::~UpdaterService() {
    stopping_ = true;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

void UpdaterService::run(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
}

void UpdaterService::check(Reply reply) {
    if (config_.endpoint.empty()) return reply(json::Out(nullptr));
    run([this, reply = std::move(reply)] {
        auto text = fetch_text(config_.endpoint, config_.http);
        if (!text) return reply(std::unexpected(text.error()));
        if (!*text) return reply(json::Out(nullptr));
        auto release = read_manifest(**text);
        if (!release) return reply(std::unexpected(release.error()));
        if (!is_newer_version(release->version, config_.current_version))
            return reply(json::Out(nullptr));
        json::Out out = json::Out::object();
        {
            std::lock_guard lock(mutex_);
            std::uint64_t rid = next_rid_++;
            out["rid"] = rid;
            releases_[rid] = *release;
        }
        out["currentVersion"] = config_.current_version;
        out["version"] = release->version;
        out["date"] = release->date ? json::Out(*release->date) : json::Out(nullptr);
        out["body"] = release->notes ? json::Out(*release->notes) : json::Out(nullptr);
        reply(out);
    });
}

void UpdaterService::download_and_install(std::uint64_t rid, Message message, Reply reply) {
    std::optional<Release> release;
    {
        std::lock_guard lock(mutex_);
        if (auto it = releases_.find(rid); it != releases_.end()) release = it->second;
    }
    if (!release)
        return reply(std::unexpected("update resource " + std::to_string(rid) + " not found"));
    run([this, release = *release, message = std::move(message), reply = std::move(reply)] {
        DownloadCallbacks callbacks;
        callbacks.cancel = &stopping_;
        callbacks.started = [&](std::optional<std::uint64_t> length) {
            json::Out data = json::Out::object();
            if (length) data["contentLength"] = *length;
            message(json::Out{{"event", "Started"}, {"data", data}});
        };
        callbacks.chunk = [&](std::size_t n) {
            message(json::Out{{"event", "Progress"}, {"data", json::Out{{"chunkLength", n}}}});
        };
        auto package = download(release.url, config_.http, callbacks);
        if (!package) return reply(std::unexpected(package.error()));
        message(json::Out{{"event", "Finished"}});
        if (auto v = verify_minisign(config_.public_key, release.signature, *package); !v)
            return reply(std::unexpected(v.error()));
        std::string target;
        if (config_.executable) {
            target = *config_.executable;
        } else if (auto self = running_executable()) {
            target = *self;
        } else {
            return reply(std::unexpected(self.error()));
        }
        if (auto installed = install_package(*package, target); !installed)
            return reply(std::unexpected(installed.error()));
        reply(json::Out(nullptr));
    });
}

bool UpdaterService::close(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    return releases_.erase(rid) > 0;
}

}  // namespace vorla::shell::update
