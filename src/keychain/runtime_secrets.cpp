/*
 * Builds paths below the cache folder and deletes secret files there, one at a time or with their
 * whole folder. Deletion reports nothing, so a failed cleanup cannot fail its caller.
 */
#include "keychain/runtime_secrets.hpp"

#include "platform/local_fs.hpp"

namespace vorla::keychain {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> resolve_app_cache_path(const state::App& app,
                                                            std::string_view relative) {
    auto dir = app.app_cache_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / fs::path(std::string(relative));
}

void remove_runtime_secret_file(const fs::path& path) {
    (void)platform::remove_file(path.string());
}

void wipe_runtime_secrets(const state::App& app) {
    auto dir = resolve_app_cache_path(app, kRuntimeSecretsFolder);
    if (!dir) return;
    std::error_code ec;
    // The overload with an error code keeps file system errors from throwing.
    fs::remove_all(*dir, ec);
}

}  // namespace vorla::keychain
