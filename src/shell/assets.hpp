// The front end's files, compiled in brotli-compressed, and how a request path finds one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorla::shell {

struct AssetEntry {
    std::string_view key;  // "/index.html", "/assets/index-….js"
    const unsigned char* data;
    std::size_t size;
};

// The generated table (empty when the front end was not built).
std::span<const AssetEntry> embedded_assets();

struct ResolvedAsset {
    const AssetEntry* entry;
    std::string mime_type;
};

// Percent-decodes the path, drops one leading "/", tries the key, then key + ".html", then
// key + "/index.html", then "index.html". None when even the page document is missing.
std::optional<ResolvedAsset> resolve_asset(std::span<const AssetEntry> table,
                                           std::string_view url_path);

std::string mime_type_for(std::string_view key);
std::string percent_decode(std::string_view text);

std::expected<std::string, std::string> decompress(const AssetEntry& entry);

}  // namespace vorla::shell
