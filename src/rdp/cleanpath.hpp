// The RDCleanPath PDU: one strict-DER SEQUENCE whose fields carry EXPLICIT context tags.
// Pure code over octets; the proxy session does the I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorla::rdp {

using Octets = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kRdCleanPathVersion = 3390;

inline constexpr std::uint16_t kGeneralErrorCode = 1;
inline constexpr std::uint16_t kNegotiationErrorCode = 2;

struct RdCleanPathError {
    std::uint16_t error_code = kGeneralErrorCode;
    std::optional<std::uint16_t> http_status_code;
    std::optional<std::uint16_t> wsa_last_error;
    std::optional<std::uint8_t> tls_alert_code;

    bool operator==(const RdCleanPathError&) const = default;
};

struct RdCleanPathPdu {
    std::uint64_t version = kRdCleanPathVersion;           // [0]
    std::optional<RdCleanPathError> error;                 // [1]
    std::optional<std::string> destination;                // [2]
    std::optional<std::string> proxy_auth;                 // [3]
    std::optional<std::string> server_auth;                // [4]
    std::optional<std::string> preconnection_blob;         // [5]
    std::optional<Octets> x224_connection_pdu;             // [6]
    std::optional<std::vector<Octets>> server_cert_chain;  // [7]
    std::optional<std::string> server_addr;                // [9]

    bool operator==(const RdCleanPathPdu&) const = default;
};

// What the start of a message says.
struct Detected {
    std::uint64_t version;
    std::size_t total_length;  // outer identifier and length octets plus the outer length
};
struct DetectResult {
    enum class Kind { Detected, NotEnough, Failed } kind;
    Detected detected{};
};

DetectResult detect(std::span<const std::uint8_t> octets);

// Strict DER: shortest definite lengths, minimal integers within each field's range, UTF-8
// text, fields in increasing tag order, no octets after the outer SEQUENCE.
std::expected<RdCleanPathPdu, std::string> decode(std::span<const std::uint8_t> octets);

enum class PduKind { Request, Response, NegotiationError, GeneralError };

// "RDCleanPath is missing <field> field" when a field the form needs is absent.
std::expected<PduKind, std::string> classify(const RdCleanPathPdu& pdu);

std::expected<Octets, std::string> encode(const RdCleanPathPdu& pdu);

RdCleanPathPdu make_response(std::string server_addr, Octets x224_confirm,
                             std::vector<Octets> cert_chain);
RdCleanPathPdu make_error(std::uint16_t error_code, std::optional<std::uint16_t> http_status_code);

}  // namespace vorla::rdp
