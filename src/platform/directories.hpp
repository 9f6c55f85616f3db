// Per-user folders, resolved from the environment on every call.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vorla::platform {

inline constexpr const char* kAppIdentifier = "net.vorla";

// $XDG_DATA_HOME/net.vorla, default ~/.local/share/net.vorla.
std::expected<std::filesystem::path, std::string> app_data_dir();
// $XDG_CACHE_HOME/net.vorla, default ~/.cache/net.vorla.
std::expected<std::filesystem::path, std::string> app_cache_dir();
// HOME, else the password database.
std::optional<std::filesystem::path> home_dir();
// XDG_RUNTIME_DIR, else TMPDIR, else /tmp.
std::filesystem::path temp_dir();

}  // namespace vorla::platform
