// Every remote file operation of the SFTP file manager, as blocking work over one SSH session
// (or a pooled connection), and the `sftp_` commands that run them.
//
// Remote paths are joined with "/" and the names a server sends are never rewritten: a
// backslash is an ordinary character of a POSIX name.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/connection/connection.hpp"
#include "sftp/shared/records.hpp"
#include "state/app.hpp"

namespace vorla::sftp {

using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

// What a command needs to take, give back or close a pooled connection of its session.
struct PooledAccess {
    std::shared_ptr<const state::App> app;
    std::shared_ptr<AuxiliaryPool> pool;
    std::shared_ptr<SessionsMap> sessions;
    std::string session_id;
    state::SshConnectionConfig config;
};

// --- Listing, create, rename ----------------------------------------------------------------

Result<DirectoryListing> list_remote_directory(const ssh::SshSessionHandle& session,
                                               const std::string& home_path,
                                               const std::optional<std::string>& path);
// Makes `path` and every missing ancestor over `channel` (stat first, mkdir when missing,
// stat again when the mkdir fails).
Status ensure_remote_directory(SftpChannel& channel, std::string_view path);
Status create_remote_file(const ssh::SshSessionHandle& session, const std::string& path);
Status create_remote_directory(const ssh::SshSessionHandle& session, const std::string& path);
Status rename_remote_entry(const ssh::SshSessionHandle& session, const std::string& from,
                           const std::string& to);

// Refuses a path whose last name holds U+FFFD when its folder also holds a name that is not
// UTF-8 text and reads the same: the path cannot tell the two apart.
Status refuse_unclear_name(SftpChannel& channel, const std::string& path);

// --- Remove, copy, sizes --------------------------------------------------------------------

Status remove_remote_entry(const ssh::SshSessionHandle& session, const std::string& path,
                           bool is_directory);
Status copy_remote_entry(const ssh::SshSessionHandle& session, const std::string& from,
                         const std::string& to, bool is_directory);
Result<std::vector<EntrySize>> resolve_remote_entry_sizes(const PooledAccess& access,
                                                          const std::vector<std::string>& paths);

inline constexpr std::string_view kCopyFileOntoItself = "cannot copy a file onto itself";
inline constexpr std::string_view kCopyFolderIntoItself = "cannot copy a folder into itself";

// --- Whole files ----------------------------------------------------------------------------

// The editor holds a file whole, in memory and in the page: larger ones are refused.
inline constexpr std::uint64_t kTextFileLimit = 32ull << 20;
inline constexpr std::string_view kTextFileTooLarge =
    "This file is larger than 32 MiB and cannot be edited online.";

// Refuses anything but a regular file (attributes without a type pass).
Status check_regular_file(const std::string& path, const LIBSSH2_SFTP_ATTRIBUTES& attrs);

Result<TextFileContent> read_remote_text_file(const PooledAccess& access, const std::string& path);
Status write_remote_text_file(const ssh::SshSessionHandle& session, const std::string& path,
                              const std::string& content);
Result<FileDownload> download_remote_file(const PooledAccess& access, const std::string& path);
Status upload_remote_file(const ssh::SshSessionHandle& session, const std::string& directory,
                          const std::string& file_name, const std::vector<std::uint8_t>& data);

// --- Transfers with progress ----------------------------------------------------------------

Status upload_local_paths(const state::App& app, const state::SshConnectionConfig& config,
                          const std::string& directory, const std::vector<std::string>& local_paths,
                          const std::string& transfer_id, const std::string& session_id);
// With `helpers`, a large file is also read in blocks over connections of the session's
// pool, which go back to it afterwards.
Status download_to_local(const state::App& app, const ssh::SshSessionHandle& session,
                         const std::string& remote_path, const std::string& local_path,
                         const std::string& transfer_id, const std::string& session_id,
                         const PooledAccess* helpers = nullptr);

// --- Archives -------------------------------------------------------------------------------

inline constexpr std::string_view kUnsupportedArchive =
    "Unsupported archive format. Only .zip, .tar.gz, and .tgz are supported.";

// One single-quoted shell word.
std::string shell_quote(std::string_view value);
// The remote command lines (pure).
std::string compress_command_line(std::string_view path);
Result<std::string> extract_command_line(std::string_view path);
// Prints the first member of a tar archive that would replace an entry beside it.
std::string extract_clash_command_line(std::string_view path);
// Runs `command` over an exec channel; its input is closed at once. Null on status 0, else
// "Command failed with status N: " + its error output. The first 64 KiB of its output go to
// `output` when given.
Status run_remote_command(const ssh::SshSessionHandle& session, const std::string& command,
                          std::string* output = nullptr);
// Compress and extract, refused with "'NAME' already exists in FOLDER" before an existing
// archive or file would be replaced.
Status compress_remote_entry(const ssh::SshSessionHandle& session, const std::string& path);
Status extract_remote_entry(const ssh::SshSessionHandle& session, const std::string& path);

}  // namespace vorla::sftp
