// Versions, the manifest and the minisign signature check.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/os_error.hpp"
#include "shell/updater.hpp"

namespace vorla::shell::update {

namespace {

// A parsed semantic version. Build metadata is dropped while parsing, so two versions that differ
// only there compare as equal.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; none for a release
};

// Accepts plain decimal digits over the whole text. "0" passes, but "", "01", "1a" and a value too
// large for 64 bits fail.
bool read_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

// Empty parts are kept, so "1.2." gives "1", "2" and "", and an empty text gives one empty part.
// Callers rely on this to refuse doubled or trailing separators. The parts are views into the
// caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// "v1.4.0-rc.1+b7" loses the "v" and "+b7", gives pre {"rc", "1"} and leaves "1.4.0" as the core.
// The "+" part must be cut before the dash is searched, since build metadata may itself contain a
// dash.
std::optional<Version> parse_version(std::string_view s) {
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
    s = s.substr(0, s.find('+'));  // build metadata does not order
    Version v;
    auto dash = s.find('-');
    if (dash != std::string_view::npos) {
        for (auto id : split(s.substr(dash + 1), '.')) {
            if (id.empty()) return std::nullopt;
            v.pre.emplace_back(id);
        }
        s = s.substr(0, dash);
    }
    auto core = split(s, '.');
    if (core.size() != 3 || !read_number(core[0], v.major) || !read_number(core[1], v.minor) ||
        !read_number(core[2], v.patch))
        return std::nullopt;
    return v;
}

// Numbers compare by value, so "2" sorts before "10"; other identifiers compare byte by byte. An
// identifier that read_number refuses, such as "01", counts as text.
int compare_identifier(const std::string& a, const std::string& b) {
    std::uint64_t x = 0, y = 0;
    bool an = read_number(a, x), bn = read_number(b, y);
    if (an && bn) return x < y ? -1 : x > y ? 1 : 0;
    if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
    return a < b ? -1 : a > b ? 1 : 0;
}

int compare(const Version& a, const Version& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    // With equal numbers, a release ranks above its own pre-releases: 1.2.0 is newer than
    // 1.2.0-rc.1.
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    // When all shared identifiers are equal, the longer list is newer: 1.2.0-rc is older than
    // 1.2.0-rc.1.
    return a.pre.size() < b.pre.size() ? -1 : a.pre.size() > b.pre.size() ? 1 : 0;
}

// White space is removed first, because the length must be a multiple of 4 and the text may be
// wrapped or end in a line break. Empty input counts as a failure.
std::optional<Bytes> base64_decode(std::string_view text) {
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    Bytes out(clean.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                            static_cast<int>(clean.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock turns padding into zero bytes and counts them. A text of 100 characters
    // ending in one "=" yields 75 bytes, of which 74 are data.
    std::size_t pad = 0;
    for (auto it = clean.rbegin(); it != clean.rend() && *it == '='; ++it) ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// A minisign file's text: given as it is, or base64 of it (as configurations and manifests
// carry it).
std::optional<std::string> file_text(std::string_view given) {
    if (given.rfind("untrusted comment:", 0) == 0) return std::string(given);
    auto bytes = base64_decode(given);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Removes a trailing carriage return, so files with Windows line ends parse the same. This matters
// for the trusted comment, whose exact bytes are covered by a signature.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string hex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    // minisign prints key ids as a little-endian 64-bit number
    for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
        s += digits[*it >> 4];
        s += digits[*it & 15];
    }
    return s;
}

// Ed25519 does its own hashing, so no digest is named and the message goes in as one piece. Errors
// and mismatches both give false; EVP_MD_CTX_free accepts the null left by a failed allocation.
bool ed25519_verify(std::span<const unsigned char> key, std::span<const unsigned char> sig,
                    std::span<const unsigned char> message) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
    if (pkey == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

std::optional<Bytes> blake2b512(std::span<const unsigned char> data) {
    Bytes out(64);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_blake2b512(), nullptr) != 1 ||
        n != 64)
        return std::nullopt;
    return out;
}

}  // namespace

// False also when either version cannot be parsed or both are equal, so an odd version text never
// counts as an update.
bool is_newer_version(std::string_view offered, std::string_view current) {
    auto a = parse_version(offered), b = parse_version(current);
    return a && b && compare(*a, *b) > 0;
}

// Takes the package address and signature from the entry for target under "platforms", or from the
// top level when that key is absent. A present "platforms" without the target is an error, with no
// fallback to the top level. Nothing is verified here beyond presence and form.
Result<Release> read_manifest(std::string_view text, std::string_view target) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::unexpected("the update manifest is not a JSON object");
    auto text_of = [&](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Release r;
    auto version = text_of(doc, "version");
    if (!version || !parse_version(*version))
        return std::unexpected("the update manifest has no valid version");
    r.version = *version;
    // Date and notes are optional; a value that is not a text is treated as absent.
    r.date = text_of(doc, "pub_date");
    r.notes = text_of(doc, "notes");
    const nlohmann::json* package = &doc;
    if (auto p = doc.find("platforms"); p != doc.end()) {
        if (!p->is_object() || !p->contains(std::string(target)) ||
            !(*p)[std::string(target)].is_object())
            return std::unexpected("the update manifest offers no package for " +
                                   std::string(target));
        package = &(*p)[std::string(target)];
    }
    auto url = text_of(*package, "url");
    auto signature = text_of(*package, "signature");
    if (!url || url->empty()) return std::unexpected("the update manifest has no package url");
    if (!signature || signature->empty())
        return std::unexpected("the update manifest has no package signature");
    r.url = *url;
    r.signature = *signature;
    return r;
}

namespace {

// A signature read and checked against the configured key, its trusted comment verified.
struct CheckedSignature {
    Bytes key;  // Ed25519 public key
    Bytes sig;  // the signature of the data (or of its BLAKE2b-512 digest)
    bool prehashed = false;
    std::string trusted_comment;
};

// Decodes key and signature, matches their key ids and verifies the trusted comment, all without
// the package. The signature text needs four lines: an untrusted comment, the data signature, the
// trusted comment and the signature that covers it.
Result<CheckedSignature> check_signature(std::string_view public_key, std::string_view signature) {
    auto key_text = file_text(public_key);
    auto key_lines = key_text ? lines_of(*key_text) : std::vector<std::string>{};
    auto key = key_lines.size() >= 2 ? base64_decode(key_lines[1]) : std::nullopt;
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The signature
    // below has the same first 10 bytes, then 64 of signature, 74 in all.
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
        return std::unexpected("the configured update key is not a minisign public key");

    auto sig_text = file_text(signature);
    auto sig_lines = sig_text ? lines_of(*sig_text) : std::vector<std::string>{};
    if (sig_lines.size() < 4 || sig_lines[2].rfind("trusted comment: ", 0) != 0)
        return std::unexpected("invalid update signature: not a minisign signature");
    auto sig = base64_decode(sig_lines[1]);
    auto global = base64_decode(sig_lines[3]);
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        return std::unexpected("invalid update signature: not a minisign signature");
    // "ED" means that the BLAKE2b-512 digest of the data was signed, "Ed" that the data itself
    // was. The choice decides what verify_minisign hands to the Ed25519 check.
    bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd'))
        return std::unexpected("invalid update signature: unknown signature algorithm");

    // The id only serves to give a clearer error for a wrong key. It proves nothing by itself; the
    // signature checks do.
    std::span<const unsigned char> key_id(key->data() + 2, 8), sig_key_id(sig->data() + 2, 8);
    if (!std::equal(key_id.begin(), key_id.end(), sig_key_id.begin()))
        return std::unexpected("the update is signed with key " + hex(sig_key_id) +
                               ", not with the configured key " + hex(key_id));
    CheckedSignature out;
    out.key.assign(key->begin() + 10, key->end());
    out.sig.assign(sig->begin() + 10, sig->end());
    out.prehashed = prehashed;
    out.trusted_comment = sig_lines[2].substr(std::strlen("trusted comment: "));
    // The second signature covers the 64 signature bytes followed by the comment without its
    // "trusted comment: " prefix. Including the first signature ties the comment to it, so a
    // comment cannot be moved to another package's signature.
    Bytes signed_comment = out.sig;
    signed_comment.insert(signed_comment.end(), out.trusted_comment.begin(),
                          out.trusted_comment.end());
    if (!ed25519_verify(out.key, *global, signed_comment))
        return std::unexpected("the update signature's trusted comment does not verify");
    return out;
}

// Both characters after "%" must be hex digits: "%20" becomes a space, while "%2G" or a "%4" at
// the end stays as written. The pointer comparison catches a number that stops after one digit.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
                text.data() + i + 3) {
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The file name an address ends in: its last path segment, without query or fragment.
std::string url_file_name(std::string_view url) {
    // Cut before decoding, so an encoded "/" or "?" inside the file name does not split it.
    // "/a/App%201.2.0.tar.gz?x=1" gives "App 1.2.0.tar.gz".
    url = url.substr(0, url.find_first_of("?#"));
    auto slash = url.rfind('/');
    return percent_decoded(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `version` occurs in `name` as a whole: no digit or "." before it, and after it the name's
// end or a separator that cannot continue a version: "_", a space, or "." not followed by a
// digit. 0.2.0 is not in 10.2.0, 0.2.0.1, 0.2.0-rc1, 0.2.0-1, 0.2.0+b1 or 0.2.0rc1.
bool names_version(std::string_view name, std::string_view version) {
    // A refused occurrence does not end the search: in "0.2.0-rc1_0.2.0.tar.gz" the one at 0 is
    // followed by "-", but the one at 10 passes.
    for (auto at = name.find(version); at != std::string_view::npos;
         at = name.find(version, at + 1)) {
        std::size_t end = at + version.size();
        bool before = at > 0 && (is_digit(name[at - 1]) || name[at - 1] == '.');
        // The test for the end of the name comes first, because the later ones read name[end].
        bool ends = end == name.size() || name[end] == '_' || name[end] == ' ' ||
                    (name[end] == '.' && (end + 1 == name.size() || !is_digit(name[end + 1])));
        if (!before && ends) return true;
    }
    return false;
}

}  // namespace

// Checks the signature's form, key id and comment before hashing the data, so a wrong key fails
// without that work. The trusted comment is returned only when the data matches too.
Result<std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                    std::span<const unsigned char> data) {
    auto checked = check_signature(public_key, signature);
    if (!checked) return std::unexpected(checked.error());
    std::optional<Bytes> digest;
    if (checked->prehashed) {
        digest = blake2b512(data);
        if (!digest) return std::unexpected("the update's digest cannot be computed");
    }
    if (!ed25519_verify(checked->key, checked->sig,
                        checked->prehashed ? std::span<const unsigned char>(*digest) : data))
        return std::unexpected("the update's signature does not match the downloaded package");
    return checked->trusted_comment;
}

// Verifies the file's content through a read-only mapping and gives the same results as
// verify_minisign.
Result<std::string> verify_minisign_file(std::string_view public_key, std::string_view signature,
                                         const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(platform::os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close may change errno.
        int e = errno;
        ::close(fd);
        return std::unexpected(platform::os_error_text(e));
    }
    auto size = static_cast<std::size_t>(st.st_size);
    // Mapped, not read: a package may be hundreds of megabytes.
    void* map = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return std::unexpected(platform::os_error_text(errno));
    auto result =
        verify_minisign(public_key, signature,
                        std::span<const unsigned char>(static_cast<unsigned char*>(map), size));
    if (map != nullptr) ::munmap(map, size);
    return result;
}

// Gives the verified comment without needing the package, so its file name can be checked before a
// download. It says nothing about whether any data matches the signature.
Result<std::string> signed_trusted_comment(std::string_view public_key,
                                           std::string_view signature) {
    auto checked = check_signature(public_key, signature);
    if (!checked) return std::unexpected(checked.error());
    return checked->trusted_comment;
}

// Ties the signed file name to both the address and the offered version, so an older package with
// a valid signature cannot pass as a newer one. The comment must already be verified, because the
// name in it is taken as signed.
Result<void> check_signed_package(std::string_view trusted_comment, std::string_view url,
                                  std::string_view version) {
    std::optional<std::string_view> signed_name;
    // Fields are separated by tabs, as in "timestamp:1", tab, "file:vorla_1.2.0.tar.gz". If
    // several start with "file:", the last one counts.
    for (auto field : split(trusted_comment, '\t'))
        if (field.rfind("file:", 0) == 0) signed_name = field.substr(5);
    if (!signed_name || signed_name->empty())
        return std::unexpected(std::string("the update signature names no package file"));
    std::string name = url_file_name(url);
    if (*signed_name != name)
        return std::unexpected("the update signature is for " + std::string(*signed_name) +
                               ", not for " + name);
    // File names are searched for the plain number, so "v1.2.0" is looked up as "1.2.0".
    std::string_view bare = version;
    if (!bare.empty() && (bare[0] == 'v' || bare[0] == 'V')) bare.remove_prefix(1);
    if (!names_version(*signed_name, bare))
        return std::unexpected("the signed package " + std::string(*signed_name) +
                               " is not version " + std::string(bare));
    return {};
}

}  // namespace vorla::shell::update
