// The "snippets.json" store: the snippet library and the command history in one file.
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
#include "platform/file_lock.hpp"
#include "state/app.hpp"

namespace vorla::snippets {

inline constexpr const char* kSnippetStoreFile = "snippets.json";
inline constexpr std::uint32_t SNIPPET_STORE_VERSION = 2;
inline constexpr std::size_t SNIPPET_HISTORY_LIMIT = 200;

struct Snippet {
    std::string id;
    std::string title;
    std::optional<std::string> description;
    std::string body;
    std::vector<std::string> tags;
    std::optional<std::string> folder;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    json::Out extra = json::Out::object();  // members a newer version wrote, kept as they are
};

struct SnippetHistoryEntry {
    std::string id;
    std::string command;
    std::optional<std::string> snippet_id;
    std::string source;
    std::uint64_t created_at = 0;
    json::Out extra = json::Out::object();
};

struct SnippetStore {
    std::uint32_t version = SNIPPET_STORE_VERSION;
    std::vector<Snippet> snippets;
    std::vector<SnippetHistoryEntry> history;
    json::Out extra = json::Out::object();
};

// Every CR LF pair becomes LF, left to right; a lone CR or LF stays.
std::string normalize_line_endings(std::string_view text);

// The strict store-file reader: a repeated key is refused and every message ends in
// " at line L column C". The version read is kept here; loading raises an older one to the
// current version. Members this version does not know are kept for the next save.
std::expected<SnippetStore, std::string> parse_snippet_store(std::string_view text);
// The file text: two-space pretty JSON, absent optionals as null, no final line feed.
std::string render_snippet_store(const SnippetStore& store);
json::Out snippet_json(const Snippet& snippet);
json::Out history_entry_json(const SnippetHistoryEntry& entry);
json::Out snippet_list_json(const std::vector<Snippet>& snippets);
json::Out history_list_json(const std::vector<SnippetHistoryEntry>& history);

std::expected<std::filesystem::path, std::string> snippet_store_path(const state::App& app);
// A missing file (or one whose attributes cannot be read) is an empty store; nothing is written.
std::expected<SnippetStore, std::string> load_snippet_store(const state::App& app);
std::expected<void, std::string> save_snippet_store(const state::App& app,
                                                    const SnippetStore& store);

// Held around every load-change-save of the store: the terminal's command recorder, the
// snippets view and a second back end write at the same time, and an unguarded pair would
// lose one change or mix two files into one.
struct SnippetStoreLock {
    std::unique_lock<std::mutex> thread;
    platform::FileLock file;
};
std::expected<SnippetStoreLock, std::string> lock_snippet_store(const state::App& app);

}  // namespace vorla::snippets
