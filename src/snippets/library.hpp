// The rules every writer of the store keeps: upsert, delete, import and the history, as pure
// operations on a loaded store.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "snippets/store.hpp"

namespace vorla::snippets {

struct SnippetUpsertPayload {
    std::optional<std::string> id;
    std::string title;
    std::optional<std::string> description;
    std::string body;
    std::vector<std::string> tags;
    std::optional<std::string> folder;
};

struct SnippetsImportPayload {
    std::string content;
    std::string mode;
};

struct SnippetsHistoryAddPayload {
    std::optional<std::string> snippet_id;
    std::string command;
    std::string source;
};

// A snippet's fields as the upsert stores them, checked before the store is touched.
struct SnippetDraft {
    std::optional<std::string> id;
    std::string title;
    std::optional<std::string> description;
    std::string body;
    std::vector<std::string> tags;
    std::optional<std::string> folder;
};

// Trimmed, empty ones dropped, sorted by UTF-8 bytes, duplicates collapsed.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);

// Fails "title is required" or "body is required".
std::expected<SnippetDraft, std::string> draft_snippet(const SnippetUpsertPayload& payload);

// Updates the first snippet with the draft's id, or adds one ("snip-<now>" when the draft has
// no id, never the id of a stored snippet), then sorts the list. Returns the stored snippet.
Snippet upsert_snippet(SnippetStore& store, SnippetDraft draft, std::uint64_t now);

// Removes every snippet with exactly this id; history entries stay.
void delete_snippet(SnippetStore& store, std::string_view id);

// "replace" (byte for byte) takes both lists as imported; any other mode appends what is
// not already there by id. Then sorts both lists and caps the history.
void import_store(SnippetStore& store, SnippetStore imported, std::string_view mode);

// The command as the history records it (line endings normalised, trimmed); none when blank.
std::optional<std::string> history_command(std::string_view command);

// Puts a new entry first ("hist-<now>", never the id of a stored entry) and caps the history.
void add_history_entry(SnippetStore& store, std::string command,
                       std::optional<std::string> snippet_id, std::string source,
                       std::uint64_t now);

}  // namespace vorla::snippets
