// The user's OpenSSH known_hosts file: the line parser, host lookups for the own SSH
// sessions, and the list and remove commands' work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/pretty.hpp"

namespace vorla::known_hosts {

// --- Pure text work ------------------------------------------------------------------------

// One line with at least host pattern, key type and key.
struct KnownHostEntry {
    std::uint64_t line_number = 0;  // from 1
    std::string host_pattern;
    std::string key_type;
    std::string key_preview;  // the key, cut after 16 bytes with "…" appended
    bool hashed = false;      // host pattern begins with "|1|"
    std::optional<std::string> comment;
};

// The lines of the file: split at LF, a CR right before an LF goes with it, a last line
// without LF counts, the empty text after a final LF does not.
std::vector<std::string_view> split_known_hosts_lines(std::string_view text);

// `index` counts from 0. None for blank lines, comments and lines of fewer than three fields.
std::optional<KnownHostEntry> parse_known_hosts_line(std::size_t index, std::string_view line);

// Every entry of the text, in line order.
std::vector<KnownHostEntry> parse_known_hosts(std::string_view text);

// {lineNumber, hostPattern, keyType, keyPreview, hashed, comment}
json::Out known_host_entry_json(const KnownHostEntry& entry);

// The text without line `line_number` (from 1), lines joined by LF with a final LF unless
// nothing is left. None when there is no such line.
std::optional<std::string> text_without_line(std::string_view text, std::uint64_t line_number);

// The name a host is recorded under: the bare host for port 22, else "[host]:port".
std::string host_entry_name(std::string_view host, std::uint16_t port);

// Whether one host-pattern field names `name` exactly: one of its comma-separated names, or a
// hashed "|1|salt|hash" name. Wildcards and negations never match (the SSH library's check
// does not use them either).
bool host_pattern_names(std::string_view pattern, std::string_view name);

// Whether a host-pattern field matches `name` as OpenSSH matches it: a hashed name, or a
// comma-separated list of patterns with "*" and "?", letter case ignored, where a matching
// "!pattern" rules the name out.
bool host_pattern_matches(std::string_view pattern, std::string_view name);

// Whether an "@revoked" line of the text holds `key` (the raw key blob) for `name` (the
// name of `host_entry_name`).
bool key_revoked(std::string_view text, std::string_view name, std::string_view key);

// The key types the text lists for host and port, in file order without repeats, looked up
// under the one name OpenSSH consults: `host_entry_name`. Marker lines (@cert-authority,
// @revoked) are left out.
std::vector<std::string> known_key_types(std::string_view text, std::string_view host,
                                         std::uint16_t port);

// --- The file ------------------------------------------------------------------------------

// HOME (an empty value counts) + "/.ssh/known_hosts", else the password database's home;
// "failed to resolve home directory" when neither is usable.
std::expected<std::filesystem::path, std::string> known_hosts_path();

struct KnownHostsListing {
    std::string path;
    std::vector<KnownHostEntry> entries;
};
json::Out known_hosts_listing_json(const KnownHostsListing& listing);

// A missing file (or folder) lists no entries.
std::expected<KnownHostsListing, std::string> list_known_hosts();
// Removes one line by its listing number; "known_hosts entry not found" when there is none.
std::expected<void, std::string> remove_known_host_entry(std::uint64_t line_number);

// The whole file as UTF-8; none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_known_hosts_file(
    const std::filesystem::path& path);
// The same without the UTF-8 check (the SSH library reads the file as bytes).
std::expected<std::optional<std::string>, std::string> read_known_hosts_bytes(
    const std::filesystem::path& path);

// Appends one line (given without its line feed) to the file, creating it when missing; a
// line feed goes first when the file does not end in one. The rest of the file is untouched.
std::expected<void, std::string> append_known_hosts_line(const std::filesystem::path& path,
                                                         std::string_view line);

// Held around every read-change-write of the file by this process (the removal command and
// the host-key check's addition), so that neither loses the other's change.
std::mutex& known_hosts_mutex();

}  // namespace vorla::known_hosts
