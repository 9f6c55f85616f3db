// Remote path pieces: "/" is the only separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::sftp {

// `directory` + "/" + `name` (no "/" added when `directory` is empty or ends with one). The
// name is never allowed to replace the directory.
std::string child_path(std::string_view directory, std::string_view name);

// The path without its last component and trailing "/"; none for "", "/" or a bare name.
std::optional<std::string> remote_parent(std::string_view path);

// The pieces ensure_remote_directory walks: "/" first for an absolute path, empty pieces and
// "." dropped (except a leading "." of a relative path), ".." kept.
std::vector<std::string> directory_pieces(std::string_view path);

// A name a server listed that a walk may act on: not containing "/".
bool is_plain_child_name(std::string_view name);

// `path` with "." removed and ".." applied, lexically ("/" stays a root).
std::string lexically_normal(std::string_view path);
// `inner` is `outer` or lies below it (both normal absolute paths).
bool is_same_or_inside(std::string_view inner, std::string_view outer);

}  // namespace vorla::sftp
