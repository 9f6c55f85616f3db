/*
 * Applies the rules for changing a loaded store in memory, with no file access and no locking.
 * Input is cleaned first, by draft_snippet for snippets and history_command for history, and the
 * cleaned values are then handed to the functions that change the store. The current time is
 * passed in, so the same input gives the same result. Snippets are re-sorted by latest update
 * after an upsert or import, and the history is capped after each addition or import.
 */
#include "snippets/library.hpp"

#include <algorithm>
#include <unordered_set>

#include "platform/unicode_text.hpp"

namespace vorla::snippets {

namespace {

std::string trimmed(std::string_view text) { return std::string(platform::trim_white_space(text)); }

// Absent and blank both end up as none, so a description of three spaces is stored as null rather
// than as an empty string.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto t = trimmed(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

// "<prefix><n>" for the first n from `now` that no record in `records` uses yet.
template <class Record>
std::string free_id(std::string_view prefix, std::uint64_t now,
                    const std::vector<Record>& records) {
    // The views point into the records' own strings, so records must stay unchanged while this set
    // is in use.
    std::unordered_set<std::string_view> taken;
    for (const auto& r : records) taken.insert(r.id);
    // With now 1000 and "snip-1000" and "snip-1001" taken, the result is "snip-1002". The loop
    // ends because the list is finite.
    for (std::uint64_t n = now;; ++n) {
        std::string id = std::string(prefix) + std::to_string(n);
        if (!taken.contains(id)) return id;
    }
}

void sort_snippets(std::vector<Snippet>& snippets) {
    // Newest update first. The sort is stable, so snippets with equal times keep their present
    // order.
    std::stable_sort(snippets.begin(), snippets.end(), [](const Snippet& a, const Snippet& b) {
        return a.updated_at > b.updated_at;
    });
}

void cap_history(std::vector<SnippetHistoryEntry>& history) {
    // Cuts from the end, which drops the oldest entries only while the list is newest first;
    // callers must sort or insert at the front beforehand.
    if (history.size() > SNIPPET_HISTORY_LIMIT) history.resize(SNIPPET_HISTORY_LIMIT);
}

}  // namespace

std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    for (const auto& tag : tags) {
        auto t = trimmed(tag);
        if (!t.empty()) out.push_back(std::move(t));
    }
    // std::string compares as unsigned bytes, which is UTF-8 byte order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::expected<SnippetDraft, std::string> draft_snippet(const SnippetUpsertPayload& payload) {
    SnippetDraft d;
    d.title = trimmed(payload.title);
    // The title is checked first, so a payload with both blank reports only the title.
    if (d.title.empty()) return std::unexpected("title is required");
    d.body = normalize_line_endings(payload.body);
    // Only the check trims. The stored body keeps its outer white space, so "  ls\r\n" is stored
    // as "  ls\n".
    if (platform::trim_white_space(d.body).empty()) return std::unexpected("body is required");
    d.id = payload.id;
    d.tags = normalize_tags(payload.tags);
    d.description = trimmed_or_none(payload.description);
    d.folder = trimmed_or_none(payload.folder);
    return d;
}

Snippet upsert_snippet(SnippetStore& store, SnippetDraft draft, std::uint64_t now) {
    // An id from the draft is used exactly as given, and if no snippet has it, a new one is added
    // under that id.
    std::string id = draft.id ? *draft.id : free_id("snip-", now, store.snippets);
    auto found = std::find_if(store.snippets.begin(), store.snippets.end(),
                              [&](const Snippet& s) { return s.id == id; });
    if (found == store.snippets.end()) {
        store.snippets.push_back(Snippet{.id = id, .created_at = now});
        // push_back may move the vector's storage, so the iterator is taken afresh.
        found = std::prev(store.snippets.end());
    }
    found->title = std::move(draft.title);
    found->description = std::move(draft.description);
    found->body = std::move(draft.body);
    found->tags = std::move(draft.tags);
    found->folder = std::move(draft.folder);
    // On an update, created_at and the unknown members in extra are left alone; only the draft's
    // fields and this time change.
    found->updated_at = now;
    Snippet result = *found;  // copied before the sort moves it
    sort_snippets(store.snippets);
    return result;
}

void delete_snippet(SnippetStore& store, std::string_view id) {
    std::erase_if(store.snippets, [&](const Snippet& s) { return s.id == id; });
}

void import_store(SnippetStore& store, SnippetStore imported, std::string_view mode) {
    if (mode == "replace") {
        store.snippets = std::move(imported.snippets);
        store.history = std::move(imported.history);
    } else {
        std::unordered_set<std::string> ids;
        for (const auto& s : store.snippets) ids.insert(s.id);
        for (auto& s : imported.snippets) {
            // insert reports whether the id was new, so a stored snippet wins over an imported
            // one, and the first wins among imported ones sharing an id.
            if (ids.insert(s.id).second) store.snippets.push_back(std::move(s));
        }
        std::unordered_set<std::string> history_ids;
        for (const auto& h : store.history) history_ids.insert(h.id);
        for (auto& h : imported.history) {
            if (history_ids.insert(h.id).second) store.history.push_back(std::move(h));
        }
    }
    store.version = SNIPPET_STORE_VERSION;
    sort_snippets(store.snippets);
    // Merged entries were appended at the end, so the list must be newest first again before the
    // cap cuts its tail.
    std::stable_sort(store.history.begin(), store.history.end(),
                     [](const SnippetHistoryEntry& a, const SnippetHistoryEntry& b) {
                         return a.created_at > b.created_at;
                     });
    cap_history(store.history);
}

std::optional<std::string> history_command(std::string_view command) {
    auto t = trimmed(normalize_line_endings(command));
    if (t.empty()) return std::nullopt;
    return t;
}

void add_history_entry(SnippetStore& store, std::string command,
                       std::optional<std::string> snippet_id, std::string source,
                       std::uint64_t now) {
    SnippetHistoryEntry entry{.id = free_id("hist-", now, store.history),
                              .command = std::move(command),
                              .snippet_id = std::move(snippet_id),
                              .source = std::move(source),
                              .created_at = now};
    // Goes to the front without a sort. With 200 entries stored, this makes 201 and the cap then
    // drops the last.
    store.history.insert(store.history.begin(), std::move(entry));
    cap_history(store.history);
}

}  // namespace vorla::snippets
