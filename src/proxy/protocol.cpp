/*
 * Builds the byte strings sent to HTTP CONNECT and SOCKS5 proxies and interprets their answers,
 * without touching a socket. The HTTP side makes one request, finds where the answer head ends and
 * judges its status line. The SOCKS5 side is a set of steps the caller runs in order, where the
 * method choice decides whether a login follows and the connect reply says how many bytes remain
 * to be read. No state is kept between calls, and failures come back as text.
 */
#include "proxy/protocol.hpp"

#include <openssl/evp.h>

#include <array>

#include "platform/net.hpp"
#include "platform/unicode_text.hpp"

namespace vorla::proxy {

namespace {

std::string base64(std::string_view bytes) {
    // Each started group of three bytes gives four characters, and EVP_EncodeBlock also writes a
    // terminating NUL. Five bytes need 4 * 2 + 1 = 9 bytes of room.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = ::EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                              reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size()));
    // The returned count leaves out the NUL, so this trims it: 9 becomes 8 in the example above.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Treats an absent value like an empty one. The view points into the optional's string, so the
// configuration must outlive it.
std::string_view value_or_empty(const std::optional<std::string>& v) {
    return v ? std::string_view(*v) : std::string_view();
}

}  // namespace

std::expected<void, std::string> check_http_target_host(std::string_view host) {
    // Reading as unsigned keeps bytes from 0x80 up out of the `< 0x20` test, so non-ASCII names
    // pass. A CR or LF would start a new header line, and a space would split the request line.
    for (unsigned char c : host) {
        if (c < 0x20 || c == 0x7f || c == ' ') {
            return std::unexpected(
                std::string("proxy target host contains a space or a control character"));
        }
    }
    return {};
}

std::string build_http_connect_request(const state::SshProxyConfig& proxy,
                                       std::string_view target_host, std::uint16_t target_port) {
    std::string authority = std::string(target_host) + ":" + std::to_string(target_port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\n";
    request += "Host: " + authority + "\r\n";
    request += "Proxy-Connection: Keep-Alive\r\n";
    // Trimming happens before the emptiness test, so values made of white space alone send no
    // authorization header.
    std::string_view user = platform::trim_white_space(value_or_empty(proxy.username));
    std::string_view pass = platform::trim_white_space(value_or_empty(proxy.password));
    if (!user.empty() || !pass.empty()) {
        // One value is enough: a user without a password is encoded as the name followed by a
        // colon.
        std::string credentials = std::string(user) + ":" + std::string(pass);
        request += "Proxy-Authorization: Basic " + base64(credentials) + "\r\n";
    }
    request += "\r\n";
    return request;
}

// Looks at what follows each LF. In "HTTP/1.1 200 OK", CR LF CR LF the first LF is at index 16, CR
// and LF follow, and the result is 19. If the bytes end just before the closing LF, there is no
// result yet and the caller tries again with more.
std::optional<std::size_t> http_head_length(std::string_view bytes) {
    // A blank line is LF, optional CR, LF; CR LF CR LF and LF LF both end the head.
    for (std::size_t i = bytes.find('\n'); i != std::string_view::npos;
         i = bytes.find('\n', i + 1)) {
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
    }
    return std::nullopt;
}

// Without an LF the entire input counts as the status line. The result is a view into `answer`, so
// it is valid only as long as those bytes are.
std::string_view http_status_line(std::string_view answer) {
    std::size_t lf = answer.find('\n');
    if (lf == std::string_view::npos) return answer;
    std::string_view line = answer.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::expected<void, std::string> check_http_answer(std::string_view answer) {
    // The whole head has to be valid UTF-8, not just the status line, so a bad byte in a later
    // header fails the connection even with status 200.
    if (auto err = utf8_error_text(answer)) return std::unexpected(*err);
    std::string_view status = http_status_line(answer);
    // The spaces on both sides keep a longer number such as 2001 from matching.
    if (status.find(" 200 ") != std::string_view::npos) return {};
    return std::unexpected("proxy connect failed: " + std::string(status));
}

// Walks the bytes one character at a time, with `i` at the start of the current one. Both text
// builders capture `i` by reference, so they report where the broken character starts, not the
// byte that broke it.
std::optional<std::string> utf8_error_text(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto invalid = [&](std::size_t len) {
        return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
               std::to_string(i);
    };
    auto incomplete = [&] {
        return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    };
    auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Zero marks bytes that cannot start a character: stray continuation bytes, C0 and C1
        // (overlong forms), and F5 and above (beyond U+10FFFF).
        std::size_t width = c >= 0xC2 && c <= 0xDF   ? 2
                            : c >= 0xE0 && c <= 0xEF ? 3
                            : c >= 0xF0 && c <= 0xF4 ? 4
                                                     : 0;
        if (width == 0) return invalid(1);
        if (i + 1 >= n) return incomplete();
        unsigned char c1 = s[i + 1];
        bool second_ok = false;
        // Some first bytes narrow the range of the second: E0 and F0 to shut out overlong forms,
        // ED to shut out surrogates, F4 to stay within U+10FFFF.
        switch (width) {
            case 2:
                second_ok = cont(c1);
                break;
            case 3:
                second_ok = c == 0xE0   ? (c1 >= 0xA0 && c1 <= 0xBF)
                            : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F)
                                        : cont(c1);
                break;
            default:
                second_ok = c == 0xF0   ? (c1 >= 0x90 && c1 <= 0xBF)
                            : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F)
                                        : cont(c1);
        }
        if (!second_ok) return invalid(1);
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= n) return incomplete();
            // `k` is the length of the part that was still good: E2 82 41 gives 2 bytes from index
            // 0, while E2 82 at the end of the input is reported as incomplete.
            if (!cont(s[i + k])) return invalid(k);
        }
        i += width;
    }
    return std::nullopt;
}

std::string socks5_greeting(const state::SshProxyConfig& proxy) {
    // Unlike the HTTP request, values are not trimmed here, so a user name of one space counts as
    // a credential.
    bool credentials =
        !value_or_empty(proxy.username).empty() || !value_or_empty(proxy.password).empty();
    // The explicit lengths are needed because the strings contain zero bytes, at which a plain
    // literal conversion would stop.
    return credentials ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
}

// Exactly two bytes are expected, the version and the chosen method. FF is the proxy's refusal of
// all offered methods and gets its own text.
std::expected<Socks5Method, std::string> socks5_method_choice(std::string_view reply) {
    if (reply.size() != 2 || static_cast<unsigned char>(reply[0]) != 0x05) {
        return std::unexpected(std::string("invalid SOCKS5 proxy response"));
    }
    switch (static_cast<unsigned char>(reply[1])) {
        case 0x00:
            return Socks5Method::NoAuthentication;
        case 0x02:
            return Socks5Method::UsernamePassword;
        case 0xFF:
            return std::unexpected(
                std::string("proxy does not accept supported authentication methods"));
        default:
            return std::unexpected(
                std::string("proxy requested an unsupported authentication method"));
    }
}

std::expected<std::string, std::string> socks5_auth_request(const state::SshProxyConfig& proxy) {
    std::string_view user = value_or_empty(proxy.username);
    std::string_view pass = value_or_empty(proxy.password);
    // Each length travels in a single byte, so 255 is the largest that can be stated; a longer
    // value would be cut to a wrong count.
    if (user.size() > 255 || pass.size() > 255) {
        return std::unexpected(std::string("proxy username/password is too long"));
    }
    // User "ab" with password "c" gives 01 02 61 62 01 63.
    std::string out;
    out.push_back('\x01');
    out.push_back(static_cast<char>(user.size()));
    out.append(user);
    out.push_back(static_cast<char>(pass.size()));
    out.append(pass);
    return out;
}

std::expected<void, std::string> socks5_auth_reply(std::string_view reply) {
    // The second byte is the status, and only zero means success.
    if (reply.size() == 2 && reply[1] == '\0') return {};
    return std::unexpected(std::string("SOCKS5 authentication failed"));
}

std::expected<std::string, std::string> socks5_connect_request(std::string_view host,
                                                               std::uint16_t port) {
    std::string out("\x05\x01\x00", 3);
    std::string text(host);
    // Literals are tried first so that they travel as raw 4- or 16-byte addresses; anything else
    // is sent as a name for the proxy to resolve.
    if (auto v4 = platform::ipv4_literal(text)) {
        out.push_back('\x01');
        out.append(reinterpret_cast<const char*>(v4->data()), v4->size());
    } else if (auto v6 = platform::ipv6_literal(text)) {
        out.push_back('\x04');
        out.append(reinterpret_cast<const char*>(v6->data()), v6->size());
    } else {
        // The limit applies to names only, because their length has to fit into the single byte
        // that precedes them.
        if (host.size() > 255) return std::unexpected(std::string("proxy target host is too long"));
        out.push_back('\x03');
        out.push_back(static_cast<char>(host.size()));
        out.append(host);
    }
    // High byte first: port 443 is 0x01BB and goes out as 01 BB.
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xFF));
    return out;
}

std::expected<Socks5BoundAddress, std::string> socks5_connect_reply(std::string_view head) {
    if (head.size() != 4 || static_cast<unsigned char>(head[0]) != 0x05) {
        return std::unexpected(std::string("invalid SOCKS5 connect response"));
    }
    auto code = static_cast<unsigned char>(head[1]);
    // The status is checked before the address type, so a refusal is reported by its number
    // whatever follows.
    if (code != 0x00) {
        return std::unexpected("SOCKS5 connect failed with status " + std::to_string(code));
    }
    switch (static_cast<unsigned char>(head[3])) {
        case 0x01:
            // Four address bytes plus two for the port; the IPv6 case below is 16 plus 2.
            return Socks5BoundAddress{6, false};
        case 0x04:
            return Socks5BoundAddress{18, false};
        case 0x03:
            // The length is not known yet, so `fixed` carries nothing here and the caller reads
            // the length byte first.
            return Socks5BoundAddress{0, true};
        default:
            return std::unexpected(std::string("invalid SOCKS5 address type"));
    }
}

}  // namespace vorla::proxy
