#include "platform/directories.hpp"
#include "platform/local_fs.hpp"
#include "platform/unicode_text.hpp"
#include "platform/utf8.hpp"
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

Status refuse_unaddressable_name(const std::string& path) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    if (path.find(kReplacement) == std::string::npos) return {};
    // A row's path holds U+FFFD where a name had bytes that are not UTF-8; such a path can
    // name the wrong entry (a literal U+FFFD) or none, so it is refused wherever the folder
    // holds a name that reads the same once made text.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view piece(path.data() + start, end - start);
        if (piece.find(kReplacement) != std::string_view::npos) {
            std::string folder = start == 0 ? "." : (start == 1 ? "/" : path.substr(0, start - 1));
            if (auto reader = platform::DirectoryReader::open(folder)) {
                for (;;) {
                    auto item = reader->next();
                    if (!item || !*item) break;
                    const auto& name = (*item)->name;
                    if (!platform::is_valid_utf8(name) && lossy_utf8(name) == piece)
                        return std::unexpected("'" + path.substr(0, end) +
                                               "' stands for a name that is not valid UTF-8 "
                                               "text; rename it with another program first");
                }
            }
        }
        start = end + 1;
    }
    return {};
}

}  // namespace vorla::sftp::local
