// Files the page streams in pieces (a picked or dropped file of any size) before they are
// uploaded by path: each in a private folder of the app's cache, complete before it is named.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.hpp"
#include "state/app.hpp"

namespace vorla::sftp::local {

inline constexpr std::string_view kUploadStagingFolder = "upload-staging";
inline constexpr std::string_view kUnknownStagedUpload = "unknown staged upload";
inline constexpr std::string_view kIncompleteStagedUpload = "staged upload has missing pieces";
inline constexpr std::string_view kNamedStagedUpload = "staged upload is already named";
inline constexpr std::string_view kDiscardedStagedUpload = "the staged upload was discarded";
inline constexpr std::string_view kChangedStagedUpload = "the file changed while it was read";

// The bytes of base64 text (standard alphabet, padding optional); none for anything else.
std::optional<std::vector<char>> decode_base64(std::string_view text);

// For the window, which reads a file the user picked itself: writes `size` bytes at `offset`
// of the staged file `id` as a piece from the page is written (a failed write discards the
// staged file); says every byte is in and checked, which lets an upload following a file
// named early finish (the file must then have the size it was named with); and discards one,
// an upload following it failing with `reason`.
std::expected<void, std::string> write_staged(const std::string& id, std::uint64_t offset,
                                              const char* data, std::size_t size);
std::expected<void, std::string> complete_staged(const std::string& id);
void discard_staged(const std::string& id, std::string_view reason);

// upload_staging_begin, _append, _finish, _name and _discard, and the start-up sweep of what
// an earlier run left.
void register_upload_staging_commands(lib::CommandTable& table);

}  // namespace vorla::sftp::local
