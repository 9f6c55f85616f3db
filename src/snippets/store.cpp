/*
 * Turns the store file into a SnippetStore and back, and guards it against concurrent writers.
 * Loading finds the path, reads the text and parses it through record specs over located nodes;
 * saving renders the whole store and writes it to the same path. Members the specs do not know are
 * collected into extra while parsing and appended again while rendering, so they survive a round
 * trip. A caller that changes the store must hold lock_snippet_store from before the load until
 * after the save.
 */
#include "snippets/store.hpp"

#include <algorithm>
#include <array>

#include "json/extra.hpp"
#include "json/located.hpp"
#include "json/record.hpp"
#include "json/store_file.hpp"
#include "json/values.hpp"

namespace vorla::snippets {

using json::Error;
using json::Field;
using json::Node;
using json::Presence;
using json::read_into;

std::string normalize_line_endings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the CR is skipped; the LF is copied on the next turn. The test looks at the input,
        // not the output, so CR CR LF becomes CR LF. The bounds check keeps a CR that ends the
        // text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

namespace {

// Fixes the source type to Node, which carries positions in the text, so that errors in the file
// can say where they occurred.
#define VORLA_NODE_FIELD(T, key, member, presence, reader) \
    VORLA_JSON_FIELD(Node, T, key, member, presence, reader)

// Each element is checked on its own so a bad tag is reported where it stands.
Error read_tags(const Node& v, std::vector<std::string>& out) {
    // The kind is checked by hand because this reader walks the items itself; the error carries
    // the position of the value that should have been a list.
    if (v.kind != Node::Kind::Array)
        return located(json::invalid_type(json::unexpected(json::to_json(v)), "a sequence"),
                       v.error_pos());
    // Makes the result independent of what out held before. After a failure out may hold the tags
    // read so far, and parse_snippet_store then discards the whole store.
    out.clear();
    for (const auto& item : v.items) {
        std::string tag;
        if (auto e = read_into(item, tag, json::read_text)) return e;
        out.push_back(std::move(tag));
    }
    return {};
}

// The keys must match those written by snippet_json. A key missing from this list counts as
// unknown, so it would be gathered into extra and never reach its field.
const json::RecordSpec<Node, Snippet>& snippet_spec() {
    using S = Snippet;
    static const std::array<Field<Node, S>, 8> fields = {{
        VORLA_NODE_FIELD(S, "id", id, Presence::Required, json::read_text),
        VORLA_NODE_FIELD(S, "title", title, Presence::Required, json::read_text),
        VORLA_NODE_FIELD(S, "description", description, Presence::Optional,
                         json::read_optional_text),
        VORLA_NODE_FIELD(S, "body", body, Presence::Required, json::read_text),
        {"tags", Presence::Required,
         [](const Node& v, S& o) -> Error { return read_tags(v, o.tags); }},
        VORLA_NODE_FIELD(S, "folder", folder, Presence::Optional, json::read_optional_text),
        VORLA_NODE_FIELD(S, "createdAt", created_at, Presence::Required, json::read_u64),
        VORLA_NODE_FIELD(S, "updatedAt", updated_at, Presence::Required, json::read_u64),
    }};
    static const json::RecordSpec<Node, S> spec{"Snippet", fields};
    return spec;
}

// Must stay in step with history_entry_json. All fields but snippetId are required, so one entry
// without a command makes the whole file fail to parse.
const json::RecordSpec<Node, SnippetHistoryEntry>& history_entry_spec() {
    using H = SnippetHistoryEntry;
    static const std::array<Field<Node, H>, 5> fields = {{
        VORLA_NODE_FIELD(H, "id", id, Presence::Required, json::read_text),
        VORLA_NODE_FIELD(H, "command", command, Presence::Required, json::read_text),
        VORLA_NODE_FIELD(H, "snippetId", snippet_id, Presence::Optional, json::read_optional_text),
        VORLA_NODE_FIELD(H, "source", source, Presence::Required, json::read_text),
        VORLA_NODE_FIELD(H, "createdAt", created_at, Presence::Required, json::read_u64),
    }};
    static const json::RecordSpec<Node, H> spec{"SnippetHistoryEntry", fields};
    return spec;
}

const json::RecordSpec<Node, SnippetStore>& snippet_store_spec() {
    using St = SnippetStore;
    // Both lists are Defaulted, each with a second function that empties the list, while version
    // is Required. A file holding only a version is therefore an empty store, not an error.
    static const std::array<Field<Node, St>, 3> fields = {{
        VORLA_NODE_FIELD(St, "version", version, Presence::Required, json::read_u32),
        {"snippets", Presence::Defaulted,
         [](const Node& v, St& o) -> Error {
             return json::read_record_list(v, o.snippets, snippet_spec());
         },
         [](St& o) { o.snippets.clear(); }},
        {"history", Presence::Defaulted,
         [](const Node& v, St& o) -> Error {
             return json::read_record_list(v, o.history, history_entry_spec());
         },
         [](St& o) { o.history.clear(); }},
    }};
    static const json::RecordSpec<Node, St> spec{"SnippetStore", fields};
    return spec;
}

// Writes null instead of leaving the key out, so the rendered objects have the same set of known
// keys whether or not a value is present.
json::Out optional_text(const std::optional<std::string>& v) {
    return v ? json::Out(*v) : json::Out(nullptr);
}

}  // namespace

std::expected<SnippetStore, std::string> parse_snippet_store(std::string_view text) {
    auto root = json::parse_located(text);
    if (!root) return std::unexpected(root.error());
    SnippetStore store;
    if (auto e = json::read_record(*root, store, snippet_store_spec())) return std::unexpected(*e);
    // Unknown members are gathered at three levels: the store, each snippet and each history
    // entry. This runs after the typed read has succeeded, so the lists below are already filled.
    store.extra = json::unknown_members(*root, snippet_store_spec());
    // member_of gives null when the key is absent. The loop relies on snippet i having come from
    // element i, so the list must not be sorted or filtered before this point.
    if (const auto* list = json::member_of(*root, "snippets"))
        for (std::size_t i = 0; i < store.snippets.size(); ++i)
            store.snippets[i].extra = json::unknown_members(list->items[i], snippet_spec());
    if (const auto* list = json::member_of(*root, "history"))
        for (std::size_t i = 0; i < store.history.size(); ++i)
            store.history[i].extra = json::unknown_members(list->items[i], history_entry_spec());
    return store;
}

// Leaves extra out, so command answers carry only the known fields; render_snippet_store adds the
// unknown ones for the file.
json::Out snippet_json(const Snippet& s) {
    json::Out o = json::Out::object();
    o["id"] = s.id;
    o["title"] = s.title;
    o["description"] = optional_text(s.description);
    o["body"] = s.body;
    o["tags"] = json::Out::array();
    for (const auto& t : s.tags) o["tags"].push_back(t);
    o["folder"] = optional_text(s.folder);
    o["createdAt"] = s.created_at;
    o["updatedAt"] = s.updated_at;
    return o;
}

json::Out history_entry_json(const SnippetHistoryEntry& h) {
    json::Out o = json::Out::object();
    o["id"] = h.id;
    o["command"] = h.command;
    o["snippetId"] = optional_text(h.snippet_id);
    o["source"] = h.source;
    o["createdAt"] = h.created_at;
    return o;
}

json::Out snippet_list_json(const std::vector<Snippet>& snippets) {
    json::Out a = json::Out::array();
    for (const auto& s : snippets) a.push_back(snippet_json(s));
    return a;
}

json::Out history_list_json(const std::vector<SnippetHistoryEntry>& history) {
    json::Out a = json::Out::array();
    for (const auto& h : history) a.push_back(history_entry_json(h));
    return a;
}

std::string render_snippet_store(const SnippetStore& store) {
    json::Out o = json::Out::object();
    o["version"] = store.version;
    o["snippets"] = json::Out::array();
    for (const auto& s : store.snippets) {
        o["snippets"].push_back(snippet_json(s));
        // Appended to the element already in the array, since push_back has stored its own value
        // by then. Without this step a save would drop the members kept from the file.
        json::append_members(o["snippets"].back(), s.extra);
    }
    o["history"] = json::Out::array();
    for (const auto& h : store.history) {
        o["history"].push_back(history_entry_json(h));
        json::append_members(o["history"].back(), h.extra);
    }
    // Comes last, after the known top-level keys have been set.
    json::append_members(o, store.extra);
    return json::pretty(o);
}

std::expected<std::filesystem::path, std::string> snippet_store_path(const state::App& app) {
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / kSnippetStoreFile;
}

std::expected<SnippetStore, std::string> load_snippet_store(const state::App& app) {
    auto path = snippet_store_path(app);
    if (!path) return std::unexpected(path.error());
    auto text = json::read_store_file(*path);
    if (!text) return std::unexpected(text.error());
    // The outer result tells whether reading failed, the inner optional whether there was a file.
    // Only the second case gives an empty store; a read error is passed on, so a later save cannot
    // overwrite a file that could not be read.
    if (!*text) return SnippetStore{};
    auto store = parse_snippet_store(**text);
    if (!store) return std::unexpected(store.error());
    // A newer version's number stays, with the members it wrote.
    store->version = std::max(store->version, SNIPPET_STORE_VERSION);
    return store;
}

// Takes no lock itself and replaces the store with exactly what it is given, so the caller must
// already hold the lock under which it loaded.
std::expected<void, std::string> save_snippet_store(const state::App& app,
                                                    const SnippetStore& store) {
    auto path = snippet_store_path(app);
    if (!path) return std::unexpected(path.error());
    return json::write_store_file(*path, render_snippet_store(store));
}

std::expected<SnippetStoreLock, std::string> lock_snippet_store(const state::App& app) {
    // One mutex for the whole process, shared by all calls. It is not recursive, so a thread that
    // holds the lock must not ask for it again.
    static std::mutex in_process;
    // Threads queue here first, so only one thread of this process at a time goes on to the file
    // lock. The early returns below release the mutex through this guard.
    std::unique_lock thread(in_process);
    auto path = snippet_store_path(app);
    if (!path) return std::unexpected(path.error());
    auto file = json::lock_store_file(*path);
    if (!file) return std::unexpected(file.error());
    // Both locks move into the result and last as long as it does. Members are destroyed in
    // reverse order, so the file lock goes before the mutex.
    return SnippetStoreLock{std::move(thread), std::move(*file)};
}

}  // namespace vorla::snippets
