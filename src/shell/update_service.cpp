/*
 * Looks for a newer release and installs it over the executable, each job on a thread the service
 * owns. A check stores the release it found under a new id, and the download later looks that id
 * up, tests version and signature, fetches into a temporary file, verifies the bytes and installs
 * them. The mutex guards the release map, the id counter and the thread list; the configuration is
 * only read. The destructor joins the threads, so a job may use `this` throughout.
 */
#include "shell/update_service.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/os_error.hpp"

namespace vorla::shell::update {

namespace {

// The downloaded package, in the executable's folder; removed when it goes out of scope.
class PartFile {
  public:
    static Result<PartFile> create(const std::string& executable) {
        // For /opt/app/vorla the template is /opt/app/.vorla-download-XXXXXX. mkostemp overwrites
        // the six X's in this string, so `path` then holds the real name that the destructor
        // unlinks.
        std::string path =
            (std::filesystem::path(executable).parent_path() / ".vorla-download-XXXXXX").string();
        int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) return std::unexpected(platform::os_error_text(errno));
        return PartFile(fd, std::move(path));
    }
    // The source's descriptor becomes -1, which its destructor takes as nothing to do; otherwise
    // moving the object into the Result would close and delete the file at once.
    PartFile(PartFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
    PartFile& operator=(PartFile&&) = delete;
    ~PartFile() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    PartFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace

UpdaterService::~UpdaterService() {
    // Set before the joins, so a running download can see it and end early. A check is not given
    // this flag and is waited for.
    stopping_ = true;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but joined without it: a worker may still need the mutex to
        // store its release, and joining while holding it would deadlock.
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

void UpdaterService::run(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
}

void UpdaterService::check(Reply reply) {
    // With no endpoint the reply runs on the caller's thread, before this method returns.
    if (config_.endpoint.empty()) return reply(json::Out(nullptr));
    run([this, reply = std::move(reply)] {
        auto text = fetch_text(config_.endpoint, config_.http);
        if (!text) return reply(std::unexpected(text.error()));
        // An empty optional is the server's "nothing new", not a failure, so the page gets null.
        if (!*text) return reply(json::Out(nullptr));
        auto release = read_manifest(**text);
        if (!release) return reply(std::unexpected(release.error()));
        if (!is_newer_version(release->version, config_.current_version))
            return reply(json::Out(nullptr));
        json::Out out = json::Out::object();
        {
            std::lock_guard lock(mutex_);
            // Each successful check takes a fresh id, even for the same release: two checks give 1
            // and 2, and closing 1 leaves 2 usable.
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
        // Copied under the lock, so closing the id during the download does not disturb the job.
        if (auto it = releases_.find(rid); it != releases_.end()) release = it->second;
    }
    if (!release)
        return reply(std::unexpected("update resource " + std::to_string(rid) + " not found"));
    run([this, release = *release, message = std::move(message), reply = std::move(reply)] {
        // What is installed must be what was signed, and newer than what runs: a release
        // endpoint can offer an old, validly signed package under any version.
        if (!is_newer_version(release.version, config_.current_version))
            return reply(std::unexpected("the offered version " + release.version +
                                         " is not newer than " + config_.current_version));
        // These checks need only the manifest's data, so a bad signature or a mismatched name is
        // refused before a temporary file exists or any package byte is fetched.
        auto comment = signed_trusted_comment(config_.public_key, release.signature);
        if (!comment) return reply(std::unexpected(comment.error()));
        if (auto named = check_signed_package(*comment, release.url, release.version); !named)
            return reply(std::unexpected(named.error()));
        std::string target;
        if (config_.executable) {
            target = *config_.executable;
        } else if (auto self = running_executable()) {
            target = *self;
        } else {
            return reply(std::unexpected(self.error()));
        }
        // Beside the executable, and gone again whatever happens.
        auto part = PartFile::create(target);
        if (!part) return reply(std::unexpected(part.error()));

        DownloadCallbacks callbacks;
        callbacks.cancel = &stopping_;
        callbacks.started = [&](std::optional<std::uint64_t> length) {
            json::Out data = json::Out::object();
            // Left out when the length is unknown, so the page must cope without a total.
            if (length) data["contentLength"] = *length;
            message(json::Out{{"event", "Started"}, {"data", data}});
        };
        callbacks.chunk = [&](std::size_t n) {
            message(json::Out{{"event", "Progress"}, {"data", json::Out{{"chunkLength", n}}}});
        };
        if (auto got = download_to_file(release.url, config_.http, callbacks, part->fd(),
                                        config_.download_limit);
            !got)
            return reply(std::unexpected(got.error()));
        // Marks the end of the transfer only: verification or installation can still fail, and the
        // reply alone tells the outcome.
        message(json::Out{{"event", "Finished"}});
        // The earlier check covered just the trusted comment; this one covers the downloaded
        // bytes, and must pass before the target is touched.
        if (auto v = verify_minisign_file(config_.public_key, release.signature, part->path()); !v)
            return reply(std::unexpected(v.error()));
        if (auto installed = install_package_file(part->path(), target); !installed)
            return reply(std::unexpected(installed.error()));
        reply(json::Out(nullptr));
    });
}

bool UpdaterService::close(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    return releases_.erase(rid) > 0;
}

}  // namespace vorla::shell::update
