// A local file this process is still writing from its start (a picked file being staged) that
// an upload may already read: it reads only bytes written, and names nothing until the file is
// complete. Files are found by the path they were given once named.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::sftp {

// A reader waiting for bytes gives up once none has come for this long.
inline constexpr std::chrono::milliseconds kGrowingFileStallLimit{60'000};
inline constexpr std::string_view kStalledGrowingFile = "the file being staged stopped arriving";

class GrowingFile {
  public:
    explicit GrowingFile(std::uint64_t size,
                         std::chrono::milliseconds stall_limit = kGrowingFileStallLimit)
        : size_(size), stall_limit_(stall_limit) {}

    // The size the file will have once complete.
    std::uint64_t size() const { return size_; }

    // The writer's side: every byte before `end` is written; all `size()` bytes are in and
    // checked; or the file will never be complete, for the reason given.
    void written_up_to(std::uint64_t end);
    void complete();
    void fail(const std::string& reason);

    // The reader's side: waits until every byte before `end` (at most the size) is written.
    // False when `stop` was set meanwhile; the writer's reason once it failed, and
    // kStalledGrowingFile once no byte has come for the stall limit.
    std::expected<bool, std::string> wait_for(std::uint64_t end, const std::atomic<bool>& stop);
    // Waits for the file to be complete, as above.
    std::expected<bool, std::string> wait_complete(const std::atomic<bool>& stop);

  private:
    std::expected<bool, std::string> wait_until(bool need_complete, std::uint64_t end,
                                                const std::atomic<bool>& stop);

    const std::uint64_t size_;
    const std::chrono::milliseconds stall_limit_;
    std::mutex m_;
    std::condition_variable changed_;
    std::uint64_t written_ = 0;
    std::chrono::steady_clock::time_point grew_ = std::chrono::steady_clock::now();
    bool complete_ = false;
    std::optional<std::string> failure_;
};

// Makes `file` what an upload of `path` reads; forgotten again (the file is gone or finished
// with).
void publish_growing_file(const std::string& path, std::shared_ptr<GrowingFile> file);
void forget_growing_file(const std::string& path);
// The file still being written under `path`, if any.
std::shared_ptr<GrowingFile> find_growing_file(const std::string& path);

}  // namespace vorla::sftp
