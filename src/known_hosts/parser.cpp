/*
 * Turns known_hosts text into entries, and tells which key types it lists for a host and whether a
 * key is revoked. Text is cut into lines and lines into fields; both steps return views into the
 * caller's text, which has to outlive them, while entries own copies. Two ways of matching a host
 * pattern stand side by side: the exact one serves the key-type lookup, the one with wildcards
 * serves the revocation check, and both hand "|1|" patterns to the same HMAC comparison. Nothing
 * is kept between calls.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

#include "known_hosts/known_hosts.hpp"

namespace vorla::known_hosts {

namespace {

// Decodes one UTF-8 character at `i`; a malformed byte decodes as itself with length 1, so
// arbitrary bytes never stop the scan.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    // The top bits of the lead byte give the length: 110 means two bytes, 1110 three, 11110 four.
    // A stray continuation byte gets 0 and is taken as malformed.
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 0;
    if (len <= 1 || i + len > s.size()) return {b, 1};
    // The mask keeps the lead byte's payload bits. For C2 A0 it is 0x1F, so C2 gives 2, and A0
    // then makes it 2 * 64 + 0x20 = 0xA0, the no-break space.
    char32_t cp = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return {b, 1};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, len};
}

// Takes code points, not bytes, so Unicode spaces beyond ASCII separate fields too.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Fields separated by runs of white space; leading and trailing white space yields nothing.
std::vector<std::string_view> split_fields(std::string_view s) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    // npos means the scan is between fields; any other value is where the current field began.
    std::size_t start = std::string_view::npos;
    while (i < s.size()) {
        auto [cp, len] = decode_at(s, i);
        if (is_white_space(cp)) {
            if (start != std::string_view::npos) fields.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    // A field that runs to the end of the line has no white space after it to close it.
    if (start != std::string_view::npos) fields.push_back(s.substr(start));
    return fields;
}

// The first 16 bytes, moved back to a character boundary so the preview stays UTF-8.
std::string preview(std::string_view key) {
    constexpr std::size_t kLimit = 16;
    if (key.size() <= kLimit) return std::string(key);
    // key[cut] is the first byte dropped; if it is a continuation byte, cutting there would split
    // a character. The size check above ensures that key[16] exists.
    std::size_t cut = kLimit;
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
    return std::string(key.substr(0, cut)) + "\u2026";
}

// None for empty text, a length that is no multiple of 4, or characters the decoder rejects.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    // Sized for the text including its padding: 28 characters make room for 21 bytes, and a single
    // "=" later brings the result down to 20, the length of an SHA-1 hash.
    std::vector<unsigned char> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// The pattern has to begin with "|1|", which both callers test first. A hash can't be turned back
// into a name, so the wanted name is hashed with the line's salt and the results are compared. The
// name goes in byte for byte, so letter case counts here.
bool hashed_name_matches(std::string_view pattern, std::string_view name) {
    // |1|base64(salt)|base64(HMAC-SHA1(salt, name))
    auto rest = pattern.substr(3);
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = base64_decode(rest.substr(0, bar));
    auto hash = base64_decode(rest.substr(bar + 1));
    if (!salt || !hash || hash->size() != 20) return false;
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_len = 0;
    if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
             reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac.data(),
             &mac_len) == nullptr)
        return false;
    return mac_len == hash->size() && std::equal(hash->begin(), hash->end(), mac.begin());
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "*" any run, "?" any one byte, anything else itself with letter case ignored.
bool glob_matches(std::string_view pattern, std::string_view text) {
    // On a mismatch the latest "*" takes one more byte and matching restarts right after it. "*.b"
    // against "a.a.b" first fits the "." at offset 1, fails on the second "a", and succeeds from
    // offset 3.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, so a "*" in the text can't use up the pattern's
        // star as an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so it matches only if nothing but stars was left of the pattern.
    return p == pattern.size();
}

}  // namespace

std::vector<std::string_view> split_known_hosts_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        auto end = lf;
        // Without end > start, an empty first line would read the byte before the text.
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

std::optional<KnownHostEntry> parse_known_hosts_line(std::size_t index, std::string_view line) {
    auto fields = split_fields(line);
    // The test looks at the first field, so an indented "#" still makes a comment line.
    if (fields.empty() || fields[0].front() == '#') return std::nullopt;
    if (fields.size() < 3) return std::nullopt;
    KnownHostEntry entry;
    // Blank and comment lines count too, which keeps the number in step with text_without_line.
    entry.line_number = static_cast<std::uint64_t>(index) + 1;
    entry.host_pattern = std::string(fields[0]);
    entry.key_type = std::string(fields[1]);
    entry.key_preview = preview(fields[2]);
    entry.hashed = entry.host_pattern.starts_with("|1|");
    if (fields.size() > 3) {
        // Runs of white space inside the comment come out as one space.
        std::string comment;
        for (std::size_t i = 3; i < fields.size(); ++i) {
            if (i > 3) comment += ' ';
            comment += fields[i];
        }
        entry.comment = std::move(comment);
    }
    return entry;
}

std::vector<KnownHostEntry> parse_known_hosts(std::string_view text) {
    std::vector<KnownHostEntry> entries;
    auto lines = split_known_hosts_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (auto e = parse_known_hosts_line(i, lines[i])) entries.push_back(std::move(*e));
    return entries;
}

json::Out known_host_entry_json(const KnownHostEntry& entry) {
    json::Out out = json::Out::object();
    out["lineNumber"] = entry.line_number;
    out["hostPattern"] = entry.host_pattern;
    out["keyType"] = entry.key_type;
    out["keyPreview"] = entry.key_preview;
    out["hashed"] = entry.hashed;
    // Written as null when absent, so the key is there either way.
    out["comment"] = entry.comment ? json::Out(*entry.comment) : json::Out(nullptr);
    return out;
}

std::optional<std::string> text_without_line(std::string_view text, std::uint64_t line_number) {
    auto lines = split_known_hosts_lines(text);
    if (line_number == 0 || line_number > lines.size()) return std::nullopt;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line_number - 1));
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    if (!out.empty()) out += '\n';
    return out;
}

// Port 2222 on example.org gives "[example.org]:2222".
std::string host_entry_name(std::string_view host, std::uint16_t port) {
    if (port == 22) return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool host_pattern_names(std::string_view pattern, std::string_view name) {
    if (pattern.starts_with("|1|")) return hashed_name_matches(pattern, name);
    std::size_t start = 0;
    // With <=, an empty pattern or the empty part after a trailing comma is still looked at;
    // substr accepts a start equal to the size.
    while (start <= pattern.size()) {
        auto comma = pattern.find(',', start);
        auto part = pattern.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (part == name) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

bool host_pattern_matches(std::string_view pattern, std::string_view name) {
    if (pattern.starts_with("|1|")) return hashed_name_matches(pattern, name);
    bool matched = false;
    std::size_t start = 0;
    while (start <= pattern.size()) {
        auto comma = pattern.find(',', start);
        auto part = pattern.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        bool negated = part.starts_with('!');
        if (negated) part.remove_prefix(1);
        if (glob_matches(part, name)) {
            // Returning at once lets a negation win wherever it stands: "*.lan,!db.lan" accepts
            // web.lan but refuses db.lan, although the first part had matched it.
            if (negated) return false;
            matched = true;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return matched;
}

bool key_revoked(std::string_view text, std::string_view name, std::string_view key) {
    for (auto line : split_known_hosts_lines(text)) {
        auto fields = split_fields(line);
        // The marker shifts the usual fields by one: marker, hosts, key type, key. The key type is
        // not compared, only the decoded key.
        if (fields.size() < 4 || fields[0] != "@revoked") continue;
        if (!host_pattern_matches(fields[1], name)) continue;
        auto blob = base64_decode(fields[3]);
        // With both ends given, std::equal also demands equal lengths, so a mere prefix doesn't
        // match. The cast lets bytes from 0x80 up compare equal where char is signed.
        if (blob &&
            std::equal(blob->begin(), blob->end(), key.begin(), key.end(),
                       [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
            return true;
    }
    return false;
}

std::vector<std::string> known_key_types(std::string_view text, std::string_view host,
                                         std::uint16_t port) {
    std::string name = host_entry_name(host, port);
    std::vector<std::string> types;
    for (const auto& entry : parse_known_hosts(text)) {
        // The parser assigns fields by position, so a marker line arrives with the marker as its
        // host pattern and its hosts as the key type.
        if (entry.host_pattern.starts_with("@")) continue;
        bool named = host_pattern_names(entry.host_pattern, name);
        if (named && std::find(types.begin(), types.end(), entry.key_type) == types.end())
            types.push_back(entry.key_type);
    }
    return types;
}

}  // namespace vorla::known_hosts
