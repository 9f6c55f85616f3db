// The store-file rule shared by the keychain index and the snippet store.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.hpp"

namespace vorla::json {

// The whole file as UTF-8 text; none when its attributes cannot be read (no such file, ...).
std::expected<std::optional<std::string>, std::string> read_store_file(
    const std::filesystem::path& path);

// Creates the parent folders, writes a sibling of a name no other writer uses
// ("snippets.Ab12Cd.tmp"), renames it over path. A failure removes the sibling.
std::expected<void, std::string> write_store_file(const std::filesystem::path& path,
                                                  std::string_view text);

// Creates the folder holding `path` with every missing ancestor.
std::expected<void, std::string> ensure_parent_directory(const std::filesystem::path& path);

// Locks the store file for one load-change-save against every other thread and process:
// an advisory lock on the sibling "<name>.lock", which stays (removing it would let a second
// holder in). Temporaries a crashed save left are removed once the lock is held. A holder
// that keeps the lock past the limit fails with "'NAME' is in use by another Vorla process".
std::expected<platform::FileLock, std::string> lock_store_file(const std::filesystem::path& path);

}  // namespace vorla::json
