// The proxy handshakes as pure code over bytes: what to send and how to read the answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state/ssh_connection.hpp"

namespace vorla::proxy {

// --- HTTP CONNECT --------------------------------------------------------------------------

inline constexpr std::size_t kHttpReadChunk = 1024;
inline constexpr std::size_t kHttpAnswerLimit = 16384;

// Refuses a target host that could change the request's head (control characters, spaces).
std::expected<void, std::string> check_http_target_host(std::string_view host);
// The whole CONNECT request head, CR LF line ends, ending with the empty line.
std::string build_http_connect_request(const state::SshProxyConfig& proxy,
                                       std::string_view target_host, std::uint16_t target_port);
// The length of the answer head including its blank line (CR LF CR LF, or bare LF LF), or none
// when `bytes` holds no complete head yet.
std::optional<std::size_t> http_head_length(std::string_view bytes);
// Up to the first LF, without it and a CR right before it.
std::string_view http_status_line(std::string_view answer);
// Success when the answer is UTF-8 and its status line contains " 200 ".
std::expected<void, std::string> check_http_answer(std::string_view answer);

// None for valid UTF-8, else the decoder's text: "invalid utf-8 sequence of N bytes from
// index I" or "incomplete utf-8 byte sequence from index I".
std::optional<std::string> utf8_error_text(std::string_view bytes);

// --- SOCKS5 --------------------------------------------------------------------------------

// 05 01 00, or 05 02 00 02 when an inline username or password is non-empty.
std::string socks5_greeting(const state::SshProxyConfig& proxy);

enum class Socks5Method { NoAuthentication, UsernamePassword };
// Reads the two-byte method choice.
std::expected<Socks5Method, std::string> socks5_method_choice(std::string_view reply);
// 01, ulen, username, plen, password (untrimmed; absent = empty).
std::expected<std::string, std::string> socks5_auth_request(const state::SshProxyConfig& proxy);
// Reads the two-byte authentication reply.
std::expected<void, std::string> socks5_auth_reply(std::string_view reply);
// 05 01 00, address (IPv4, IPv6 or domain name), port big-endian.
std::expected<std::string, std::string> socks5_connect_request(std::string_view host,
                                                               std::uint16_t port);

// What is left to read after the first four bytes of the connect reply.
struct Socks5BoundAddress {
    std::size_t fixed = 0;         // bytes to read and discard now
    bool length_prefixed = false;  // a length byte L first, then L + 2 bytes
};
// Reads the first four bytes of the connect reply.
std::expected<Socks5BoundAddress, std::string> socks5_connect_reply(std::string_view head);

}  // namespace vorla::proxy
