/*
 * Passes reads, writes and deletions of secrets to the system's credential store under one service
 * name. Each call checks the id first, so a refused id never reaches the store, and reduces a
 * store error to its text.
 */
#include "keychain/keychain.hpp"
#include "platform/credential_store.hpp"

namespace vorla::keychain {

std::expected<std::string, std::string> get_keychain_secret(std::string_view id) {
    if (auto ok = check_keychain_id(id); !ok) return std::unexpected(ok.error());
    auto r = platform::system_credential_store().get_secret(kServiceName, id);
    if (!r) return std::unexpected(std::move(r.error().text));
    return std::move(*r);
}

// An empty secret is passed on like any other; only the id is checked here.
std::expected<void, std::string> set_keychain_secret(std::string_view id, std::string_view secret) {
    if (auto ok = check_keychain_id(id); !ok) return ok;
    auto r = platform::system_credential_store().set_secret(kServiceName, id, secret);
    if (!r) return std::unexpected(std::move(r.error().text));
    return {};
}

std::expected<void, std::string> delete_keychain_secret(std::string_view id) {
    if (auto ok = check_keychain_id(id); !ok) return ok;
    auto r = platform::system_credential_store().delete_secret(kServiceName, id);
    if (!r) return std::unexpected(std::move(r.error().text));
    return {};
}

}  // namespace vorla::keychain
