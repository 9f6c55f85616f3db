#include "shell/start_assets.hpp"

#include <algorithm>

namespace vorla::shell {

namespace {

const AssetEntry* find_entry(std::span<const AssetEntry> table, std::string_view key) {
    auto it =
        std::find_if(table.begin(), table.end(), [&](const AssetEntry& e) { return e.key == key; });
    return it == table.end() ? nullptr : &*it;
}

}  // namespace

std::vector<std::string> start_asset_keys(std::string_view html) {
    std::vector<std::string> keys;
    for (std::string_view attribute : {"src=\"", "href=\""}) {
        for (std::size_t at = html.find(attribute); at != std::string_view::npos;
             at = html.find(attribute, at + 1)) {
            // An attribute name stands after a space, never inside another name ("data-src=").
            if (at == 0 || (html[at - 1] != ' ' && html[at - 1] != '\n' && html[at - 1] != '\t'))
                continue;
            auto start = at + attribute.size();
            auto end = html.find('"', start);
            if (end == std::string_view::npos) break;
            std::string_view value = html.substr(start, end - start);
            if (value.starts_with("./")) value.remove_prefix(1);
            if (!value.starts_with("/assets/") || value.find("..") != std::string_view::npos ||
                value.find_first_of("?#") != std::string_view::npos)
                continue;
            keys.emplace_back(value);
        }
    }
    // Document order, each once.
    std::vector<std::pair<std::size_t, std::string>> ordered;
    for (auto& key : keys) ordered.emplace_back(html.find(key.substr(1)), std::move(key));
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::string> out;
    for (auto& [_, key] : ordered)
        if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
    return out;
}

StartAssets::StartAssets(std::span<const AssetEntry> table, std::string page)
    : thread_([this, table, page = std::move(page)] { decode_all(table, page); }) {}

StartAssets::~StartAssets() {
    if (thread_.joinable()) thread_.join();
}

void StartAssets::decode_all(std::span<const AssetEntry> table, const std::string& page) {
    auto keep = [&](const AssetEntry* entry, std::string text) {
        {
            std::lock_guard lock(mutex_);
            decoded_[entry] = std::move(text);
        }
        done_.notify_all();
    };
    const AssetEntry* document = find_entry(table, page);
    std::expected<std::string, std::string> html = std::unexpected(std::string());
    if (document != nullptr) html = decompress(*document);
    if (html) {
        auto keys = start_asset_keys(*html);
        keep(document, std::move(*html));
        for (const auto& key : keys) {
            const AssetEntry* entry = find_entry(table, key);
            if (entry == nullptr) continue;
            // One that fails is decoded again by its request, which reports the failure.
            if (auto text = decompress(*entry)) keep(entry, std::move(*text));
        }
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
}

std::optional<std::string> StartAssets::take(const AssetEntry& entry) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_ || decoded_.contains(&entry); });
    auto it = decoded_.find(&entry);
    if (it == decoded_.end()) return std::nullopt;
    std::string text = std::move(it->second);
    decoded_.erase(it);
    return text;
}

}  // namespace vorla::shell
