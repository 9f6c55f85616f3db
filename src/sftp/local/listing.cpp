#include "platform/directories.hpp"
#include "platform/local_fs.hpp"
#include "platform/unicode_text.hpp"
#include "sftp/local/local.hpp"
#include "sftp/shared/listing_order.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp::local {

std::string local_home_directory() {
    if (auto home = platform::home_dir()) return home->string();
    if (auto cwd = platform::current_directory()) return *cwd;
    return "/";
}

namespace {

DirectoryListing drive_list(std::string home, const std::vector<std::string>& roots) {
    DirectoryListing listing{"/", std::move(home), {}};
    for (const auto& root : roots) {
        FileEntry e;
        e.name = root;
        e.path = root;
        e.is_directory = true;
        listing.entries.push_back(std::move(e));
    }
    return listing;
}

FileEntry local_file_entry(const std::string& target, const std::string& name,
                           const platform::EntryMetadata& m) {
    FileEntry e;
    e.name = lossy_utf8(name);
    e.path = lossy_utf8(join_path(target, name));
    // A link is never a directory row, whatever it points at.
    e.is_directory = m.kind == platform::EntryKind::Directory;
    e.is_package = e.is_directory && is_package_extension(e.path);
    bool sizeless =
        m.kind == platform::EntryKind::Directory || m.kind == platform::EntryKind::Symlink;
    e.size = sizeless ? 0 : m.size;
    e.modified = m.modified;
    return e;
}

}  // namespace

Result<DirectoryListing> list_local_directory(const std::optional<std::string>& path) {
    std::string home = local_home_directory();
    std::string requested;
    if (path) requested = std::string(platform::trim_white_space(*path));
    if (requested.empty()) requested = local_home_directory();

    // Systems with drives list them for "/"; here there are none and "/" is the root.
    if (platform::trim_white_space(requested) == "/") {
        if (auto roots = platform::drive_roots(); !roots.empty())
            return drive_list(std::move(home), roots);
    }

    std::string target = requested;
    if (platform::metadata(requested)) {
        auto canonical = platform::canonical_path(requested);
        if (!canonical) return std::unexpected(canonical.error());
        target = std::move(*canonical);
    }

    auto reader = platform::DirectoryReader::open(target);
    if (!reader) return std::unexpected(reader.error());
    DirectoryListing listing{lossy_utf8(target), lossy_utf8(home), {}};
    for (;;) {
        auto item = reader->next();
        if (!item) return std::unexpected(item.error());
        if (!*item) break;
        // An entry that vanished between the read and its metadata gives no row.
        if (!(*item)->metadata) continue;
        listing.entries.push_back(local_file_entry(target, (*item)->name, *(*item)->metadata));
    }
    sort_directory_entries(listing.entries);
    return listing;
}

}  // namespace vorla::sftp::local
