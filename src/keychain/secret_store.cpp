#include "keychain/keychain.hpp"
#include "platform/credential_store.hpp"

namespace vorla::keychain {

std::expected<std::string, std::string> get_keychain_secret(std::string_view id) {
    auto r = platform::system_credential_store().get_secret(kServiceName, id);
    if (!r) return std::unexpected(std::move(r.error().text));
    return std::move(*r);
}

std::expected<void, std::string> set_keychain_secret(std::string_view id, std::string_view secret) {
    auto r = platform::system_credential_store().set_secret(kServiceName, id, secret);
    if (!r) return std::unexpected(std::move(r.error().text));
    return {};
}

std::expected<void, std::string> delete_keychain_secret(std::string_view id) {
    auto r = platform::system_credential_store().delete_secret(kServiceName, id);
    if (!r) return std::unexpected(std::move(r.error().text));
    return {};
}

}  // namespace vorla::keychain
