#include "json/store_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"

namespace vorla::json {

namespace fs = std::filesystem;
using platform::os_error_text;

std::expected<std::optional<std::string>, std::string> read_store_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    auto read = platform::read_to_end(fd);
    ::close(fd);
    if (!read) return std::unexpected(read.error());
    std::string text = std::move(*read);
    if (!platform::is_valid_utf8(text))
        return std::unexpected("stream did not contain valid UTF-8");
    return std::optional<std::string>{std::move(text)};
}

std::expected<void, std::string> ensure_parent_directory(const fs::path& path) {
    fs::path parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(parent, ec)) return {};
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    return {};
}

namespace {

constexpr std::string_view kUniquePart = ".XXXXXX";
constexpr std::string_view kTemporaryEnd = ".tmp";

// "snippets.XXXXXX.tmp" beside "snippets.json".
std::string temporary_pattern(const fs::path& path) {
    return (path.parent_path() / path.stem()).string() + std::string(kUniquePart) +
           std::string(kTemporaryEnd);
}

// A temporary of this store: "<stem>.tmp" (the fixed name of older saves) or
// "<stem>.XXXXXX.tmp".
bool is_own_temporary(const fs::path& path, const std::string& name) {
    std::string stem = path.stem().string();
    if (name == stem + std::string(kTemporaryEnd)) return true;
    std::size_t length = stem.size() + kUniquePart.size() + kTemporaryEnd.size();
    return name.size() == length && name.starts_with(stem + ".") && name.ends_with(kTemporaryEnd) &&
           name.find('/') == std::string::npos;
}

}  // namespace

std::expected<platform::FileLock, std::string> lock_store_file(const fs::path& path) {
    if (auto r = ensure_parent_directory(path); !r) return std::unexpected(r.error());
    fs::path lock_path = path;
    lock_path += ".lock";
    auto lock = platform::FileLock::acquire(
        lock_path.string(), std::chrono::seconds(20),
        "'" + path.filename().string() + "' is in use by another Vorla process");
    if (!lock) return lock;
    // Every writer holds this lock, so a temporary found now belongs to a save that died.
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (is_own_temporary(path, it->path().filename().string())) ::unlink(it->path().c_str());
    }
    return lock;
}

std::expected<void, std::string> write_store_file(const fs::path& path, std::string_view text) {
    if (auto r = ensure_parent_directory(path); !r) return r;
    std::string tmp = temporary_pattern(path);
    int fd = ::mkostemps(tmp.data(), static_cast<int>(kTemporaryEnd.size()), O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // A failed save leaves the old file as it was and no temporary beside it.
    auto fail = [&](std::string message) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(message));
    };
    if (auto written = platform::write_all(fd, text); !written) return fail(written.error());
    // On disk before the rename, so a power cut cannot leave an empty file under the real name.
    if (::fsync(fd) != 0) return fail(os_error_text(errno));
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(os_error_text(errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
    platform::sync_parent_folder(path.string());
    // What an interrupted save of an older version left under the fixed name.
    fs::path legacy = path;
    legacy.replace_extension(kTemporaryEnd);
    ::unlink(legacy.c_str());
    return {};
}

}  // namespace vorla::json
