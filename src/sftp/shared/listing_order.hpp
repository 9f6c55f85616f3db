// The order both listings return a directory's entries in, and the package test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sftp/shared/records.hpp"

namespace vorla::sftp {

// Unicode default full lower-casing (multi-character mappings and final sigma included).
std::string lower_case_full(std::string_view text);

// True when `a` must come before `b`: plain directories first, then everything else (files,
// packages, links); within a group by the lower-cased names' UTF-8 bytes.
bool compare_directory_entries(const FileEntry& a, const FileEntry& b);

// Stable sort by compare_directory_entries.
void sort_directory_entries(std::vector<FileEntry>& entries);

// The final component of `path` carries one of the bundle extensions (app, pkg, ...).
bool is_package_extension(std::string_view path);

}  // namespace vorla::sftp
