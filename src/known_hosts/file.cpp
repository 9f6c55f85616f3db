#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "known_hosts/known_hosts.hpp"
#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"

namespace vorla::known_hosts {

namespace fs = std::filesystem;
using platform::os_error_text;

namespace {

std::optional<std::string> password_database_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* out = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir &&
        *out->pw_dir && platform::is_valid_utf8(out->pw_dir))
        return std::string(out->pw_dir);
    return std::nullopt;
}

// Same folder, then rename, so a failed write never leaves a shortened file. The new file
// keeps the old one's permissions; a link is followed so the user's link stays in place.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view text) {
    std::error_code ec;
    fs::path target = fs::is_symlink(path, ec) ? fs::canonical(path, ec) : path;
    if (ec) return std::unexpected(os_error_text(ec.value()));
    struct stat st {};
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    std::string tmp = target.string() + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(code));
    };
    if (::fchmod(fd, mode) != 0) return fail(errno);
    if (auto w = platform::write_all(fd, text); !w) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(w.error());
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(e));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(e));
    }
    platform::sync_parent_folder(target.string());
    return {};
}

// The .ssh folder is private, as OpenSSH makes it; its ancestors get the usual mode.
std::expected<void, std::string> ensure_folder(const fs::path& file) {
    fs::path folder = file.parent_path();
    if (folder.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    if (fs::path up = folder.parent_path(); !up.empty()) {
        fs::create_directories(up, ec);
        if (ec) return std::unexpected(os_error_text(ec.value()));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(os_error_text(errno));
    return {};
}

}  // namespace

std::mutex& known_hosts_mutex() {
    static std::mutex m;
    return m;
}

std::expected<fs::path, std::string> known_hosts_path() {
    std::optional<std::string> home;
    if (const char* h = std::getenv("HOME"); h != nullptr && platform::is_valid_utf8(h))
        home = h;
    else
        home = password_database_home();
    if (!home) return std::unexpected("failed to resolve home directory");
    std::string path = *home;
    if (!path.empty() && !path.ends_with('/')) path += '/';
    path += ".ssh/known_hosts";
    return fs::path(path);
}

std::expected<std::optional<std::string>, std::string> read_known_hosts_bytes(
    const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
        return std::unexpected(os_error_text(errno));
    }
    auto text = platform::read_to_end(fd);
    ::close(fd);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>{std::move(*text)};
}

std::expected<std::optional<std::string>, std::string> read_known_hosts_file(const fs::path& path) {
    auto text = read_known_hosts_bytes(path);
    if (text && *text && !platform::is_valid_utf8(**text))
        return std::unexpected("stream did not contain valid UTF-8");
    return text;
}

json::Out known_hosts_listing_json(const KnownHostsListing& listing) {
    json::Out out = json::Out::object();
    out["path"] = listing.path;
    json::Out entries = json::Out::array();
    for (const auto& e : listing.entries) entries.push_back(known_host_entry_json(e));
    out["entries"] = std::move(entries);
    return out;
}

std::expected<KnownHostsListing, std::string> list_known_hosts() {
    auto path = known_hosts_path();
    if (!path) return std::unexpected(path.error());
    auto text = read_known_hosts_file(*path);
    if (!text) return std::unexpected(text.error());
    return KnownHostsListing{path->string(), parse_known_hosts(text->value_or(""))};
}

std::expected<void, std::string> remove_known_host_entry(std::uint64_t line_number) {
    auto path = known_hosts_path();
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(known_hosts_mutex());
    auto text = read_known_hosts_file(*path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::unexpected(os_error_text(ENOENT));
    auto rest = text_without_line(**text, line_number);
    if (!rest) return std::unexpected("known_hosts entry not found");
    return replace_file(*path, *rest);
}

std::expected<void, std::string> append_known_hosts_line(const fs::path& path,
                                                         std::string_view line) {
    if (auto f = ensure_folder(path); !f) return f;
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return std::unexpected(os_error_text(e));
    }
    if (st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') text += '\n';
    }
    text += line;
    text += '\n';
    auto w = platform::write_all(fd, text);
    if (::close(fd) != 0 && w) return std::unexpected(os_error_text(errno));
    return w;
}

}  // namespace vorla::known_hosts
