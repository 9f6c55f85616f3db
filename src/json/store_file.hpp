// The store-file rule shared by the keychain index and the snippet store.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorla::json {

// The whole file as UTF-8 text; none when its attributes cannot be read (no such file, ...).
std::expected<std::optional<std::string>, std::string> read_store_file(
    const std::filesystem::path& path);

// Creates the parent folders, writes the sibling with the extension "tmp", renames it over path.
std::expected<void, std::string> write_store_file(const std::filesystem::path& path,
                                                  std::string_view text);

// Creates the folder holding `path` with every missing ancestor.
std::expected<void, std::string> ensure_parent_directory(const std::filesystem::path& path);

}  // namespace vorla::json
