// The folder of short-lived key and certificate files handed to the external ssh.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "state/app.hpp"

namespace vorla::keychain {

inline constexpr const char* kRuntimeSecretsFolder = "runtime-secrets";

// The cache folder joined with `relative` ("/" separates its parts).
std::expected<std::filesystem::path, std::string> resolve_app_cache_path(const state::App& app,
                                                                         std::string_view relative);
// Deletes one file; every failure is ignored.
void remove_runtime_secret_file(const std::filesystem::path& path);
// Removes the whole runtime-secrets folder; every failure is ignored.
void wipe_runtime_secrets(const state::App& app);

}  // namespace vorla::keychain
