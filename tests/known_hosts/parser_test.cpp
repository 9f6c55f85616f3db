/*
 * Checks the known_hosts functions that work on text alone, without touching a file. The first
 * group splits text into lines, parses them into entries, turns an entry into JSON and removes a
 * line by number; listing and removal must count lines alike, because the number from one is the
 * input of the other. The second group answers questions about a host: whether an entry names it
 * exactly, whether a pattern matches it, whether a key is revoked and which key types are known.
 * Hosts are looked up there under the name that host_entry_name builds from address and port. Most
 * tests are tables of cases, with the input printed on failure.
 */
#include <gtest/gtest.h>

#include "known_hosts/known_hosts.hpp"

namespace vorla::known_hosts {
namespace {

using Lines = std::vector<std::string_view>;

// A line feed ends a line and does not start another, so "a\nb\n" has two lines, "\n" has one
// empty line and empty text has none. Empty lines are kept because line numbers depend on them.
TEST(KnownHostsLines, SplitsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
    struct Case {
        std::string_view text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\rb\n", {"a\rb"}},  // a lone CR stays part of the line
        {"a\r", {"a\r"}},      // only CR LF counts as a line end
        {"\n\n", {"", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_known_hosts_lines(c.text), c.lines) << c.text;
}

TEST(KnownHostsLines, ParsesUsableLinesOnly) {
    // An entry needs three fields; what follows becomes the comment, with runs of white space
    // reduced to one space. The preview limit is 16 bytes: in the last case 15 ASCII bytes come
    // before a two-byte character, so a cut at 16 would split it and the preview keeps 15. The
    // hashed flag depends on the prefix "|1|" alone, so "|1| t k" has it even without salt or
    // hash, and "|1x" does not.
    struct Case {
        std::string_view line;
        std::optional<KnownHostEntry> entry;
    } cases[] = {
        {"", std::nullopt},
        {" \t\r", std::nullopt},
        {"# comment with three fields", std::nullopt},
        {" \t# indented comment", std::nullopt},
        {"host ssh-ed25519", std::nullopt},
        {"host ssh-ed25519 AAAA", KnownHostEntry{1, "host", "ssh-ed25519", "AAAA", false, {}}},
        {"  host\tssh-ed25519   AAAA\r",
         KnownHostEntry{1, "host", "ssh-ed25519", "AAAA", false, {}}},
        {"h t 0123456789abcdef", KnownHostEntry{1, "h", "t", "0123456789abcdef", false, {}}},
        {"h t 0123456789abcdefg", KnownHostEntry{1, "h", "t", "0123456789abcdef\u2026", false, {}}},
        {"h t k one\t two   three",
         KnownHostEntry{1, "h", "t", "k", false, std::string("one two three")}},
        // No-break space and ideographic space are white space too.
        {"h\u00a0t\u3000k", KnownHostEntry{1, "h", "t", "k", false, {}}},
        {"|1|salt|hash t k", KnownHostEntry{1, "|1|salt|hash", "t", "k", true, {}}},
        {"|1| t k", KnownHostEntry{1, "|1|", "t", "k", true, {}}},
        {"|1x t k", KnownHostEntry{1, "|1x", "t", "k", false, {}}},
        {"|2|a|b t k", KnownHostEntry{1, "|2|a|b", "t", "k", false, {}}},
        // Markers are not understood: every field moves one place.
        {"@cert-authority *.example.org ssh-ed25519 AAAA",
         KnownHostEntry{1, "@cert-authority", "*.example.org", "ssh-ed25519", false,
                        std::string("AAAA")}},
        // A byte-order mark is not white space.
        {"\xef\xbb\xbfhost t k", KnownHostEntry{1, "\xef\xbb\xbfhost", "t", "k", false, {}}},
        // A cut inside a multi-byte character moves back to its start.
        {"h t 0123456789abcde\u00e9x",
         KnownHostEntry{1, "h", "t", "0123456789abcde\u2026", false, {}}},
    };
    for (const auto& c : cases) {
        // The first argument is an index from zero, while the entry carries a number from one,
        // hence the 1 in the expected entries.
        auto got = parse_known_hosts_line(0, c.line);
        ASSERT_EQ(got.has_value(), c.entry.has_value()) << c.line;
        if (!got) continue;
        EXPECT_EQ(got->line_number, c.entry->line_number) << c.line;
        EXPECT_EQ(got->host_pattern, c.entry->host_pattern) << c.line;
        EXPECT_EQ(got->key_type, c.entry->key_type) << c.line;
        EXPECT_EQ(got->key_preview, c.entry->key_preview) << c.line;
        EXPECT_EQ(got->hashed, c.entry->hashed) << c.line;
        EXPECT_EQ(got->comment, c.entry->comment) << c.line;
    }
}

TEST(KnownHostsLines, NumbersEveryLineAndReadsCrLfLikeLf) {
    std::string lf = "# top\n\nshort line\na t k1\n  b t k2 c\n";
    std::string crlf = "# top\r\n\r\nshort line\r\na t k1\r\n  b t k2 c\r\n";
    for (const auto& text : {lf, crlf}) {
        auto entries = parse_known_hosts(text);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].line_number, 4u);
        EXPECT_EQ(entries[0].host_pattern, "a");
        EXPECT_EQ(entries[1].line_number, 5u);
        // With CR LF input a carriage return left on the line would show up here, at the end of
        // the last field.
        EXPECT_EQ(entries[1].comment, "c");
    }
}

// Comparing the dumped text checks the order of the keys as well as their values. An absent
// comment is written as null, not left out.
TEST(KnownHostsLines, EntryJsonKeepsKeyOrderAndNullComment) {
    auto e = parse_known_hosts_line(6, "[h]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAA");
    ASSERT_TRUE(e);
    EXPECT_EQ(known_host_entry_json(*e).dump(),
              R"({"lineNumber":7,"hostPattern":"[h]:2222","keyType":"ssh-ed25519",)"
              R"("keyPreview":"AAAAC3NzaC1lZDI1…","hashed":false,"comment":null})");
}

// No value means that the line number is out of range, while an empty string means that the only
// line was removed. Callers have to keep these apart, since the second is a valid new file
// content. Numbers start at one, so 0 is out of range too.
TEST(KnownHostsLines, RemovesOneLineAndRewritesEndings) {
    struct Case {
        std::string_view text;
        std::uint64_t line;
        std::optional<std::string> result;
    } cases[] = {
        {"a\nb\nc\n", 2, "a\nc\n"},
        {"a\r\nb\r\nc\r\n", 1, "b\nc\n"},
        {"a\nb", 1, "b\n"},  // a final line feed is added
        {"only\n", 1, ""},
        {"only", 1, ""},
        {"a\n\n# c\nb\n", 2, "a\n# c\nb\n"},  // blank lines count and can be removed
        {"a\n\n# c\nb\n", 3, "a\n\nb\n"},
        {"a\nb\n", 0, std::nullopt},
        {"a\nb\n", 3, std::nullopt},
        {"", 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_without_line(c.text, c.line), c.result) << c.text << " line " << c.line;
}

TEST(KnownHostsLookup, NamesHostsExactlyOrThroughTheirHash) {
    // Hashes made independently: HMAC-SHA1 with the salt bytes 0..19.
    const std::string salt = "|1|AAECAwQFBgcICQoLDA0ODxAREhM=|";
    struct Case {
        std::string pattern;
        std::string_view name;
        bool names;
    } cases[] = {
        {"example.org", "example.org", true},
        {"Example.org", "example.org", false},
        {"a,example.org,b", "example.org", true},
        {"a,example.org,b", "example", false},
        {"*.org", "example.org", false},
        {"!example.org", "example.org", false},
        {"[127.0.0.1]:2222", "[127.0.0.1]:2222", true},
        {"[127.0.0.1]:2222", "127.0.0.1", false},
        {salt + "zKYaAqmSav3Qxr2sffNqWFIcbe4=", "[127.0.0.1]:2222", true},
        {salt + "zKYaAqmSav3Qxr2sffNqWFIcbe4=", "127.0.0.1", false},
        {salt + "bFDVYqbsfLlUB0fPAZemUYx8Gnc=", "example.org", true},
        {salt + "not-base64", "example.org", false},
        {"|1|", "example.org", false},
        {"|1|x|", "example.org", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_pattern_names(c.pattern, c.name), c.names) << c.pattern << " " << c.name;
}

TEST(KnownHostsLookup, MatchesPatternsAsTheExternalClientDoes) {
    const std::string salt = "|1|AAECAwQFBgcICQoLDA0ODxAREhM=|";
    // Here case is ignored, "*" takes any run of characters and "?" exactly one. A negated element
    // that matches overrules the rest, so "*,!example.org" rejects example.org although "*"
    // accepts it. Negation alone accepts nobody, which is why "!example.org" does not match
    // other.org either. Square brackets are plain characters, not a character set.
    struct Case {
        std::string pattern;
        std::string_view name;
        bool matches;
    } cases[] = {
        {"example.org", "example.org", true},
        {"Example.ORG", "example.org", true},
        {"*", "[127.0.0.1]:2222", true},
        {"*.org", "example.org", true},
        {"*.org", "example.org.net", false},
        {"ex?mple.org", "example.org", true},
        {"ex?mple.org", "exmple.org", false},
        {"a,*.org", "example.org", true},
        {"*,!example.org", "example.org", false},
        {"!example.org", "example.org", false},
        {"!example.org", "other.org", false},
        {"[127.0.0.1]:*", "[127.0.0.1]:2222", true},
        {"[127.0.0.1]:*", "127.0.0.1", false},
        {salt + "zKYaAqmSav3Qxr2sffNqWFIcbe4=", "[127.0.0.1]:2222", true},
        {salt + "zKYaAqmSav3Qxr2sffNqWFIcbe4=", "127.0.0.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_pattern_matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(KnownHostsLookup, FindsRevokedKeysOfAHost) {
    // "AAECAw==" is the blob 00 01 02 03.
    const std::string key("\x00\x01\x02\x03", 4);
    // A key is revoked when the marker is @revoked, the pattern matches the host and the decoded
    // blob is equal in full; "AAECAwQ=" is one byte longer and does not count. The key type is not
    // compared, as the "x" in the last case shows. That case also shows that unusable lines are
    // passed over and the search goes on to the end.
    struct Case {
        std::string text;
        bool revoked;
    } cases[] = {
        {"@revoked [h]:2222 ssh-ed25519 AAECAw==\n", true},
        {"  @revoked\t* ssh-ed25519 AAECAw== comment\r\n", true},
        {"@revoked [h]:2222 ssh-ed25519 AAECAwQ=\n", false},
        {"@revoked h ssh-ed25519 AAECAw==\n", false},
        {"@revoked [h]:2222 ssh-ed25519\n", false},
        {"[h]:2222 ssh-ed25519 AAECAw==\n", false},
        {"@cert-authority [h]:2222 ssh-ed25519 AAECAw==\n", false},
        {"#@revoked [h]:2222 ssh-ed25519 AAECAw==\n", false},
        {"garbage\n@revoked [h]:2222 ssh-ed25519 not-base64\n@revoked * x AAECAw==", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_revoked(c.text, "[h]:2222", key), c.revoked) << c.text;
}

TEST(KnownHostsLookup, ListsTheKeyTypesOfAHostUnderItsOwnName) {
    const std::string text =
        "# mine\n"
        "[127.0.0.1]:2222 ssh-ed25519 AAAA\n"
        "|1|AAECAwQFBgcICQoLDA0ODxAREhM=|zKYaAqmSav3Qxr2sffNqWFIcbe4= ecdsa-sha2-nistp256 AAAA\r\n"
        "127.0.0.1 ssh-rsa AAAA\n"
        "other,[127.0.0.1]:2222 ssh-ed25519 BBBB\n"
        "@cert-authority [127.0.0.1]:2222 ssh-ed25519 CCCC\n"
        "[127.0.0.1]:2223 ssh-dss AAAA\n";
    // Types come in the order of their first matching line and without repeats: ssh-ed25519
    // matches twice, once in a comma list, but is listed once. The hashed line counts like a plain
    // one.
    EXPECT_EQ(known_key_types(text, "127.0.0.1", 2222),
              (std::vector<std::string>{"ssh-ed25519", "ecdsa-sha2-nistp256"}));
    // Port 22 looks for the bare address, so the bracketed lines are ignored and only ssh-rsa is
    // left.
    EXPECT_EQ(known_key_types(text, "127.0.0.1", 22), (std::vector<std::string>{"ssh-rsa"}));
    // Names are compared as text and not resolved, so localhost does not find the entries of
    // 127.0.0.1.
    EXPECT_TRUE(known_key_types(text, "localhost", 2222).empty());
}

// Only port 22 gives a bare name; even port 0 is written out. The brackets also keep the colons of
// an IPv6 address apart from the port. The case of the host is left as given.
TEST(KnownHostsLookup, EntryNameBracketsPortsOtherThan22) {
    EXPECT_EQ(host_entry_name("Host.example", 22), "Host.example");
    EXPECT_EQ(host_entry_name("127.0.0.1", 2222), "[127.0.0.1]:2222");
    EXPECT_EQ(host_entry_name("example.org", 22), "example.org");
    EXPECT_EQ(host_entry_name("example.org", 2222), "[example.org]:2222");
    EXPECT_EQ(host_entry_name("::1", 0), "[::1]:0");
}

}  // namespace
}  // namespace vorla::known_hosts
