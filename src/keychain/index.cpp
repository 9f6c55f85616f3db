/*
 * Converts the keychain index between its file text and KeychainIndex, and loads, saves and locks
 * the file. Loading parses the text into nodes with positions, reads them through two record
 * tables and gathers the members the tables do not know as extras, which rendering writes back.
 * Loading and saving take no lock themselves, so a caller that changes the index must hold the one
 * from lock_keychain_index from before its load until after its save.
 */
#include "keychain/index.hpp"

#include <algorithm>
#include <array>

#include "json/extra.hpp"
#include "json/located.hpp"
#include "json/record.hpp"
#include "json/store_file.hpp"
#include "json/values.hpp"

namespace vorla::keychain {

namespace {

using json::Error;
using json::Field;
using json::Node;
using json::Presence;
using json::read_into;

#define VORLA_NODE_FIELD(T, key, member, presence, reader) \
    VORLA_JSON_FIELD(Node, T, key, member, presence, reader)

// Required rows must be present in each stored entry, or the whole index fails to load. An
// Optional row may be missing or null, and both read as no value.
const json::RecordSpec<Node, KeychainEntryMeta>& entry_spec() {
    using E = KeychainEntryMeta;
    static const std::array<Field<Node, E>, 8> fields = {{
        VORLA_NODE_FIELD(E, "id", id, Presence::Required, json::read_text),
        VORLA_NODE_FIELD(E, "label", label, Presence::Required, json::read_text),
        VORLA_NODE_FIELD(E, "kind", kind, Presence::Required, json::read_text),
        VORLA_NODE_FIELD(E, "connectionId", connection_id, Presence::Optional,
                         json::read_optional_text),
        VORLA_NODE_FIELD(E, "publicKey", public_key, Presence::Optional, json::read_optional_text),
        VORLA_NODE_FIELD(E, "createdAt", created_at, Presence::Required, json::read_u64),
        VORLA_NODE_FIELD(E, "updatedAt", updated_at, Presence::Required, json::read_u64),
        VORLA_NODE_FIELD(E, "lastUsedAt", last_used_at, Presence::Optional,
                         json::read_optional_u64),
    }};
    static const json::RecordSpec<Node, E> spec{"KeychainEntryMeta", fields};
    return spec;
}

// The entries row has its own reader because its value is a list of records and not a scalar. The
// error of a bad entry passes up unchanged with the position it was given.
const json::RecordSpec<Node, KeychainIndex>& index_spec() {
    static const std::array<Field<Node, KeychainIndex>, 2> fields = {{
        VORLA_NODE_FIELD(KeychainIndex, "version", version, Presence::Required, json::read_u32),
        {"entries", Presence::Required,
         [](const Node& v, KeychainIndex& o) -> Error {
             return json::read_record_list(v, o.entries, entry_spec());
         }},
    }};
    static const json::RecordSpec<Node, KeychainIndex> spec{"KeychainIndex", fields};
    return spec;
}

#undef VORLA_NODE_FIELD

json::Out optional_json(const std::optional<std::string>& v) {
    return v ? json::Out(*v) : json::Out(nullptr);
}

}  // namespace

// All or nothing: one malformed entry gives an error and no index, so the commands stop before a
// save could drop the entries that were not read.
std::expected<KeychainIndex, std::string> parse_keychain_index(std::string_view text) {
    auto root = json::parse_located(text);
    if (!root) return std::unexpected(root.error());
    KeychainIndex index;
    if (auto e = json::read_record(*root, index, index_spec())) return std::unexpected(*e);
    index.extra = json::unknown_members(*root, index_spec());
    // read_record_list adds one entry for each list item in order, so entries[i] and items[i] are
    // the same record here. Filtering or sorting the entries before this loop would attach extras
    // to the wrong ones.
    if (const auto* list = json::member_of(*root, "entries"))
        for (std::size_t i = 0; i < index.entries.size(); ++i)
            index.entries[i].extra = json::unknown_members(list->items[i], entry_spec());
    return index;
}

// Used both for the listing and for the file. Extras are left out here and added by
// render_keychain_index alone, so the listing does not show them.
json::Out keychain_entry_json(const KeychainEntryMeta& e) {
    json::Out o = json::Out::object();
    o["id"] = e.id;
    o["label"] = e.label;
    o["kind"] = e.kind;
    o["connectionId"] = optional_json(e.connection_id);
    // Left out when there is none, whereas connectionId and lastUsedAt are written as null. The
    // entry table reads either form as no value.
    if (e.public_key) o["publicKey"] = *e.public_key;
    o["createdAt"] = e.created_at;
    o["updatedAt"] = e.updated_at;
    o["lastUsedAt"] = e.last_used_at ? json::Out(*e.last_used_at) : json::Out(nullptr);
    return o;
}

std::string render_keychain_index(const KeychainIndex& index) {
    json::Out o = json::Out::object();
    o["version"] = index.version;
    json::Out entries = json::Out::array();
    for (const auto& e : index.entries) {
        entries.push_back(keychain_entry_json(e));
        json::append_members(entries.back(), e.extra);
    }
    // Out keeps insertion order, so the file shows version, entries and then the extras.
    o["entries"] = std::move(entries);
    json::append_members(o, index.extra);
    return json::pretty(o);
}

std::expected<std::filesystem::path, std::string> keychain_index_path(const state::App& app) {
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / kKeychainIndexFile;
}

std::expected<KeychainIndex, std::string> load_keychain_index(const state::App& app) {
    auto path = keychain_index_path(app);
    if (!path) return std::unexpected(path.error());
    auto text = json::read_store_file(*path);
    if (!text) return std::unexpected(text.error());
    // No file yet means an empty index, not an error; the first save creates it. An existing file
    // of no length still goes to the parser.
    if (!*text) return KeychainIndex{};
    auto index = parse_keychain_index(**text);
    if (!index) return index;
    // A newer version's number stays, with the members it wrote.
    index->version = std::max(index->version, kKeychainIndexVersion);
    return index;
}

std::expected<void, std::string> save_keychain_index(const state::App& app,
                                                     const KeychainIndex& index) {
    auto path = keychain_index_path(app);
    if (!path) return std::unexpected(path.error());
    return json::write_store_file(*path, render_keychain_index(index));
}

std::expected<KeychainIndexLock, std::string> lock_keychain_index(const state::App& app) {
    // The mutex orders the threads of this process and the file lock keeps out other processes.
    // Threads queue here without a time limit, so the file lock's limit runs only for the one at
    // the front. The mutex is not recursive: a thread that already holds the lock must not ask for
    // it again.
    static std::mutex in_process;
    std::unique_lock thread(in_process);
    auto path = keychain_index_path(app);
    if (!path) return std::unexpected(path.error());
    auto file = json::lock_store_file(*path);
    // Returning here destroys the mutex guard, so a failed file lock does not block the next
    // thread.
    if (!file) return std::unexpected(file.error());
    // Both locks move into the result, so the caller has to keep it in a named variable until its
    // save is done.
    return KeychainIndexLock{std::move(thread), std::move(*file)};
}

}  // namespace vorla::keychain
