/*
 * Handles paths and names purely as strings, without touching the file system. Splitting and
 * joining treat "/" as the separator, the display labels fall back to a fixed word when a path has
 * no usable last component, and the checks refuse embedded NUL bytes.
 */
#include "sftp/shared/paths.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace vorla::sftp {

std::optional<std::string> last_component(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view piece = path.substr(i, end - i);
        // Later pieces overwrite earlier ones, so "/a/b/./" ends with "b".
        if (!piece.empty() && piece != ".") last = piece;
        i = end + 1;
    }
    // A final ".." names some other directory that the text alone cannot give, so "/a/.." has no
    // name.
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

std::string download_name(std::string_view path) {
    return last_component(path).value_or("download");
}

std::string upload_progress_label(const std::vector<std::string>& paths) {
    if (paths.empty()) return "upload";
    if (paths.size() == 1) return last_component(paths.front()).value_or("upload");
    return std::to_string(paths.size()) + " items";
}

std::string join_path(std::string_view directory, std::string_view name) {
    // An absolute name wins: "/home" and "/etc" give "/etc".
    if (!name.empty() && name.front() == '/') return std::string(name);
    std::string out(directory);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto length = static_cast<std::int32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        // Moves i past one character or one ill-formed sequence and sets c negative for the
        // latter, so well-formed bytes are copied unchanged from start.
        U8_NEXT(s, i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

std::expected<void, std::string> check_remote_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return std::unexpected(std::string(kRemoteNulPathText));
    return {};
}

std::expected<void, std::string> check_local_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return std::unexpected(std::string(kLocalNulPathText));
    return {};
}

std::string unzip_literal_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // A lone "]" needs no brackets once its "[" is quoted: "a[1].zip" becomes "a[[]1].zip".
        if (c == '*' || c == '?' || c == '[') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace vorla::sftp
