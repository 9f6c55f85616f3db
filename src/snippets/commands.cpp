/*
 * Serves the snippet and command-history commands on top of the store file. Each handler takes its
 * arguments from the context, then goes through one of two helpers: read_store loads and answers,
 * change_store takes the lock, loads, lets the handler change the loaded store and expects it to
 * save through saved. Nothing is cached between calls, so the file is the only shared state, and a
 * failed lock, load or save becomes the command's error.
 */
#include "snippets/commands.hpp"

#include <array>
#include <mutex>

#include "json/record.hpp"
#include "snippets/library.hpp"
#include "snippets/store.hpp"
#include "state/session_id.hpp"

namespace vorla::snippets {

namespace {

using json::Error;
using json::Field;
using json::Json;
using json::Out;
using json::Presence;
using json::read_into;
using lib::CommandContext;
using lib::CommandResult;

// Fixes the source type to Json, the parsed form of command arguments; the store file's own specs
// read located nodes instead.
#define VORLA_PAYLOAD_FIELD(T, key, member, presence, reader) \
    VORLA_JSON_FIELD(Json, T, key, member, presence, reader)

// The keys here are the names the caller sends. Blank titles and bodies pass this stage and are
// refused later by draft_snippet.
const json::RecordSpec<Json, SnippetUpsertPayload>& upsert_payload_spec() {
    using P = SnippetUpsertPayload;
    static const std::array<Field<Json, P>, 6> fields = {{
        VORLA_PAYLOAD_FIELD(P, "id", id, Presence::Optional, json::read_optional_text),
        VORLA_PAYLOAD_FIELD(P, "title", title, Presence::Required, json::read_text),
        VORLA_PAYLOAD_FIELD(P, "description", description, Presence::Optional,
                            json::read_optional_text),
        VORLA_PAYLOAD_FIELD(P, "body", body, Presence::Required, json::read_text),
        VORLA_PAYLOAD_FIELD(P, "tags", tags, Presence::Required, json::read_text_list),
        VORLA_PAYLOAD_FIELD(P, "folder", folder, Presence::Optional, json::read_optional_text),
    }};
    // Built from fields, so it has to be declared after it. Both are function-local statics, set
    // up once on the first call even when several threads arrive together.
    static const json::RecordSpec<Json, P> spec{"SnippetUpsertPayload", fields};
    return spec;
}

const json::RecordSpec<Json, SnippetsImportPayload>& import_payload_spec() {
    using P = SnippetsImportPayload;
    static const std::array<Field<Json, P>, 2> fields = {{
        VORLA_PAYLOAD_FIELD(P, "content", content, Presence::Required, json::read_text),
        VORLA_PAYLOAD_FIELD(P, "mode", mode, Presence::Required, json::read_text),
    }};
    static const json::RecordSpec<Json, P> spec{"SnippetsImportPayload", fields};
    return spec;
}

const json::RecordSpec<Json, SnippetsHistoryAddPayload>& history_add_payload_spec() {
    using P = SnippetsHistoryAddPayload;
    static const std::array<Field<Json, P>, 3> fields = {{
        VORLA_PAYLOAD_FIELD(P, "snippetId", snippet_id, Presence::Optional,
                            json::read_optional_text),
        VORLA_PAYLOAD_FIELD(P, "command", command, Presence::Required, json::read_text),
        VORLA_PAYLOAD_FIELD(P, "source", source, Presence::Required, json::read_text),
    }};
    static const json::RecordSpec<Json, P> spec{"SnippetsHistoryAddPayload", fields};
    return spec;
}

// Readers need no lock: a save replaces the file whole, so a load sees one store or the other.
template <class F>
CommandResult read_store(const state::App& app, F&& answer) {
    // The store is a local copy of the file's contents, so anything answer changes in it is lost
    // on return.
    auto store = load_snippet_store(app);
    if (!store) return std::unexpected(store.error());
    return answer(*store);
}

// Runs one whole load-change-save under the store's lock.
template <class F>
CommandResult change_store(const state::App& app, F&& change) {
    // The lock is taken before the load and lives until change has returned. Loading first would
    // let another writer save in between, and this save would then undo that change.
    auto lock = lock_snippet_store(app);
    if (!lock) return std::unexpected(lock.error());
    auto store = load_snippet_store(app);
    if (!store) return std::unexpected(store.error());
    // change has to call saved itself; returning without it leaves the file as it was. It must not
    // call change_store again, because the lock is already held by this thread.
    return change(*store);
}

// The result is built by the caller before the write, but is handed out only once the write has
// succeeded.
CommandResult saved(const state::App& app, const SnippetStore& store, Out result) {
    if (auto r = save_snippet_store(app, store); !r) return std::unexpected(r.error());
    return result;
}

CommandResult snippets_list(CommandContext& ctx) {
    return read_store(*ctx.app, [](SnippetStore& store) -> CommandResult {
        return snippet_list_json(store.snippets);
    });
}

CommandResult snippets_upsert(CommandContext& ctx) {
    VORLA_TRY(payload, ctx.args.record("payload", upsert_payload_spec()));
    // Trimming and the blank checks need no store, so they run before the lock is taken.
    VORLA_TRY(draft, draft_snippet(payload));
    const auto& app = *ctx.app;
    return change_store(app, [&](SnippetStore& store) -> CommandResult {
        // The time is read and a free id chosen under the lock, against the store just loaded, so
        // two writers cannot settle on the same new id.
        Snippet stored = upsert_snippet(store, std::move(draft), state::now_millis());
        return saved(app, store, snippet_json(stored));
    });
}

// Deleting an id that is not stored still rewrites the file and answers null, the same as a real
// deletion.
CommandResult snippets_delete(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("id"));
    const auto& app = *ctx.app;
    return change_store(app, [&](SnippetStore& store) -> CommandResult {
        delete_snippet(store, id);
        return saved(app, store, Out(nullptr));
    });
}

CommandResult snippets_export(CommandContext& ctx) {
    return read_store(*ctx.app, [](SnippetStore& store) -> CommandResult {
        // The answer is one JSON string holding the same text a save would write, so unknown
        // members are exported too.
        return Out(render_snippet_store(store));
    });
}

CommandResult snippets_import(CommandContext& ctx) {
    VORLA_TRY(payload, ctx.args.record("payload", import_payload_spec()));
    // Imported text goes through the same strict reader as the store file, and does so before the
    // lock is taken.
    VORLA_TRY(imported, parse_snippet_store(payload.content));
    const auto& app = *ctx.app;
    return change_store(app, [&](SnippetStore& store) -> CommandResult {
        // The mode is compared exactly: "replace" swaps the lists, while "Replace" merges.
        import_store(store, std::move(imported), payload.mode);
        return saved(app, store, snippet_list_json(store.snippets));
    });
}

CommandResult snippets_history_add(CommandContext& ctx) {
    VORLA_TRY(payload, ctx.args.record("payload", history_add_payload_spec()));
    auto command = history_command(payload.command);
    const auto& app = *ctx.app;
    // A blank command records nothing and writes nothing.
    if (!command)
        return read_store(app, [](SnippetStore& store) -> CommandResult {
            return history_list_json(store.history);
        });
    return change_store(app, [&](SnippetStore& store) -> CommandResult {
        // Moving out of the captured values is fine because change_store runs this at most once.
        // The answer is the whole list after the cap, not just the new entry.
        add_history_entry(store, std::move(*command), std::move(payload.snippet_id),
                          std::move(payload.source), state::now_millis());
        return saved(app, store, history_list_json(store.history));
    });
}

CommandResult snippets_history_list(CommandContext& ctx) {
    return read_store(*ctx.app, [](SnippetStore& store) -> CommandResult {
        return history_list_json(store.history);
    });
}

CommandResult snippets_history_clear(CommandContext& ctx) {
    const auto& app = *ctx.app;
    return change_store(app, [&](SnippetStore& store) -> CommandResult {
        store.history.clear();
        // The cleared list is known to be empty, so the answer needs no rendering. Snippets and
        // unknown top-level members are written back as loaded.
        return saved(app, store, Out::array());
    });
}

}  // namespace

// The handlers have internal linkage, so other files reach them only through the names given to
// this table.
void register_snippets_commands(lib::CommandTable& table) {
    table.add_immediate("snippets_list", snippets_list);
    table.add_immediate("snippets_upsert", snippets_upsert);
    table.add_immediate("snippets_delete", snippets_delete);
    table.add_immediate("snippets_export", snippets_export);
    table.add_immediate("snippets_import", snippets_import);
    table.add_immediate("snippets_history_add", snippets_history_add);
    table.add_immediate("snippets_history_list", snippets_history_list);
    table.add_immediate("snippets_history_clear", snippets_history_clear);
}

}  // namespace vorla::snippets
