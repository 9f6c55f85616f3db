/*
 * Turns the file records into JSON replies, setting the keys in a fixed order. A listing is built
 * from the inside out: its entries go into an array first, which is then moved into the outer
 * object beside the two paths.
 */
#include "sftp/shared/records.hpp"

namespace vorla::sftp {

using json::Out;

namespace {

template <class T>
Out optional_number(const std::optional<T>& v) {
    // An absent value becomes null, so it stays distinct from a real 0.
    return v ? Out(*v) : Out(nullptr);
}

}  // namespace

Out file_entry_json(const FileEntry& entry) {
    Out o = Out::object();
    o["name"] = entry.name;
    o["path"] = entry.path;
    o["isDirectory"] = entry.is_directory;
    o["isPackage"] = entry.is_package;
    o["size"] = entry.size;
    o["modified"] = optional_number(entry.modified);
    o["permissions"] = optional_number(entry.permissions);
    return o;
}

Out serialize_directory_listing(const DirectoryListing& listing) {
    // Starting from an array makes an empty directory give an empty list, not null.
    Out entries = Out::array();
    for (const auto& e : listing.entries) entries.push_back(file_entry_json(e));
    Out o = Out::object();
    o["currentPath"] = listing.current_path;
    o["homePath"] = listing.home_path;
    o["entries"] = std::move(entries);
    return o;
}

Out serialize_text_file_content(const TextFileContent& content) {
    Out o = Out::object();
    o["path"] = content.path;
    o["content"] = content.content;
    return o;
}

Out serialize_file_download(const FileDownload& download) {
    Out o = Out::object();
    o["fileName"] = download.file_name;
    // One byte per file byte until it is written out as numbers.
    o["data"] = Out::binary(download.data);
    return o;
}

// Gives a bare array in input order, without an outer object; no sizes give an empty array.
Out serialize_entry_sizes(const std::vector<EntrySize>& sizes) {
    Out list = Out::array();
    for (const auto& s : sizes) {
        Out o = Out::object();
        o["path"] = s.path;
        o["size"] = s.size;
        list.push_back(std::move(o));
    }
    return list;
}

}  // namespace vorla::sftp
