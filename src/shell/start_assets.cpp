/*
 * Decodes a page and the assets it names on one background thread and hands the texts over through
 * a map guarded by mutex_. decode_all stores the page first, then its assets in document order,
 * waking waiters after each one; finished_ is set last. take blocks until its entry is stored or
 * finished_ is set, then moves the text out. The map is keyed by the address of a table entry, so
 * the table must outlive this object and callers must pass entries of that same table, not copies.
 */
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
    // Starts at 1 because the test below reads the character before the name. In '
    // src="./assets/a.js"' the value begins 5 characters into rest, and dropping the "." gives the
    // key "/assets/a.js".
    for (std::size_t at = 1; at < html.size(); ++at) {
        std::string_view rest = html.substr(at);
        std::size_t name = rest.starts_with("src=\"") ? 5 : rest.starts_with("href=\"") ? 6 : 0;
        // An attribute name stands after white space, never inside another name ("data-src=").
        if (name == 0 || (html[at - 1] != ' ' && html[at - 1] != '\n' && html[at - 1] != '\t'))
            continue;
        auto end = rest.find('"', name);
        if (end == std::string_view::npos) break;
        std::string_view value = rest.substr(name, end - name);
        at += end;
        if (value.starts_with("./")) value.remove_prefix(1);
        if (!value.starts_with("/assets/") || value.find("..") != std::string_view::npos ||
            value.find_first_of("?#") != std::string_view::npos)
            continue;
        if (std::find(keys.begin(), keys.end(), value) == keys.end()) keys.emplace_back(value);
    }
    return keys;
}

// The thread uses the other members at once, so thread_ must stay the last one declared: members
// are built in that order.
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
        // Keys are own strings, so they stay valid when keep moves the page text away.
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
