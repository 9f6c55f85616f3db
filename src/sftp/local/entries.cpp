/*
 * Creates, renames, removes and copies local entries, on top of path splitting done purely on
 * text. Operations that need a place to put something make the missing parent folders first. A
 * copy is first checked against landing on or inside its own source, then either copies one file
 * or walks the tree with an explicit stack. The walk holds back restrictive folder permissions
 * until that folder's entries are in.
 */
#include <cerrno>
#include <filesystem>

#include "platform/local_fs.hpp"
#include "platform/os_error.hpp"
#include "sftp/local/local.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp::local {

namespace {

// Returns views into `path`, which must outlive them. Empty pieces vanish and ".." is kept as
// text: "./a//b/." gives ".", "a" and "b".
std::vector<std::string_view> pieces(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view p = path.substr(i, end - i);
        // "." counts only as the first piece of a relative path.
        if (!p.empty() && (p != "." || (out.empty() && i == 0))) out.push_back(p);
        i = end + 1;
    }
    return out;
}

}  // namespace

// Works on the text alone and never looks at the disk. "/a/b/" gives "/a", "/a" gives "/", and "a"
// gives an empty string, meaning the working directory. Only a path without pieces, such as "/",
// has no parent.
std::optional<std::string> parent_directory(std::string_view path) {
    bool absolute = !path.empty() && path.front() == '/';
    auto ps = pieces(path);
    if (ps.empty()) return std::nullopt;
    std::string parent = absolute ? "/" : "";
    for (std::size_t i = 0; i + 1 < ps.size(); ++i) {
        if (i > 0) parent += '/';
        parent += ps[i];
    }
    return parent;
}

// Tries the full path first and climbs only while the parent is missing. For "/a/b/c" with only
// "/a" present, "c" fails and is noted, "/a/b" is made, and the second loop then makes "c".
Status create_directory_all(const std::string& path) {
    // Outermost missing ancestor first; a directory that exists (or appears meanwhile) counts
    // as made.
    std::vector<std::string> missing;
    std::string current = path;
    for (;;) {
        // A relative path has run out of pieces; what is left is the working directory, where the
        // noted folders can be made.
        if (current.empty()) break;
        int code = platform::make_directory(current);
        if (code == 0) break;
        if (code == ENOENT) {
            auto parent = parent_directory(current);
            if (!parent) return std::unexpected(std::string(kFailedToCreateWholeTree));
            missing.push_back(current);
            current = *parent;
            continue;
        }
        // Any other failure, such as the name being in use, is fine as long as a folder is there.
        if (platform::is_directory(current)) break;
        return std::unexpected(platform::os_error_text(code));
    }
    // The list was filled from the inside out, so it is read backwards to make each parent before
    // its child.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        int code = platform::make_directory(*it);
        if (code != 0 && !platform::is_directory(*it))
            return std::unexpected(platform::os_error_text(code));
    }
    return {};
}

// A bare name or a path without a parent needs nothing made and counts as success.
Status ensure_parent_directory(const std::string& path) {
    auto parent = parent_directory(path);
    if (!parent || parent->empty()) return {};
    return create_directory_all(*parent);
}

// A new empty file only: a name in use keeps what it holds.
Status create_local_file(const std::string& path) {
    if (auto p = ensure_parent_directory(path); !p) return p;
    auto f = platform::create_new_file(path);
    if (!f) return std::unexpected(f.error());
    return {};
}

Status create_local_directory(const std::string& path) { return create_directory_all(path); }

// Never over an existing entry: a move onto a name in use is the user's choice to make.
Status rename_local_entry(const std::string& from, const std::string& to) {
    if (auto p = ensure_parent_directory(to); !p) return p;
    return platform::rename_no_replace(from, to);
}

Status remove_local_entry(const std::string& path, bool is_directory) {
    if (is_directory) return platform::remove_tree(path);
    return platform::remove_file(path);
}

namespace {

// The target's absolute form with links resolved as far as it exists.
std::optional<std::string> resolved_target(const std::string& target) {
    // Made absolute first, because weakly_canonical can leave a relative path relative when its
    // first piece does not exist, and the result is compared with an absolute source path.
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(target, ec), ec);
    if (ec) return std::nullopt;
    return p.lexically_normal().string();
}

// Files are compared by identity, so another spelling of the same path is caught too. Folders are
// compared by resolved path, since the target may not exist yet but would lie inside the source.
// When either path cannot be resolved, the copy goes ahead and reports its own errors.
Status refuse_copy_onto_itself(const std::string& source, const std::string& target,
                               bool is_directory) {
    auto src = platform::metadata(source);
    if (!src) return {};  // the copy itself reports a missing source
    if (!is_directory) {
        if (auto dst = platform::metadata(target); dst && dst->same_entry(*src))
            return std::unexpected(std::string(kCopyFileOntoItself));
        return {};
    }
    auto src_path = platform::canonical_path(source);
    auto dst_path = resolved_target(target);
    if (!src_path || !dst_path) return {};
    // A normalized path can keep a trailing slash, which would make "/a/b/" differ from "/a/b".
    std::string dst = *dst_path;
    while (dst.size() > 1 && dst.back() == '/') dst.pop_back();
    // The slash at the end keeps siblings apart: with source "/a/b", the target "/a/b/c" is
    // refused and "/a/bc" is not. The root already ends in one, and "//" would match nothing.
    std::string prefix = *src_path == "/" ? "/" : *src_path + "/";
    if (dst == *src_path || dst.starts_with(prefix))
        return std::unexpected(std::string(kCopyFolderIntoItself));
    return {};
}

// A folder of the copy: made with the source's permission bits (never wider), or kept as it
// is when it exists. A source without owner access is made with it until its entries are in,
// then given its own bits (`pending`).
Status make_copied_directory(const std::string& path, mode_t source_mode,
                             std::optional<mode_t>& pending) {
    // Keeps only the nine permission bits. A source of 0555 lacks owner write, so its copy is made
    // as 0755 and 0555 is left in `pending`.
    mode_t bits = source_mode & 0777;
    bool needs_owner = (bits & 0700) != 0700;
    int code = platform::make_directory_with_mode(path, needs_owner ? bits | 0700 : bits);
    if (code == 0) {
        // Set only for a folder made by this call, so one that existed is not given new bits
        // later.
        if (needs_owner) pending = bits;
        return {};
    }
    // Makes the missing parents, then tries the same folder again.
    if (code == ENOENT) {
        if (auto p = ensure_parent_directory(path); !p) return p;
        return make_copied_directory(path, source_mode, pending);
    }
    if (code == EEXIST && platform::is_directory(path)) return {};
    return std::unexpected(platform::os_error_text(code));
}

// Walks depth first with its own stack instead of recursion, so a deep tree does not use up the
// call stack. The first error ends the copy, and what was copied by then stays.
Status copy_tree(const std::string& source, const std::string& target) {
    auto top_meta = platform::metadata(source);
    if (!top_meta) return std::unexpected(top_meta.error());
    std::optional<mode_t> top_pending;
    if (auto made = make_copied_directory(target, top_meta->mode, top_pending); !made) return made;
    auto top = platform::DirectoryReader::open(source);
    if (!top) return std::unexpected(top.error());
    struct Level {
        platform::DirectoryReader reader;
        std::string source;
        std::string target;
        std::optional<mode_t> pending;
    };
    // One open directory per level, taken entry by entry while copying.
    std::vector<Level> stack;
    stack.push_back(Level{std::move(*top), source, target, top_pending});
    while (!stack.empty()) {
        auto item = stack.back().reader.next();
        if (!item) return std::unexpected(item.error());
        // An empty item means this folder is finished. Its held-back bits are set now, because
        // setting them earlier could have blocked creating its entries.
        if (!*item) {
            if (auto bits = stack.back().pending)
                (void)platform::change_mode(stack.back().target, *bits);
            stack.pop_back();
            continue;
        }
        const auto& name = (*item)->name;
        if (!(*item)->metadata) return std::unexpected((*item)->metadata.error());
        const auto& m = *(*item)->metadata;
        // Both paths are built before a push, which may move the stack's elements in memory.
        std::string from = join_path(stack.back().source, name);
        std::string to = join_path(stack.back().target, name);
        switch (m.kind) {
            case platform::EntryKind::Directory: {
                std::optional<mode_t> pending;
                if (auto made = make_copied_directory(to, m.mode, pending); !made) return made;
                // The child is opened through its parent's reader, so this has to happen while the
                // parent is still on top of the stack.
                auto child = stack.back().reader.open_child(name);
                if (!child) return std::unexpected(child.error());
                stack.push_back(Level{std::move(*child), std::move(from), std::move(to), pending});
                break;
            }
            // Links are copied as links and not entered, so a link back up the tree cannot make
            // the walk endless.
            case platform::EntryKind::Symlink:
                if (auto c = platform::copy_symlink(from, to); !c) return c;
                break;
            case platform::EntryKind::File:
                if (auto c = platform::copy_file(from, to, false); !c) return c;
                break;
            case platform::EntryKind::Other:
                // An entry that is neither folder, link nor file stops the copy with an error
                // instead of being left out silently.
                return std::unexpected(platform::not_regular_file_text(from, m.mode));
        }
    }
    return {};
}

}  // namespace

Status copy_local_entry(const std::string& source, const std::string& target, bool is_directory) {
    // Has to come before anything is made or written, since the check compares the source with the
    // target as it is now.
    if (auto r = refuse_copy_onto_itself(source, target, is_directory); !r) return r;
    if (is_directory) return copy_tree(source, target);
    // Needed only for a single file; copy_tree makes missing parents through
    // make_copied_directory.
    if (auto p = ensure_parent_directory(target); !p) return p;
    return platform::copy_file(source, target, true);
}

}  // namespace vorla::sftp::local
