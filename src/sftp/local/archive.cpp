/*
 * Packs a local entry into a .tar.gz beside it, and unpacks archives in place, by running tar or
 * unzip in the folder that holds the entry. Packing goes to a reserved temporary name that is
 * moved to the final one only after tar succeeds. Unpacking a tar archive first lists its members,
 * decodes their escaped names and looks for existing entries they would collide with; a .zip goes
 * straight to unzip. The command builders and the listing parser touch no files themselves.
 */
#include "platform/local_fs.hpp"
#include "platform/tool_process.hpp"
#include "sftp/local/local.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp::local {

// The parent becomes the tool's working directory, so it is never left empty: "/a/b" gives "/a"
// and "b", while a bare "b" gives "." and "b".
EntryParts split_entry_path(std::string_view path) {
    auto parent = parent_directory(path);
    std::string name = last_component(path).value_or("");
    if (!parent) return {"/", name};
    if (parent->empty()) return {".", name};
    return {*parent, name};
}

namespace {

// A relative name that cannot start with "-" (an option) nor hold a "host:" prefix (tar's
// remote archives).
std::string in_working_directory(std::string_view name) { return "./" + std::string(name); }

// Case matters, and every name that does not match is treated as a gzipped tar.
bool is_zip(std::string_view name) { return name.size() >= 4 && name.ends_with(".zip"); }

int octal_digit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

}  // namespace

// The entry follows "--", so a leading "-" is not taken for an option, and it stays without "./"
// so that members are stored as "name/..." in the archive.
std::vector<std::string> compress_command(std::string_view name, std::string_view archive) {
    return {"tar", "-czf", in_working_directory(archive), "--", std::string(name)};
}

std::vector<std::string> extract_command(std::string_view name) {
    // unzip reads its archive argument as a wildcard pattern, hence the step through
    // unzip_literal_name.
    if (is_zip(name)) return {"unzip", in_working_directory(unzip_literal_name(name))};
    // Existing files are checked first; a file that appears meanwhile still stays.
    return {"tar", "--keep-old-files", "-xzf", in_working_directory(name)};
}

// The escape style writes a newline inside a name as "\n", so each output line is exactly one
// member. tar_member_names undoes it.
std::vector<std::string> tar_list_command(std::string_view name) {
    return {"tar", "--quoting-style=escape", "-tzf", in_working_directory(name)};
}

// Turns the escaped listing back into raw names. For example, "\303\251" becomes the two bytes 195
// (3*64 + 0*8 + 3) and 169 (2*64 + 5*8 + 1), the UTF-8 form of "é".
std::vector<std::string> tar_member_names(std::string_view listing) {
    std::vector<std::string> names;
    std::string name;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        char c = listing[i];
        if (c == '\n') {
            names.push_back(std::move(name));
            // A moved-from string has no guaranteed content, so it is emptied before the next name
            // is gathered.
            name.clear();
            continue;
        }
        // A backslash that ends the listing has nothing to escape and is kept as it is.
        if (c != '\\' || i + 1 >= listing.size()) {
            name += c;
            continue;
        }
        char e = listing[++i];
        // Only three octal digits in a row form a byte; with fewer, the switch below handles the
        // single character.
        if (octal_digit(e) >= 0 && i + 2 < listing.size() && octal_digit(listing[i + 1]) >= 0 &&
            octal_digit(listing[i + 2]) >= 0) {
            name += static_cast<char>(octal_digit(e) * 64 + octal_digit(listing[i + 1]) * 8 +
                                      octal_digit(listing[i + 2]));
            // Skips two digits; the loop's own increment leaves the third behind.
            i += 2;
            continue;
        }
        switch (e) {
            case 'n':
                name += '\n';
                break;
            case 't':
                name += '\t';
                break;
            case 'r':
                name += '\r';
                break;
            case 'a':
                name += '\a';
                break;
            case 'b':
                name += '\b';
                break;
            case 'f':
                name += '\f';
                break;
            case 'v':
                name += '\v';
                break;
            default:
                name += e;
                break;  // "\\" and anything else: the character itself
        }
    }
    // Covers a last line that has no newline.
    if (!name.empty()) names.push_back(std::move(name));
    return names;
}

// Returns the path, relative to `folder`, of the first existing entry that extraction would run
// into. With "docs/a.txt" as a member, a real folder "docs" is passed through and an existing
// "docs/a.txt" is returned; if "docs" is a link or a file, "docs" itself is. A member "docs/" over
// an existing folder is no clash.
std::optional<std::string> first_extract_clash(const std::string& folder,
                                               const std::vector<std::string>& members) {
    for (const auto& member : members) {
        // tar lists folders with a trailing slash, the only sign here of what kind a member is.
        bool directory = member.ends_with('/');
        std::vector<std::string> pieces;
        bool climbs = false;
        std::size_t at = 0;
        // Runs once more at the very end of the name; the empty piece a trailing slash leaves
        // there is dropped below.
        while (at <= member.size()) {
            std::size_t end = member.find('/', at);
            if (end == std::string::npos) end = member.size();
            std::string piece = member.substr(at, end - at);
            if (piece == "..") climbs = true;
            if (!piece.empty() && piece != ".") pieces.push_back(std::move(piece));
            at = end + 1;
        }
        if (climbs || pieces.empty()) continue;  // tar refuses a name that leaves the folder
        std::string relative;
        // Goes from the outermost folder inwards, so a link is noticed before anything beneath it
        // is looked up.
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            relative += (i ? "/" : "") + pieces[i];
            auto m = platform::link_metadata(join_path(folder, relative));
            if (!m) break;  // nothing of that name, so nothing below it either
            bool last = i + 1 == pieces.size();
            bool real_directory = m->kind == platform::EntryKind::Directory;
            // A folder that exists takes new entries; anything else, or a link on the way,
            // would be replaced or followed.
            if (!real_directory || (last && !directory)) return relative;
        }
    }
    return std::nullopt;
}

namespace {

// A tool that could not be run reports the platform's own error; one that ran and exited with a
// non-zero code reports the fixed text in `failed`.
Status run(const std::vector<std::string>& argv, const std::string& cwd, std::string_view failed) {
    auto code = platform::run_tool(argv, cwd);
    if (!code) return std::unexpected(code.error());
    if (*code != 0) return std::unexpected(std::string(failed));
    return {};
}

// The same words as the remote pane's.
std::string already_exists(std::string_view name, std::string_view folder) {
    return "'" + std::string(name) + "' already exists in " + std::string(folder);
}

}  // namespace

// The early look at the archive's name spares the packing when it is taken; the move at the end is
// what enforces it.
Status compress_local_entry(const std::string& path) {
    auto parts = split_entry_path(path);
    std::string archive_name = parts.name + ".tar.gz";
    std::string archive = join_path(parts.parent, archive_name);
    if (platform::link_metadata(archive))
        return std::unexpected(already_exists(archive_name, parts.parent));
    // Packed under a fresh name and moved to the archive's name only when whole, and only
    // while that name is free.
    std::string temporary = platform::temporary_sibling_path(archive);
    {
        // Creating the file claims the name, and the block ends the handle's life before tar opens
        // that name. The mask drops execute bits, so a 0750 folder gives a 0640 archive; failure
        // to set the mode does not stop the packing.
        auto reserved = platform::create_new_file(temporary);
        if (!reserved) return std::unexpected(reserved.error());
        // No wider than what it packs: a private folder gives a private archive.
        if (auto source = platform::metadata(path))
            (void)platform::change_mode(reserved->fd(), source->mode & 0666);
    }
    std::string temporary_name = last_component(temporary).value_or("");
    if (auto packed =
            run(compress_command(parts.name, temporary_name), parts.parent, kFailedToCompress);
        !packed) {
        (void)platform::remove_file(temporary);
        return packed;
    }
    // The name may have been taken while tar ran. Looking again after a failed move decides
    // between the "already exists" text and the move's own error.
    if (auto moved = platform::rename_no_replace(temporary, archive); !moved) {
        (void)platform::remove_file(temporary);
        if (platform::link_metadata(archive))
            return std::unexpected(already_exists(archive_name, parts.parent));
        return moved;
    }
    return {};
}

Status extract_local_entry(const std::string& path) {
    auto parts = split_entry_path(path);
    if (!is_zip(parts.name)) {
        auto listing = platform::run_tool_for_output(tar_list_command(parts.name), parts.parent);
        if (!listing) return std::unexpected(listing.error());
        // An archive that cannot be listed fails with the same words as a failed extraction,
        // before anything is written.
        if (listing->code != 0) return std::unexpected(std::string(kFailedToExtract));
        // One clash refuses the whole archive, so nothing is unpacked halfway.
        if (auto clash = first_extract_clash(parts.parent, tar_member_names(listing->output)))
            return std::unexpected(already_exists(*clash, parts.parent));
    }
    return run(extract_command(parts.name), parts.parent, kFailedToExtract);
}

}  // namespace vorla::sftp::local
