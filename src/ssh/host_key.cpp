#include <algorithm>
#include <mutex>

#include "known_hosts/known_hosts.hpp"
#include "platform/os_error.hpp"
#include "ssh/ssh.hpp"

namespace vorla::ssh {

namespace {

int known_host_key_type(int hostkey_type) {
    switch (hostkey_type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA:
            return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
        case LIBSSH2_HOSTKEY_TYPE_DSS:
            return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
        case LIBSSH2_HOSTKEY_TYPE_ED25519:
            return LIBSSH2_KNOWNHOST_KEY_ED25519;
        default:
            return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

// The signature algorithms that a known_hosts key type stands for.
std::vector<std::string_view> algorithms_of(std::string_view key_type) {
    if (key_type == "ssh-rsa") return {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
    if (key_type == "ssh-ed25519" || key_type == "ssh-dss" || key_type.starts_with("ecdsa-sha2-"))
        return {key_type};
    return {};
}

struct KnownHostsCollection {
    LIBSSH2_KNOWNHOSTS* hosts;
    ~KnownHostsCollection() { libssh2_knownhost_free(hosts); }
};

}  // namespace

std::string host_key_preference(const std::vector<std::string>& known_types,
                                const std::vector<std::string>& supported) {
    std::vector<std::string_view> first;
    for (const auto& alg : supported)
        for (const auto& type : known_types) {
            auto algs = algorithms_of(type);
            if (std::find(algs.begin(), algs.end(), alg) != algs.end()) {
                first.push_back(alg);
                break;
            }
        }
    if (first.empty()) return {};
    std::string out;
    auto add = [&](std::string_view alg) {
        if (!out.empty()) out += ',';
        out += alg;
    };
    for (auto alg : first) add(alg);
    for (const auto& alg : supported)
        if (std::find(first.begin(), first.end(), alg) == first.end()) add(alg);
    return out;
}

std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, std::string_view host,
                                                 std::uint16_t port) {
    std::size_t key_len = 0;
    int key_type = 0;
    const char* key = libssh2_session_hostkey(session, &key_len, &key_type);
    if (key == nullptr) return std::unexpected("failed to read remote host key");

    LIBSSH2_KNOWNHOSTS* raw = libssh2_knownhost_init(session);
    if (raw == nullptr) return std::unexpected(ssh_error_text(session));
    KnownHostsCollection collection{raw};

    auto path = known_hosts::known_hosts_path();
    if (!path) return std::unexpected(path.error());

    // Read, check and add under one lock, so two first connections add the host once and
    // no removal in between is lost.
    std::lock_guard lock(known_hosts::known_hosts_mutex());
    // Line by line with our own split: the library's file reader keeps the CR of CR LF
    // endings in the key and would then see every host of such a file as changed.
    auto text = known_hosts::read_known_hosts_bytes(*path);
    if (!text) return std::unexpected(text.error());
    std::string host_text(host);
    // As OpenSSH looks hosts up: a port other than 22 only under "[host]:port".
    std::string name = known_hosts::host_entry_name(host, port);
    if (*text && known_hosts::key_revoked(**text, name, std::string_view(key, key_len)))
        return std::unexpected("host key verification failed for " + host_text + ":" +
                               std::to_string(port) +
                               ": the server's key is marked as revoked in known_hosts.");
    if (*text)
        for (auto part : known_hosts::split_known_hosts_lines(**text)) {
            // The library knows no markers: it would read a revoked key as a trusted one.
            auto entry = known_hosts::parse_known_hosts_line(0, part);
            if (entry && entry->host_pattern.starts_with('@')) continue;
            // In the form the library's own reader hands over: ending in LF, then NUL.
            std::string line(part);
            line += '\n';
            // A line the library cannot read is passed over, as OpenSSH passes over lines
            // it cannot parse, so one bad line does not stop every session.
            libssh2_knownhost_readline(raw, line.c_str(), line.size(),
                                       LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        }

    // With no port the library compares the given name alone.
    int check = libssh2_knownhost_checkp(
        raw, name.c_str(), -1, key, key_len,
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, nullptr);
    switch (check) {
        case LIBSSH2_KNOWNHOST_CHECK_MATCH:
            return {};
        case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
            return std::unexpected("host key verification failed for " + host_text + ":" +
                                   std::to_string(port) +
                                   ". Remove the old key from known_hosts and try again.");
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
            break;
        default:
            return std::unexpected("failed to verify host key");
    }

    struct libssh2_knownhost* entry = nullptr;
    int rc = libssh2_knownhost_addc(
        raw, name.c_str(), nullptr, key, key_len, "", 0,
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | known_host_key_type(key_type),
        &entry);
    if (rc < 0) return std::unexpected(ssh_error_text(session, rc));
    std::string line(16384, '\0');
    std::size_t line_len = 0;
    rc = libssh2_knownhost_writeline(raw, entry, line.data(), line.size(), &line_len,
                                     LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    if (rc < 0) return std::unexpected(ssh_error_text(session, rc));
    line.resize(line_len);
    // The library ends the line with a space for the empty comment, then a line feed.
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return known_hosts::append_known_hosts_line(*path, line);
}

}  // namespace vorla::ssh
