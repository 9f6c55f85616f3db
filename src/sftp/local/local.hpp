// The local file manager: listing, create, rename, remove, copy, file contents, sizes, a copy
// with progress, and archives with the system's tar and unzip. Paths are POSIX paths with "/"
// as the only separator, used as the front end sends them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/shared/records.hpp"
#include "state/app.hpp"

namespace vorla::sftp::local {

using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view kFailedToCreateWholeTree = "failed to create whole tree";
inline constexpr std::string_view kCopyFileOntoItself = "cannot copy a file onto itself";
inline constexpr std::string_view kCopyFolderIntoItself = "cannot copy a folder into itself";
inline constexpr std::string_view kFailedToCompress = "Failed to compress file locally";
inline constexpr std::string_view kFailedToExtract = "Failed to extract file locally";

// ---- listing
// HOME, else the password database, else the working directory, else "/".
std::string local_home_directory();
Result<DirectoryListing> list_local_directory(const std::optional<std::string>& path);
// A listed name that is not UTF-8 reaches the front end with U+FFFD in place of its bad bytes,
// so its row's path is not the entry's. A path with U+FFFD in a piece that some such name of
// that folder reads as is refused with a text naming it; every other path passes.
Status refuse_unaddressable_name(const std::string& path);

// ---- create and rename
// The path without its last piece (repeated and trailing "/" and "." pieces do not count);
// none for an empty path or a root, "" for a relative path of one piece.
std::optional<std::string> parent_directory(std::string_view path);
// The directory with every missing ancestor; an existing directory is success.
Status create_directory_all(const std::string& path);
Status ensure_parent_directory(const std::string& path);
Status create_local_file(const std::string& path);
Status create_local_directory(const std::string& path);
Status rename_local_entry(const std::string& from, const std::string& to);

// ---- remove and copy
Status remove_local_entry(const std::string& path, bool is_directory);
// Refused before anything is opened or created when the target is the source itself, or a
// folder lies inside the folder it copies.
Status copy_local_entry(const std::string& source, const std::string& target, bool is_directory);

// ---- file contents
Result<TextFileContent> read_local_text_file(const std::string& path);
Status write_local_text_file(const std::string& path, std::string_view content);
Status upload_local_file(const std::string& directory, const std::string& file_name,
                         const std::vector<std::uint8_t>& data);
Result<FileDownload> download_local_file(const std::string& path);

// ---- sizes
Result<std::uint64_t> local_entry_size(const std::string& path);
Result<std::vector<EntrySize>> resolve_local_entry_sizes(const std::vector<std::string>& paths);

// ---- copy with progress
// Copies into a temporary file beside the target and moves it over the target only when the
// whole copy succeeded, so a failure never destroys an existing target.
Status download_local_to_local(const state::App& app, const std::string& remote_path,
                               const std::string& local_path, const std::string& transfer_id,
                               const std::string& session_id, const std::string& file_name,
                               std::uint64_t total_bytes);

// ---- archives
struct EntryParts {
    std::string parent;  // "/" when the path has none, "." for a bare relative name
    std::string name;    // empty when the path has no final component
};
EntryParts split_entry_path(std::string_view path);
// The tool's argument vectors; a name can never be taken for an option.
std::vector<std::string> compress_command(std::string_view name, std::string_view archive);
std::vector<std::string> extract_command(std::string_view name);
std::vector<std::string> tar_list_command(std::string_view name);
// The member names of tar's escaped listing, one a line, back to their bytes.
std::vector<std::string> tar_member_names(std::string_view listing);
// The first member (as a path below `folder`) that would replace an existing entry, or reach
// through a link or a file where the member needs a folder; an existing folder for a folder
// member is no clash.
std::optional<std::string> first_extract_clash(const std::string& folder,
                                               const std::vector<std::string>& members);
// Both refuse to replace what exists: "'NAME.tar.gz' already exists in FOLDER", or the first
// clash of an extract, "'PATH' already exists in FOLDER".
Status compress_local_entry(const std::string& path);
Status extract_local_entry(const std::string& path);

}  // namespace vorla::sftp::local
