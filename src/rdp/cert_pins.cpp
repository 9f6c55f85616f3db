/*
 * Compares a server's certificate with the fingerprint stored for it, and stores the fingerprint
 * when the server has no entry yet. check_certificate_pin hashes the leaf, reads the whole JSON
 * object, looks up the server string and writes the object back only when it has added an entry.
 * The mutex and the file lock are held from before the read until the return, so two sessions of
 * this process can't both add entries to the same old copy and lose one.
 */
#include "rdp/cert_pins.hpp"

#include <openssl/evp.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "json/pretty.hpp"
#include "json/store_file.hpp"

namespace vorla::rdp {

namespace {
std::mutex pin_file_mutex;  // one read-modify-write at a time across sessions
}

std::string certificate_fingerprint(const Octets& der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // The high nibble goes first, so 0xAF becomes "af" and the 32 digest octets give 64
        // characters.
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

std::expected<void, std::string> check_certificate_pin(const std::filesystem::path& file,
                                                       const std::string& server,
                                                       const Octets& leaf_der) {
    std::lock_guard lock(pin_file_mutex);
    // Another back end may pin a certificate at the same time.
    auto file_lock = json::lock_store_file(file);
    if (!file_lock) return std::unexpected(file_lock.error());
    const std::string seen = certificate_fingerprint(leaf_der);
    auto text = json::read_store_file(file);
    if (!text) return std::unexpected(text.error());
    json::Out pins = json::Out::object();
    if (*text) {
        // With exceptions off, malformed text comes back as a discarded value, which the next test
        // refuses before anything is written over the file.
        pins = json::Out::parse(**text, nullptr, false);
        if (pins.is_discarded() || !pins.is_object())
            return std::unexpected("the trusted RDP certificates file " + file.string() +
                                   " is not a JSON object; fix or remove it");
    }
    auto it = pins.find(server);
    if (it != pins.end()) {
        if (it->is_string() && it->get<std::string>() == seen) return {};
        std::string trusted = it->is_string() ? it->get<std::string>() : it->dump();
        return std::unexpected("the TLS certificate of RDP server " + server +
                               " has changed (SHA-256 " + seen + ", trusted " + trusted +
                               "); if the new certificate is expected, remove the entry \"" +
                               server + "\" from " + file.string());
    }
    pins[server] = seen;
    if (auto w = json::write_store_file(file, json::pretty(pins)); !w)
        return std::unexpected(w.error());
    return {};
}

}  // namespace vorla::rdp
