#include "json/store_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::expected<void, std::string> write_store_file(const fs::path& path, std::string_view text) {
    if (auto r = ensure_parent_directory(path); !r) return r;
    fs::path tmp = path;
    tmp.replace_extension("tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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
    return {};
}

}  // namespace vorla::json
