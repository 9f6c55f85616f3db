#include "json/store_file.hpp"

#include <chrono>
#include <system_error>

#include "platform/local_fs.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"

namespace vorla::json {

namespace fs = std::filesystem;
using platform::os_error_text;

std::expected<std::optional<std::string>, std::string> read_store_file(const fs::path& path) {
    if (!platform::metadata(path.string())) return std::optional<std::string>{};
    auto read = platform::read_whole_file(path.string());
    if (!read) return std::unexpected(read.error());
    std::string text = std::move(*read);
    if (!platform::is_valid_utf8(text))
        return std::unexpected("stream did not contain valid UTF-8");
    return std::optional<std::string>{std::move(text)};
}

std::expected<void, std::string> ensure_parent_directory(const fs::path& path) {
    fs::path parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(parent, ec)) return {};
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    return {};
}

namespace {

constexpr std::string_view kTemporaryEnd = ".tmp";
// The random part of a temporary: six characters in older saves, twelve hex digits now.
constexpr std::size_t kOlderUniqueLength = 6;
constexpr std::size_t kUniqueLength = 12;

// A temporary of this store: "<stem>.tmp" (the fixed name of older saves) or
// "<stem>.<random part>.tmp".
bool is_own_temporary(const fs::path& path, const std::string& name) {
    std::string stem = path.stem().string();
    if (name == stem + std::string(kTemporaryEnd)) return true;
    std::size_t fixed = stem.size() + 1 + kTemporaryEnd.size();
    if (name.size() <= fixed || !name.starts_with(stem + ".") || !name.ends_with(kTemporaryEnd))
        return false;
    std::string_view unique = std::string_view(name).substr(stem.size() + 1, name.size() - fixed);
    if (unique.find('/') != std::string_view::npos) return false;
    if (unique.size() == kOlderUniqueLength) return true;
    return unique.size() == kUniqueLength &&
           unique.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::expected<platform::FileLock, std::string> lock_store_file(const fs::path& path) {
    if (auto r = ensure_parent_directory(path); !r) return std::unexpected(r.error());
    fs::path lock_path = path;
    lock_path += ".lock";
    auto lock = platform::FileLock::acquire(
        lock_path.string(), std::chrono::seconds(20),
        "'" + path.filename().string() + "' is in use by another Vorla process");
    if (!lock) return lock;
    // Every writer holds this lock, so a temporary found now belongs to a save that died.
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (is_own_temporary(path, it->path().filename().string()))
            (void)platform::remove_file(it->path().string());
    }
    return lock;
}

std::expected<void, std::string> write_store_file(const fs::path& path, std::string_view text) {
    if (auto r = ensure_parent_directory(path); !r) return r;
    // A private file of a name no other writer uses ("snippets.0123456789ab.tmp"), on disk
    // before the rename, so a power cut cannot leave an empty file under the real name. A link
    // at the store's name is replaced, never written through.
    platform::ReplaceOptions options{.source_mode = 0600,
                                     .replica = true,
                                     .follow_link = false,
                                     .durable = true,
                                     .temporary_prefix = path.stem().string() + ".",
                                     .temporary_suffix = std::string(kTemporaryEnd)};
    if (auto replaced = platform::replace_file(path.string(), text, options); !replaced)
        return replaced;
    // What an interrupted save of an older version left under the fixed name.
    fs::path legacy = path;
    legacy.replace_extension(kTemporaryEnd);
    (void)platform::remove_file(legacy.string());
    return {};
}

}  // namespace vorla::json
