/*
 * Works on remote paths as text alone, without asking the server, so links are not resolved. The
 * functions share no state. To compare two paths, pass each through lexically_normal first,
 * because is_same_or_inside matches characters only.
 */
#include "sftp/remote/remote_paths.hpp"

namespace vorla::sftp {

std::string child_path(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::optional<std::string> remote_parent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto cut = path.rfind('/');
    if (cut == std::string_view::npos) return std::nullopt;
    // Without this test the root would be its own parent, and a climb upwards would not end.
    if (path == "/") return std::nullopt;
    std::string_view parent = path.substr(0, cut);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

std::vector<std::string> directory_pieces(std::string_view path) {
    std::vector<std::string> pieces;
    if (path.starts_with('/')) pieces.emplace_back("/");
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view piece = path.substr(i, end - i);
        // True until a piece is kept: "./a/./b" gives ".", "a", "b", but "/./a" gives "/", "a".
        bool first_relative = pieces.empty();
        if (!piece.empty() && (piece != "." || first_relative)) pieces.emplace_back(piece);
        i = end + 1;
    }
    return pieces;
}

bool is_plain_child_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string lexically_normal(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view piece = path.substr(i, end - i);
        if (piece == "..") {
            // A ".." at the root is dropped: "/a/../../b" gives "/b".
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        i = end + 1;
    }
    std::string out;
    for (auto p : parts) {
        out += '/';
        out += p;
    }
    // A relative path becomes absolute too: "a/b" gives "/a/b".
    return out.empty() ? "/" : out;
}

bool is_same_or_inside(std::string_view inner, std::string_view outer) {
    // The last test would fail here: for "/a", the character after "/" is "a".
    if (outer == "/") return true;
    if (!inner.starts_with(outer)) return false;
    // Keeps "/ab" from counting as inside "/a"; the size test guards the index.
    return inner.size() == outer.size() || inner[outer.size()] == '/';
}

}  // namespace vorla::sftp
