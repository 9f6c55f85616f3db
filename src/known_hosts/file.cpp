/*
 * Finds, reads and edits the user's known_hosts file. Listing and removal resolve the path, read
 * the file and check that it is UTF-8 before using its text. Removal then replaces the whole file
 * under a mutex shared by the process, while an append only adds bytes at the end.
 */
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "known_hosts/known_hosts.hpp"
#include "platform/local_fs.hpp"
#include "platform/os_error.hpp"
#include "platform/password_database.hpp"
#include "platform/utf8.hpp"

namespace vorla::known_hosts {

namespace fs = std::filesystem;
using platform::os_error_text;

namespace {

// The .ssh folder is private, as OpenSSH makes it; its ancestors get the usual mode.
std::expected<void, std::string> ensure_folder(const fs::path& file) {
    fs::path folder = file.parent_path();
    // A bare file name has no parent part, so there is no folder to make.
    if (folder.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    if (fs::path up = folder.parent_path(); !up.empty()) {
        fs::create_directories(up, ec);
        if (ec) return std::unexpected(os_error_text(ec.value()));
    }
    // Another process may have made the folder since the check above, so EEXIST counts as success.
    if (int e = platform::make_directory_with_mode(folder.string(), 0700); e != 0 && e != EEXIST)
        return std::unexpected(os_error_text(e));
    return {};
}

}  // namespace

// The local static is built on first use, even with several threads calling. It orders threads of
// this process only.
std::mutex& known_hosts_mutex() {
    static std::mutex m;
    return m;
}

std::expected<fs::path, std::string> known_hosts_path() {
    std::optional<std::string> home;
    if (const char* h = std::getenv("HOME"); h != nullptr && platform::is_valid_utf8(h))
        home = h;
    else if (auto db = platform::password_database_home(); db && platform::is_valid_utf8(*db))
        home = std::move(db);
    if (!home) return std::unexpected("failed to resolve home directory");
    std::string path = *home;
    // HOME "/" gives "/.ssh/known_hosts" without a doubled slash, and an empty HOME gives the
    // relative path ".ssh/known_hosts".
    if (!path.empty() && !path.ends_with('/')) path += '/';
    path += ".ssh/known_hosts";
    return fs::path(path);
}

std::expected<std::optional<std::string>, std::string> read_known_hosts_bytes(
    const fs::path& path) {
    return platform::read_whole_file_if_present(path.string());
}

std::expected<std::optional<std::string>, std::string> read_known_hosts_file(const fs::path& path) {
    auto text = read_known_hosts_bytes(path);
    // A read error and a missing file pass through unchanged; only text that was read is checked.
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
    // The lock spans the read and the write. Otherwise two removals could start from the same
    // text, and the later write would bring back the line the earlier one dropped.
    std::lock_guard lock(known_hosts_mutex());
    auto text = read_known_hosts_file(*path);
    if (!text) return std::unexpected(text.error());
    // Listing treats a missing file as empty, but here there is no line to remove, so it is an
    // error.
    if (!*text) return std::unexpected(os_error_text(ENOENT));
    auto rest = text_without_line(**text, line_number);
    if (!rest) return std::unexpected("known_hosts entry not found");
    // The new file keeps the old one's permissions; a link is followed so the user's link
    // stays in place.
    return platform::replace_file(path->string(), *rest, {.source_mode = 0600, .durable = true});
}

std::expected<void, std::string> append_known_hosts_line(const fs::path& path,
                                                         std::string_view line) {
    if (auto f = ensure_folder(path); !f) return f;
    auto file = platform::open_for_appending(path.string());
    if (!file) return std::unexpected(file.error());
    auto meta = file->metadata();
    if (!meta) return std::unexpected(meta.error());
    std::string text;
    if (meta->size > 0) {
        // Starting from a line feed means a failed or short read adds no extra break. A file
        // ending in "a" without one gets "\nb\n" when "b" is appended, so the two lines do not
        // merge.
        char last = '\n';
        if (auto n = file->read_at(meta->size - 1, std::span(&last, 1));
            n && *n == 1 && last != '\n')
            text += '\n';
    }
    text += line;
    text += '\n';
    auto w = file->write_all(std::span<const char>(text.data(), text.size()));
    // A failed write takes precedence over a failed close.
    if (auto closed = file->close(); !closed && w) return closed;
    return w;
}

}  // namespace vorla::known_hosts
