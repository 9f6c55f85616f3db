/*
 * Sums the file bytes below a path by walking its tree with an explicit stack of open directory
 * readers, and answers a list of paths one by one, where the first failure ends the whole request.
 */
#include "platform/local_fs.hpp"
#include "sftp/local/local.hpp"

namespace vorla::sftp::local {

Result<std::uint64_t> local_entry_size(const std::string& path) {
    auto top = platform::link_metadata(path);
    if (!top) return std::unexpected(top.error());
    if (top->kind == platform::EntryKind::Symlink) return 0;
    if (top->kind != platform::EntryKind::Directory) return top->size;

    auto reader = platform::DirectoryReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    // Depth first in listing order, one open listing per level; links add nothing.
    std::vector<platform::DirectoryReader> stack;
    stack.push_back(std::move(*reader));
    std::uint64_t total = 0;
    while (!stack.empty()) {
        auto item = stack.back().next();
        if (!item) return std::unexpected(item.error());
        if (!*item) {
            stack.pop_back();
            continue;
        }
        // Unlike the listing, which skips an entry without metadata, this fails the whole size, so
        // no partial total is returned.
        if (!(*item)->metadata) return std::unexpected((*item)->metadata.error());
        const auto& m = *(*item)->metadata;
        if (m.kind == platform::EntryKind::Symlink) continue;
        if (m.kind == platform::EntryKind::Directory) {
            auto child = stack.back().open_child((*item)->name);
            if (!child) return std::unexpected(child.error());
            // The parent stays below its child on the stack and resumes at its next entry once the
            // child is popped.
            stack.push_back(std::move(*child));
            continue;
        }
        // Folders add no size of their own: files of 10 and 5 bytes in nested folders give 15.
        total += m.size;
    }
    return total;
}

Result<std::vector<EntrySize>> resolve_local_entry_sizes(const std::vector<std::string>& paths) {
    std::vector<EntrySize> sizes;
    sizes.reserve(paths.size());
    for (const auto& p : paths) {
        auto size = local_entry_size(p);
        if (!size) return std::unexpected(size.error());
        sizes.push_back(EntrySize{p, *size});
    }
    return sizes;
}

}  // namespace vorla::sftp::local
