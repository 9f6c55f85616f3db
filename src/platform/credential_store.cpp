/*
 * Keeps text secrets, one per service and user, in the Secret Service through libsecret. The
 * public calls of CredentialStore check the limits and then go to the virtual store, lookup and
 * clear, which SecretServiceStore implements with blocking libsecret calls. Each of these connects
 * first, builds an attribute table, makes its call and turns a GError or an empty answer into a
 * CredentialError. The error's kind separates a store out of reach from a missing entry and from
 * other failures.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "platform/utf8.hpp"

namespace vorla::platform {

std::string credential_limit_text(std::string_view attribute, std::size_t limit) {
    return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
           std::to_string(limit) + " chars";
}

// Counts lead bytes only, so the input must be valid UTF-8 for the result to be exact. Characters
// of 1, 2, 3 and 4 bytes, 10 bytes in all, give 1 + 1 + 1 + 2 = 5 units.
std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;        // four-byte forms need a surrogate pair
    }
    return units;
}

// The limit counts bytes, not characters: 513 bytes pass, while 257 two-byte letters make 514 and
// are refused.
std::optional<CredentialError> check_credential_user(std::string_view user) {
    if (user.size() > kMaxCredentialUserBytes)
        return CredentialError{CredentialError::Kind::TooLong,
                               credential_limit_text("user", kMaxCredentialUserBytes)};
    return std::nullopt;
}

// Compares code units but reports the limit in bytes, two per unit: a secret of 1281 units is
// refused with a text that names 2560.
std::optional<CredentialError> check_credential_secret(std::string_view secret) {
    if (utf16_length(secret) > kMaxCredentialSecretUtf16Units)
        return CredentialError{CredentialError::Kind::TooLong,
                               credential_limit_text("password encoded as UTF-16",
                                                     kMaxCredentialSecretUtf16Units * 2)};
    return std::nullopt;
}

// The user name is checked first, so its error is the one returned when both are too long. Nothing
// reaches the store unless both checks pass.
CredentialResult<void> CredentialStore::set_secret(std::string_view service, std::string_view user,
                                                   std::string_view secret) {
    if (auto e = check_credential_user(user)) return std::unexpected(std::move(*e));
    if (auto e = check_credential_secret(secret)) return std::unexpected(std::move(*e));
    return store(service, user, secret);
}

// Checks the user name before the lookup and the encoding after it. The length of a stored secret
// is not checked, so one longer than set_secret accepts is still returned.
CredentialResult<std::string> CredentialStore::get_secret(std::string_view service,
                                                          std::string_view user) {
    if (auto e = check_credential_user(user)) return std::unexpected(std::move(*e));
    auto bytes = lookup(service, user);
    // Passes on the error from lookup unchanged, with its kind.
    if (!bytes) return bytes;
    if (!is_valid_utf8(*bytes))
        return std::unexpected(
            CredentialError{CredentialError::Kind::NotUtf8, std::string(kCredentialNotUtf8Text)});
    return bytes;
}

CredentialResult<void> CredentialStore::delete_secret(std::string_view service,
                                                      std::string_view user) {
    if (auto e = check_credential_user(user)) return std::unexpected(std::move(*e));
    return clear(service, user);
}

namespace {

// Items are found by their attributes alone, so one planted by another tool with the same
// service and account is the same entry.
const SecretSchema kSchema = {
    "net.vorla.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The table is created without destroy functions, so releasing it leaves the strings it points to
// alone.
struct TableFree {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using TablePtr = std::unique_ptr<GHashTable, TableFree>;

struct ValueFree {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;

// No bus, no Secret Service on it, or a locked collection: the store cannot be reached.
bool is_unavailable(const GError* e) {
    // Other libsecret errors, such as a protocol error, are reported as Failure.
    if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
    if (e->domain == G_IO_ERROR) {
        return e->code == G_IO_ERROR_CLOSED || e->code == G_IO_ERROR_NOT_CONNECTED ||
               e->code == G_IO_ERROR_CONNECTION_CLOSED || e->code == G_IO_ERROR_CONNECTION_REFUSED;
    }
    if (e->domain == G_DBUS_ERROR) {
        // These codes mean that the service's name has no owner, that the bus is gone, or that the
        // bus could not start the service. Any other D-Bus error came from a store that could be
        // reached.
        switch (e->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
            case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
            case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
                return true;
            default:
                return false;
        }
    }
    if (e->domain == G_SPAWN_ERROR) return true;  // bus autolaunch failed
    return false;
}

CredentialError unavailable(GError* e) {
    // Edits the message in place, so it must run before the message is read:
    // "GDBus.Error:some.name: text" becomes "text".
    g_dbus_error_strip_remote_error(e);
    return {CredentialError::Kind::Unavailable,
            std::string(kCredentialUnavailablePrefix) + (e->message ? e->message : "")};
}

CredentialError from_gerror(GError* e) {
    if (is_unavailable(e)) return unavailable(e);
    g_dbus_error_strip_remote_error(e);
    return {CredentialError::Kind::Failure,
            std::string(kCredentialFailurePrefix) + (e->message ? e->message : "")};
}

// The base class has already checked the limits when these overrides run. In each of them the
// GError pointer starts as null, as GLib requires, and passes to an ErrorPtr right after the call,
// so every return path frees it.
class SecretServiceStore final : public CredentialStore {
  protected:
    CredentialResult<void> store(std::string_view service, std::string_view user,
                                 std::string_view secret) override {
        if (auto e = reach_service()) return std::unexpected(std::move(*e));
        Attributes a(service, user);
        // The label is for display in keyring tools; lookups go by the attributes. User "alice"
        // and service "demo" give "alice.demo".
        std::string label = a.user + "." + a.service;
        // The size is passed explicitly because a string_view need not end in a zero byte.
        ValuePtr value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GError* raw = nullptr;
        // An item with the same attributes in the default collection is updated, so saving again
        // replaces the secret.
        gboolean ok =
            secret_password_storev_binary_sync(&kSchema, a.table.get(), SECRET_COLLECTION_DEFAULT,
                                               label.c_str(), value.get(), nullptr, &raw);
        ErrorPtr err(raw);
        if (err) return std::unexpected(from_gerror(err.get()));
        if (!ok)
            return std::unexpected(CredentialError{
                CredentialError::Kind::Failure,
                std::string(kCredentialFailurePrefix) + "the secret was not stored"});
        return {};
    }

    CredentialResult<std::string> lookup(std::string_view service, std::string_view user) override {
        if (auto e = reach_service()) return std::unexpected(std::move(*e));
        Attributes a(service, user);
        GError* raw = nullptr;
        ValuePtr value(secret_password_lookupv_binary_sync(&kSchema, a.table.get(), nullptr, &raw));
        ErrorPtr err(raw);
        if (err) return std::unexpected(from_gerror(err.get()));
        // Null without an error means that no secret came back; nothing_found works out whether it
        // is missing or locked.
        if (!value) return std::unexpected(nothing_found(a));
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        // Copies by length, so zero bytes survive, and before value releases the buffer that data
        // points into.
        return std::string(data, length);
    }

    CredentialResult<void> clear(std::string_view service, std::string_view user) override {
        if (auto e = reach_service()) return std::unexpected(std::move(*e));
        Attributes a(service, user);
        GError* raw = nullptr;
        gboolean removed = secret_password_clearv_sync(&kSchema, a.table.get(), nullptr, &raw);
        ErrorPtr err(raw);
        if (err) return std::unexpected(from_gerror(err.get()));
        // False without an error means that nothing was removed, so deleting a missing entry is an
        // error for the caller, not a success.
        if (!removed) return std::unexpected(nothing_found(a));
        return {};
    }

  private:
    // The table stores bare pointers into service and user. An instance must stay where it was
    // built and outlive the call that uses it: moving a short string would leave the table
    // pointing at the old buffer.
    struct Attributes {
        std::string service, user;
        TablePtr table;
        Attributes(std::string_view s, std::string_view u)
            : service(s), user(u), table(g_hash_table_new(g_str_hash, g_str_equal)) {
            g_hash_table_insert(table.get(), const_cast<char*>("service"), service.data());
            g_hash_table_insert(table.get(), const_cast<char*>("account"), user.data());
        }
    };

    // libsecret answers "nothing" also when the only match sits in a locked collection it
    // could not unlock (no prompt without a display): that is a store out of reach.
    static CredentialError nothing_found(const Attributes& a) {
        GError* raw = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
        ErrorPtr err(raw);
        bool locked = false;
        if (service) {
            // raw is still null here, since a service was returned. The search asks for all
            // matches, as a locked one may not come first, and sets no unlock flag. If it fails,
            // the list is empty and the answer stays NoEntry.
            GList* items = secret_service_search_sync(service, &kSchema, a.table.get(),
                                                      SECRET_SEARCH_ALL, nullptr, &raw);
            ErrorPtr search_err(raw);
            for (GList* i = items; i != nullptr; i = i->next)
                if (secret_item_get_locked(SECRET_ITEM(i->data))) locked = true;
            g_list_free_full(items, g_object_unref);
            g_object_unref(service);
        }
        if (locked)
            return {CredentialError::Kind::Unavailable,
                    std::string(kCredentialUnavailablePrefix) +
                        "the collection holding the secret is locked"};
        return {CredentialError::Kind::NoEntry, std::string(kNoCredentialText)};
    }

    // Connecting to the bus and the service first tells "cannot reach the store" apart from
    // a failure of the call itself. libsecret keeps the connection for later calls.
    static std::optional<CredentialError> reach_service() {
        GError* raw = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
        ErrorPtr err(raw);
        if (service) g_object_unref(service);
        // Any error at this stage counts as Unavailable without a look at its code, because no
        // operation on a secret has been tried yet.
        if (err) return unavailable(err.get());
        if (!service)
            return CredentialError{CredentialError::Kind::Unavailable,
                                   std::string(kCredentialUnavailablePrefix) + "no Secret Service"};
        return std::nullopt;
    }
};

}  // namespace

CredentialStore& system_credential_store() {
    // Built once, on the first call, even when several threads race for it; the reference stays
    // valid until the process exits.
    static SecretServiceStore store;
    return store;
}

}  // namespace vorla::platform
