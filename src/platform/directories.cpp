/*
 * Works out the per-user data, cache and temporary directories from the environment, with
 * fallbacks. It only computes paths and creates nothing.
 */
#include "platform/directories.hpp"

#include <cstdlib>

#include "platform/password_database.hpp"

namespace vorla::platform {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so callers go on to their fallback.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// With HOME=/home/a and XDG_CACHE_HOME unset or relative, the cache path is /home/a/.cache/ plus
// kAppIdentifier. It fails only when no home directory is found either.
std::expected<fs::path, std::string> xdg_dir(const char* var, const char* fallback) {
    // Relative XDG values are invalid by the base-directory rules and are ignored.
    if (auto v = env(var); v && fs::path(*v).is_absolute()) return fs::path(*v) / kAppIdentifier;
    auto home = home_dir();
    if (!home) return std::unexpected("No home directory found");
    return *home / fallback / kAppIdentifier;
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto h = env("HOME")) return fs::path(*h);
    if (auto h = password_database_home()) return fs::path(*h);
    return std::nullopt;
}

std::expected<fs::path, std::string> app_data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}
std::expected<fs::path, std::string> app_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

fs::path temp_dir() {
    if (auto v = env("XDG_RUNTIME_DIR")) return *v;
    if (auto v = env("TMPDIR")) return *v;
    return "/tmp";
}

}  // namespace vorla::platform
