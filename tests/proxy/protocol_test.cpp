/*
 * Checks the byte messages and error texts of the HTTP CONNECT and SOCKS5 proxy handshakes; no
 * socket is opened, as each call takes a value and returns bytes, a length or an error. Most tests
 * walk a table of cases whose expected strings are written out in full, so a changed byte or
 * wording fails at once. The HTTP tests cover the request, the host check, the end of the answer's
 * head and its status. The SOCKS5 tests follow the handshake's order: greeting, authentication,
 * connect request, then the replies. http_proxy supplies the settings for both protocols.
 */
#include "proxy/protocol.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorla::proxy {
namespace {

// Passes the credentials on as given, so a missing value stays distinct from an empty or blank
// one; the cases below depend on that difference.
state::SshProxyConfig http_proxy(std::optional<std::string> user, std::optional<std::string> pass) {
    state::SshProxyConfig p;
    p.kind = "http";
    p.host = "127.0.0.1";
    p.port = 3128;
    p.username = std::move(user);
    p.password = std::move(pass);
    return p;
}

// Trimming comes before the decision whether a value is present: a user of three spaces yields the
// same request as no user. One credential is enough for the header, the other side of the colon
// then being empty. The target host goes in as given, so "::1" becomes "::1:22" without brackets.
TEST(HttpConnectRequest, CredentialsAreTrimmedAndSentOnlyWhenPresent) {
    struct Case {
        std::optional<std::string> user, pass;
        std::string host;
        std::uint16_t port;
        std::string expected;
    } cases[] = {
        {std::nullopt, std::nullopt, "srv1", 22,
         "CONNECT srv1:22 HTTP/1.1\r\nHost: srv1:22\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
        {"   ", std::nullopt, "srv1", 22,
         "CONNECT srv1:22 HTTP/1.1\r\nHost: srv1:22\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
        // "alice:" -> YWxpY2U6
        {"alice", std::nullopt, "srv1", 2222,
         "CONNECT srv1:2222 HTTP/1.1\r\nHost: srv1:2222\r\nProxy-Connection: Keep-Alive\r\n"
         "Proxy-Authorization: Basic YWxpY2U6\r\n\r\n"},
        // " bob " / "\tpw\n" trimmed -> "bob:pw" -> Ym9iOnB3
        {" bob ", "\tpw\n", "srv1", 22,
         "CONNECT srv1:22 HTTP/1.1\r\nHost: srv1:22\r\nProxy-Connection: Keep-Alive\r\n"
         "Proxy-Authorization: Basic Ym9iOnB3\r\n\r\n"},
        // A password alone: ":pw" -> OnB3
        {std::nullopt, "pw", "::1", 22,
         "CONNECT ::1:22 HTTP/1.1\r\nHost: ::1:22\r\nProxy-Connection: Keep-Alive\r\n"
         "Proxy-Authorization: Basic OnB3\r\n\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_http_connect_request(http_proxy(c.user, c.pass), c.host, c.port),
                  c.expected);
    }
}

TEST(HttpConnectRequest, TargetHostThatWouldChangeTheHeadIsRefused) {
    const std::string refused = "proxy target host contains a space or a control character";
    struct Case {
        // The host with a NUL is built with an explicit length of 3; from the bare literal the
        // string would end at "a", which is an acceptable host.
        std::string host;
        bool ok;
    } cases[] = {
        {"srv1.example", true}, {"::1", true},  {"[::1]", true}, {"a\r\nX: y", false},
        {"a\nb", false},        {"a b", false}, {"a\tb", false}, {std::string("a\0b", 3), false},
        {"a\x7f", false},
    };
    for (const auto& c : cases) {
        auto r = check_http_target_host(c.host);
        EXPECT_EQ(r.has_value(), c.ok) << c.host;
        // The second condition matters when the expectation above has failed: r then holds a value
        // and has no error to read.
        if (!c.ok && !r) {
            EXPECT_EQ(r.error(), refused);
        }
    }
}

TEST(HttpAnswer, HeadEndsAtTheFirstBlankLine) {
    struct Case {
        std::string bytes;
        // The length counts the blank line itself, so it is also the offset of the first tunnelled
        // byte. "HTTP/1.1 200 OK" has 15 bytes; two CRLFs make 19, two bare LFs 17, and CRLF
        // followed by LF 18. A blank line that has not fully arrived gives no length.
        std::optional<std::size_t> length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", 19},         {"HTTP/1.1 200 OK\r\n\r\nSSH-2.0-x", 19},
        {"HTTP/1.1 200 OK\n\nSSH-2.0-x", 17},    {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n", 25},
        {"HTTP/1.1 200 OK\r\n\n", 18},           {"HTTP/1.1 200 OK\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\n\r", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(http_head_length(c.bytes), c.length) << c.bytes;
}

// Only the first line decides: " 200 " in a later header does not turn a 502 into success. The
// error repeats that line without its line ending, so an empty answer leaves just the prefix. An
// answer that is not UTF-8 reports the bad byte instead, here at index 9, right after "HTTP/1.1 ".
TEST(HttpAnswer, TunnelStandsOnlyForStatus200WithASpaceAfterIt) {
    struct Case {
        std::string answer;
        std::optional<std::string> error;
    } cases[] = {
        {"HTTP/1.0 200 Connection established\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\n\n", std::nullopt},
        {"HTTP/1.1 200\r\n\r\n", "proxy connect failed: HTTP/1.1 200"},
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
         "proxy connect failed: HTTP/1.1 407 Proxy Authentication Required"},
        {"", "proxy connect failed: "},
        {"HTTP/1.1 502 Bad\r\nX: 200 \r\n\r\n", "proxy connect failed: HTTP/1.1 502 Bad"},
        {"HTTP/1.1 \xff", "invalid utf-8 sequence of 1 bytes from index 9"},
    };
    for (const auto& c : cases) {
        auto r = check_http_answer(c.answer);
        if (c.error) {
            ASSERT_FALSE(r) << c.answer;
            EXPECT_EQ(r.error(), *c.error);
        } else {
            // The streamed r.error() is evaluated only if the expectation fails, which is when r
            // does hold an error.
            EXPECT_TRUE(r) << c.answer << " -> " << r.error();
        }
    }
}

// The index is where the bad sequence starts, and the count is how many of its bytes were still
// acceptable, at least 1. E2 82 28 gives 2, because 28 cannot continue the sequence; F4 90 gives
// 1, because 90 may not follow F4. Input that ends inside a so far valid sequence is "incomplete"
// instead.
TEST(Utf8ErrorText, NamesTheFirstBadSequence) {
    struct Case {
        std::string bytes;
        std::optional<std::string> text;
    } cases[] = {
        {"plain ascii", std::nullopt},
        {"\xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80", std::nullopt},
        {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"\xe2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"x\xf0\x9f\x98\x28", "invalid utf-8 sequence of 3 bytes from index 1"},
        {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_error_text(c.bytes), c.text);
}

// Unlike the HTTP request, nothing is trimmed here: three spaces count as a value, while an empty
// string counts as none. The second byte is the number of methods that follow, 1 or 2.
TEST(Socks5Messages, GreetingOffersUsernamePasswordForAnyNonEmptyValue) {
    struct Case {
        std::optional<std::string> user, pass;
        std::string greeting;
    } cases[] = {
        {std::nullopt, std::nullopt, std::string("\x05\x01\x00", 3)},
        {"", "", std::string("\x05\x01\x00", 3)},
        {"   ", std::nullopt, std::string("\x05\x02\x00\x02", 4)},
        {std::nullopt, "pw", std::string("\x05\x02\x00\x02", 4)},
    };
    for (const auto& c : cases) {
        auto p = http_proxy(c.user, c.pass);
        p.kind = "socket";
        EXPECT_EQ(socks5_greeting(p), c.greeting);
    }
}

// Each value follows its own length byte, so two spaces and no password give 01 02 20 20 00. A
// missing value is sent with length 0. One length byte can express at most 255.
TEST(Socks5Messages, AuthenticationRequestKeepsValuesUntrimmedUpTo255Bytes) {
    auto p = http_proxy("  ", std::nullopt);
    EXPECT_EQ(socks5_auth_request(p).value(), std::string("\x01\x02  \x00", 5));
    p = http_proxy(std::nullopt, std::nullopt);
    EXPECT_EQ(socks5_auth_request(p).value(), std::string("\x01\x00\x00", 3));
    p = http_proxy(std::string(255, 'u'), std::string(255, 'p'));
    EXPECT_EQ(socks5_auth_request(p).value().size(), 1u + 1 + 255 + 1 + 255);
    // One value is too long and the other empty in each round, so both limits are tested
    // separately.
    for (auto [u, pw] : {std::pair{256, 0}, std::pair{0, 256}}) {
        p = http_proxy(std::string(u, 'u'), std::string(pw, 'p'));
        EXPECT_EQ(socks5_auth_request(p).error(), "proxy username/password is too long");
    }
}

TEST(Socks5Messages, ConnectRequestPicksTheAddressType) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::optional<std::string> request;
    } cases[] = {
        {"192.168.1.10", 22, std::string("\x05\x01\x00\x01\xc0\xa8\x01\x0a\x00\x16", 10)},
        {"2001:db8::1", 2222,
         std::string("\x05\x01\x00\x04\x20\x01\x0d\xb8", 8) + std::string(11, '\0') +
             std::string("\x01\x08\xae", 3)},
        {"[::1]", 22, std::string("\x05\x01\x00\x03\x05[::1]\x00\x16", 12)},
        {"Srv1.Example", 443, std::string("\x05\x01\x00\x03\x0cSrv1.Example\x01\xbb", 19)},
        {"01.2.3.4", 22,
         std::string("\x05\x01\x00\x03\x08"
                     "01.2.3.4\x00\x16",
                     15)},
        {std::string(255, 'h'), 1,
         std::string("\x05\x01\x00\x03\xff", 5) + std::string(255, 'h') +
             std::string("\x00\x01", 2)},
        {std::string(256, 'h'), 1, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = socks5_connect_request(c.host, c.port);
        if (c.request) {
            EXPECT_EQ(r.value(), *c.request) << c.host;
        } else {
            EXPECT_EQ(r.error(), "proxy target host is too long");
        }
    }
}

TEST(Socks5Messages, RepliesAreCheckedByteForByte) {
    using R = std::string;
    EXPECT_EQ(socks5_method_choice(R("\x05\x00", 2)).value(), Socks5Method::NoAuthentication);
    EXPECT_EQ(socks5_method_choice(R("\x05\x02", 2)).value(), Socks5Method::UsernamePassword);
    EXPECT_EQ(socks5_method_choice(R("\x05\xff", 2)).error(),
              "proxy does not accept supported authentication methods");
    EXPECT_EQ(socks5_method_choice(R("\x05\x01", 2)).error(),
              "proxy requested an unsupported authentication method");
    EXPECT_EQ(socks5_method_choice(R("\x04\x00", 2)).error(), "invalid SOCKS5 proxy response");
    EXPECT_TRUE(socks5_auth_reply(R("\x07\x00", 2)));  // version not examined
    EXPECT_EQ(socks5_auth_reply(R("\x01\x01", 2)).error(), "SOCKS5 authentication failed");

    struct Case {
        std::string head;
        std::optional<std::string> error;
        // Bytes still to read after the four-byte head: 4 address bytes and 2 port bytes make 6,
        // 16 and 2 make 18. For a name the size is not known yet, so this is 0 and the prefixed
        // flag says that a length byte comes next.
        std::size_t fixed;
        bool prefixed;
    } cases[] = {
        {R("\x05\x00\x00\x01", 4), std::nullopt, 6, false},
        {R("\x05\x00\x7f\x04", 4), std::nullopt, 18, false},  // reserved byte not examined
        {R("\x05\x00\x00\x03", 4), std::nullopt, 0, true},
        {R("\x05\x05\x00\x01", 4), "SOCKS5 connect failed with status 5", 0, false},
        {R("\x05\xff\x00\x01", 4), "SOCKS5 connect failed with status 255", 0, false},
        {R("\x04\x00\x00\x01", 4), "invalid SOCKS5 connect response", 0, false},
        {R("\x05\x00\x00\x02", 4), "invalid SOCKS5 address type", 0, false},
    };
    for (const auto& c : cases) {
        auto r = socks5_connect_reply(c.head);
        if (c.error) {
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->fixed, c.fixed);
            EXPECT_EQ(r->length_prefixed, c.prefixed);
        }
    }
}

}  // namespace
}  // namespace vorla::proxy
