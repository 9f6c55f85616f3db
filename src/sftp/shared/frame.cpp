/*
 * Builds the error strings and the value-less reply for file commands. An SFTP status code is
 * looked up in a fixed table and wrapped with its number, while library errors carry their own
 * message under a different prefix.
 */
#include "sftp/shared/frame.hpp"

#include <array>

namespace vorla::sftp {

std::string_view sftp_status_message(std::uint64_t status) {
    static constexpr std::array<std::string_view, 22> kMessages = {
        "ok",  // 0 is success and never reported
        "end of file",
        "no such file",
        "permission denied",
        "failure",
        "bad message",
        "no connection",
        "connection lost",
        "operation unsupported",
        "invalid handle",
        "no such path",
        "file already exists",
        "file is write protected",
        "no media available",
        "no space on filesystem",
        "quota exceeded",
        "unknown principal",
        "lock conflict",
        "directory not empty",
        "not a directory",
        "invalid filename",
        "link loop",
    };
    // The table is indexed by the code itself, so the bound must be checked first: 21 gives "link
    // loop", 22 is already "unknown error".
    if (status == 0 || status >= kMessages.size()) return "unknown error";
    return kMessages[status];
}

std::string sftp_status_error_text(std::uint64_t status) {
    return "[SFTP(" + std::to_string(status) + ")] " + std::string(sftp_status_message(status));
}

std::string ssh_library_error_text(int code, std::string_view message) {
    return "[Session(" + std::to_string(code) + ")] " + std::string(message);
}

lib::CommandResult null_result(const std::expected<void, std::string>& outcome) {
    // The error text passes through without a prefix, so callers add one beforehand if they want
    // it.
    if (!outcome) return std::unexpected(outcome.error());
    return json::Out(nullptr);
}

}  // namespace vorla::sftp
