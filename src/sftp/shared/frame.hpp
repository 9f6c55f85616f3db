// The frame every remote and local file command follows: its fixed texts, the SFTP library's
// error texts, and the reply of a command without a value.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/command_table.hpp"

namespace vorla::sftp {

inline constexpr std::string_view kFailedToLockSftpSessions = "failed to lock sftp sessions";
inline constexpr std::string_view kFailedToLockAuxiliarySessions =
    "failed to lock sftp auxiliary sessions";
inline constexpr std::string_view kSftpSessionNotFound = "sftp session not found";
inline constexpr std::string_view kSessionNotFound = "session not found";
// The page reconnects on this text; keep it as it is.
inline constexpr std::string_view kConnectionLost = "the connection to the server was lost";
inline constexpr std::string_view kNotUtf8Text =
    "This file is not valid UTF-8 text and cannot be edited online.";
inline constexpr std::string_view kFailedToWriteWholeBuffer = "failed to write whole buffer";
inline constexpr std::string_view kOutOfMemory = "out of memory";

// The message of an SFTP status code ("no such file" for 2, "unknown error" past 21).
std::string_view sftp_status_message(std::uint64_t status);
// "[SFTP(2)] no such file".
std::string sftp_status_error_text(std::uint64_t status);
// "[Session(-34)] path provided contains a 0 byte": an error of the SSH library itself.
std::string ssh_library_error_text(int code, std::string_view message);

// Null on success, else the error text unchanged.
lib::CommandResult null_result(const std::expected<void, std::string>& outcome);

}  // namespace vorla::sftp
