// The keychain index: what the front end shows about each stored secret. Secret values never
// enter it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/pretty.hpp"
#include "platform/file_lock.hpp"
#include "state/app.hpp"

namespace vorla::keychain {

inline constexpr const char* kKeychainIndexFile = "keychain-index.json";
inline constexpr std::uint32_t kKeychainIndexVersion = 1;

struct KeychainEntryMeta {
    std::string id;
    std::string label;
    std::string kind;  // chosen by the front end, never interpreted here
    std::optional<std::string> connection_id;
    std::optional<std::string> public_key;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    std::optional<std::uint64_t> last_used_at;
    json::Out extra = json::Out::object();  // members a newer version wrote, kept as they are
};

struct KeychainIndex {
    std::uint32_t version = kKeychainIndexVersion;
    std::vector<KeychainEntryMeta> entries;
    json::Out extra = json::Out::object();
};

// The strict store-file reader: messages end in " at line L column C". The version read is
// kept here; loading raises an older one to the current version. Members this version does
// not know are kept for the next save.
std::expected<KeychainIndex, std::string> parse_keychain_index(std::string_view text);
// Two-space pretty text, keys in declaration order, no final line feed.
std::string render_keychain_index(const KeychainIndex& index);
// One entry as the index and the list command write it: `connectionId` and `lastUsedAt` as
// null when absent, `publicKey` left out.
json::Out keychain_entry_json(const KeychainEntryMeta& entry);

std::expected<std::filesystem::path, std::string> keychain_index_path(const state::App& app);
// A missing file is an empty index; nothing is written.
std::expected<KeychainIndex, std::string> load_keychain_index(const state::App& app);
std::expected<void, std::string> save_keychain_index(const state::App& app,
                                                     const KeychainIndex& index);

// Held around every change of a secret and its index entry, so two commands (also of two
// back ends) cannot lose an entry or leave a secret without one.
struct KeychainIndexLock {
    std::unique_lock<std::mutex> thread;
    platform::FileLock file;
};
std::expected<KeychainIndexLock, std::string> lock_keychain_index(const state::App& app);

}  // namespace vorla::keychain
