// The result records of the file commands and their JSON form (every key always written, in
// declaration order; absent values as null; file bytes as an array of byte values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/pretty.hpp"

namespace vorla::sftp {

struct FileEntry {
    std::string name;
    std::string path;
    bool is_directory = false;
    bool is_package = false;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified;
    std::optional<std::uint32_t> permissions;
};

struct DirectoryListing {
    std::string current_path;
    std::string home_path;
    std::vector<FileEntry> entries;
};

struct TextFileContent {
    std::string path;
    std::string content;
};

struct FileDownload {
    std::string file_name;
    std::vector<std::uint8_t> data;
};

struct EntrySize {
    std::string path;
    std::uint64_t size = 0;
};

json::Out file_entry_json(const FileEntry& entry);
json::Out serialize_directory_listing(const DirectoryListing& listing);
json::Out serialize_text_file_content(const TextFileContent& content);
json::Out serialize_file_download(const FileDownload& download);
json::Out serialize_entry_sizes(const std::vector<EntrySize>& sizes);

}  // namespace vorla::sftp
