// Files the page streams in pieces (a picked or dropped file of any size) before they are
// uploaded by path: each in a private folder of the app's cache, complete before it is named.
#pragma once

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

// The bytes of base64 text (standard alphabet, padding optional); none for anything else.
std::optional<std::vector<char>> decode_base64(std::string_view text);

// upload_staging_begin, _append, _finish and _discard, and the start-up sweep of what an
// earlier run left.
void register_upload_staging_commands(lib::CommandTable& table);

}  // namespace vorla::sftp::local
