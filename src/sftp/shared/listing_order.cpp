#include "sftp/shared/listing_order.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "platform/utf8.hpp"

namespace vorla::sftp {

std::string lower_case_full(std::string_view text) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    UErrorCode err = U_ZERO_ERROR;
    // "" is the root locale: the default mapping, no language-specific rules.
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, nullptr, err);
    if (U_FAILURE(err)) return std::string(text);
    return out;
}

namespace {

bool in_first_group(const FileEntry& e) { return e.is_directory && !e.is_package; }

}  // namespace

bool compare_directory_entries(const FileEntry& a, const FileEntry& b) {
    bool ga = in_first_group(a), gb = in_first_group(b);
    if (ga != gb) return ga;
    // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
    return lower_case_full(a.name) < lower_case_full(b.name);
}

void sort_directory_entries(std::vector<FileEntry>& entries) {
    // Lower-case every name once, then sort indices by the same rule.
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.push_back(lower_case_full(e.name));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        bool gx = in_first_group(entries[x]), gy = in_first_group(entries[y]);
        if (gx != gy) return gx;
        return keys[x] < keys[y];
    });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

bool is_package_extension(std::string_view path) {
    // Final component: separators at the end do not count.
    // "/" is the only separator: a backslash is an ordinary character of a POSIX name.
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    auto cut = path.rfind('/');
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return false;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || !platform::is_valid_utf8(ext)) return false;
    std::string lower(ext);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 9> kPackages = {
        "app", "pkg", "kext", "rtfd", "bundle", "plugin", "framework", "xcodeproj", "xcworkspace"};
    return std::find(kPackages.begin(), kPackages.end(), lower) != kPackages.end();
}

}  // namespace vorla::sftp
