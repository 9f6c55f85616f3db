/*
 * Carries out the keychain commands over two stores that have to agree: the secrets themselves,
 * and an index file with one entry of descriptive data for a secret. A command that changes the
 * index takes its lock, loads it, edits it in memory and saves it whole before the lock goes.
 * Listing only loads. The handlers return JSON or an error text and are entered in the command
 * table at the end.
 */
#include "keychain/commands.hpp"

#include <algorithm>
#include <array>

#include "keychain/index.hpp"
#include "keychain/keychain.hpp"
#include "platform/credential_store.hpp"
#include "state/session_id.hpp"

namespace vorla::keychain {

namespace {

using json::Error;
using json::Field;
using json::Json;
using json::Presence;
using json::read_into;
using lib::CommandContext;
using lib::CommandResult;

struct KeychainUpsertPayload {
    std::string id;
    std::string label;
    std::string kind;
    std::string value;
    std::optional<std::string> connection_id;
    std::optional<std::string> public_key;
};

#define VORLA_PAYLOAD_FIELD(key, member, presence, reader) \
    VORLA_JSON_FIELD(Json, KeychainUpsertPayload, key, member, presence, reader)

// The spec only views the field array, so both are static and are built on the first call. The
// order of the rows is also the order of a payload sent as an array, which must then hold all six
// items, with null for an absent connectionId or publicKey.
const json::RecordSpec<Json, KeychainUpsertPayload>& upsert_payload_spec() {
    static const std::array<Field<Json, KeychainUpsertPayload>, 6> fields = {{
        VORLA_PAYLOAD_FIELD("id", id, Presence::Required, json::read_text),
        VORLA_PAYLOAD_FIELD("label", label, Presence::Required, json::read_text),
        VORLA_PAYLOAD_FIELD("kind", kind, Presence::Required, json::read_text),
        VORLA_PAYLOAD_FIELD("value", value, Presence::Required, json::read_text),
        VORLA_PAYLOAD_FIELD("connectionId", connection_id, Presence::Optional,
                            json::read_optional_text),
        VORLA_PAYLOAD_FIELD("publicKey", public_key, Presence::Optional, json::read_optional_text),
    }};
    static const json::RecordSpec<Json, KeychainUpsertPayload> spec{"KeychainUpsertPayload",
                                                                    fields};
    return spec;
}

#undef VORLA_PAYLOAD_FIELD

CommandResult list_entries(CommandContext& ctx) {
    // A save replaces the file whole: a reader needs no lock.
    auto index = load_keychain_index(*ctx.app);
    if (!index) return std::unexpected(index.error());
    json::Out out = json::Out::array();
    for (const auto& e : index->entries) out.push_back(keychain_entry_json(e));
    return out;
}

CommandResult get_secret(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("id"));
    // Read before the lock is asked for, so a lock that cannot be had costs only the time stamp
    // and not the secret.
    auto secret = get_keychain_secret(id);
    if (!secret) return std::unexpected(secret.error());
    // A lost stamp is not worth a failure.
    auto lock = lock_keychain_index(*ctx.app);
    if (!lock) return json::Out(std::move(*secret));
    auto index = load_keychain_index(*ctx.app);
    if (!index) return std::unexpected(index.error());
    auto it = std::find_if(index->entries.begin(), index->entries.end(),
                           [&](const KeychainEntryMeta& e) { return e.id == id; });
    // A secret without an entry is still returned; no entry is made for it and nothing is saved.
    if (it != index->entries.end()) {
        it->last_used_at = state::now_millis();
        (void)save_keychain_index(*ctx.app, *index);  // a lost stamp is not worth a failure
    }
    return json::Out(std::move(*secret));
}

CommandResult upsert_secret(CommandContext& ctx) {
    VORLA_TRY(payload, ctx.args.record("payload", upsert_payload_spec()));
    // Trimmed before any use, so " db1 " and "db1" name the same secret and an id of blanks alone
    // is refused. The value is not trimmed, as blanks may belong to it.
    std::string id(trim_white_space(payload.id));
    if (id.empty()) return std::unexpected("secret id is required");
    if (payload.value.empty()) return std::unexpected("secret value is required");
    // The secret and its entry change under one lock, so a delete of the same id in between
    // cannot leave one without the other.
    auto lock = lock_keychain_index(*ctx.app);
    if (!lock) return std::unexpected(lock.error());
    // The secret goes first: if it cannot be stored, the index stays untouched and no entry is
    // added for a secret that is not there.
    if (auto r = set_keychain_secret(id, payload.value); !r) return std::unexpected(r.error());
    std::uint64_t now = state::now_millis();

    auto index = load_keychain_index(*ctx.app);
    if (!index) return std::unexpected(index.error());
    auto it = std::find_if(index->entries.begin(), index->entries.end(),
                           [&](const KeychainEntryMeta& e) { return e.id == id; });
    // Members are assigned one by one so that created_at, last_used_at and the entry's extra
    // members survive an update. An optional field missing from the payload clears the stored one.
    if (it != index->entries.end()) {
        it->label = std::move(payload.label);
        it->kind = std::move(payload.kind);
        it->connection_id = std::move(payload.connection_id);
        it->public_key = std::move(payload.public_key);
        it->updated_at = now;
    } else {
        // New entries go to the end, which is also their place in the listing. Both stamps come
        // from the one reading of the clock, so they start out equal.
        index->entries.push_back(KeychainEntryMeta{
            .id = id,
            .label = std::move(payload.label),
            .kind = std::move(payload.kind),
            .connection_id = std::move(payload.connection_id),
            .public_key = std::move(payload.public_key),
            .created_at = now,
            .updated_at = now,
            .last_used_at = std::nullopt,
        });
    }
    if (auto r = save_keychain_index(*ctx.app, *index); !r) return std::unexpected(r.error());
    return json::Out(nullptr);
}

CommandResult delete_entry(CommandContext& ctx) {
    VORLA_TRY(raw_id, ctx.args.text("id"));
    std::string id(trim_white_space(raw_id));
    // An id of blanks alone counts as already deleted and succeeds, where upsert_secret refuses
    // it.
    if (id.empty()) return json::Out(nullptr);
    // Checked ahead of the lock, so a refused id neither waits nor touches either store.
    if (auto ok = check_keychain_id(id); !ok) return std::unexpected(ok.error());
    auto lock = lock_keychain_index(*ctx.app);
    if (!lock) return std::unexpected(lock.error());
    // Nothing stored is fine; a store out of reach keeps the entry that points at the secret.
    if (auto r = delete_keychain_secret(id); !r && r.error() != platform::kNoCredentialText)
        return std::unexpected(r.error());

    auto index = load_keychain_index(*ctx.app);
    if (!index) return std::unexpected(index.error());
    // Removes every entry with this id, should the file hold duplicates. With no match the index
    // is saved unchanged and the command still succeeds.
    std::erase_if(index->entries, [&](const KeychainEntryMeta& e) { return e.id == id; });
    if (auto r = save_keychain_index(*ctx.app, *index); !r) return std::unexpected(r.error());
    return json::Out(nullptr);
}

}  // namespace

void register_keychain_commands(lib::CommandTable& table) {
    table.add_immediate("keychain_list_entries", list_entries);
    table.add_immediate("keychain_get_secret", get_secret);
    table.add_immediate("keychain_upsert_secret", upsert_secret);
    table.add_immediate("keychain_delete_entry", delete_entry);
    // Key files a crashed run left behind go at the next start.
    table.add_startup(wipe_runtime_secrets);
}

}  // namespace vorla::keychain
