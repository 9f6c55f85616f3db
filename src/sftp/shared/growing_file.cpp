/*
 * Lets readers follow a file while its writer is still filling it. The writer reports progress,
 * completion or failure under the object's mutex and wakes the waiting readers, which recheck the
 * state in one shared loop. A separate process-wide map, with its own mutex, hands out shared
 * ownership by path.
 */
#include "sftp/shared/growing_file.hpp"

#include <algorithm>
#include <chrono>
#include <map>

namespace vorla::sftp {

namespace {

// How often a waiting reader looks at its stop flag: the application's end is no signal.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

std::mutex g_files_m;
std::map<std::string, std::shared_ptr<GrowingFile>> g_files;

}  // namespace

void GrowingFile::written_up_to(std::uint64_t end) {
    {
        std::lock_guard l(m_);
        // A repeated or lower report must not restart the stall clock: after 8192, a report of
        // 4096 changes nothing.
        if (end <= written_) return;
        written_ = std::min(end, size_);
        grew_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

void GrowingFile::complete() {
    {
        std::lock_guard l(m_);
        // The first final state wins: a failed file cannot become complete, nor a complete one
        // fail.
        if (failure_) return;
        written_ = size_;
        complete_ = true;
    }
    changed_.notify_all();
}

void GrowingFile::fail(const std::string& reason) {
    {
        std::lock_guard l(m_);
        if (complete_ || failure_) return;
        failure_ = reason;
    }
    changed_.notify_all();
}

std::expected<bool, std::string> GrowingFile::wait_for(std::uint64_t end,
                                                       const std::atomic<bool>& stop) {
    // written_ never exceeds size_, so an unclamped end past the size could never be reached.
    return wait_until(false, std::min(end, size_), stop);
}

std::expected<bool, std::string> GrowingFile::wait_complete(const std::atomic<bool>& stop) {
    return wait_until(true, size_, stop);
}

std::expected<bool, std::string> GrowingFile::wait_until(bool need_complete, std::uint64_t end,
                                                         const std::atomic<bool>& stop) {
    std::unique_lock l(m_);
    for (;;) {
        // The order matters: failure beats bytes already written, and bytes already there beat a
        // set stop flag.
        if (failure_) return std::unexpected(*failure_);
        if (need_complete ? complete_ : written_ >= end) return true;
        if (stop) return false;
        // Only bytes that do not come are a stall: once all are in, the writer's last check
        // (and its sync) may take what it takes.
        if (written_ < end && std::chrono::steady_clock::now() - grew_ >= stall_limit_)
            return std::unexpected(std::string(kStalledGrowingFile));
        // Releases the mutex while asleep, so the writer can get in.
        changed_.wait_for(l, kStopCheck);
    }
}

void publish_growing_file(const std::string& path, std::shared_ptr<GrowingFile> file) {
    std::lock_guard l(g_files_m);
    g_files[path] = std::move(file);
}

void forget_growing_file(const std::string& path) {
    std::lock_guard l(g_files_m);
    g_files.erase(path);
}

std::shared_ptr<GrowingFile> find_growing_file(const std::string& path) {
    std::lock_guard l(g_files_m);
    auto it = g_files.find(path);
    // The caller shares ownership, so the object survives a later forget_growing_file.
    return it == g_files.end() ? nullptr : it->second;
}

}  // namespace vorla::sftp
