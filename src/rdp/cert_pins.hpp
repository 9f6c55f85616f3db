// Trust on first use for RDP servers' TLS certificates: the SHA-256 of the leaf certificate
// per "host:port", kept in a JSON file of the application-data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "rdp/cleanpath.hpp"

namespace vorla::rdp {

inline constexpr const char* kCertificatePinFile = "rdp-trusted-certificates.json";

// Lower-case hex SHA-256 of the DER octets.
std::string certificate_fingerprint(const Octets& der);

// Records the certificate of a server seen for the first time; fails when the server
// presents a different certificate than the one recorded.
std::expected<void, std::string> check_certificate_pin(const std::filesystem::path& file,
                                                       const std::string& server,
                                                       const Octets& leaf_der);

}  // namespace vorla::rdp
