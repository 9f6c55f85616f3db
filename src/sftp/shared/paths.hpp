// Path rules shared by both file managers. "/" is the only separator: a backslash is an
// ordinary character of a POSIX file name and is never rewritten.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::sftp {

// The path's last component: repeated and trailing "/" and "." components are ignored; an
// empty path, a root, or a path ending in ".." has none.
std::optional<std::string> last_component(std::string_view path);

// The name shown for a download: the source's last component, else "download".
std::string download_name(std::string_view path);

// The name shown for an upload: "upload" for no path, the one path's last component (else
// "upload"), or "N items".
std::string upload_progress_label(const std::vector<std::string>& paths);

// `directory` and `name` joined with one "/" (none when `directory` is empty or already ends
// with "/"); a `name` that begins with "/" replaces the directory.
std::string join_path(std::string_view directory, std::string_view name);

// `bytes` as text, each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A 0 byte would cut the path short in every C interface (and hang an SFTP request), so such
// a path is refused before any call.
inline constexpr std::string_view kRemoteNulPathText =
    "[Session(-34)] path provided contains a 0 byte";
inline constexpr std::string_view kLocalNulPathText = "file name contained an unexpected NUL byte";

// unzip reads its archive argument as a wildcard pattern ("a[1].zip" opens "a1.zip" when
// that exists); each *, ? and [ is put in brackets so the name stands only for itself.
std::string unzip_literal_name(std::string_view name);

std::expected<void, std::string> check_remote_path(std::string_view path);
std::expected<void, std::string> check_local_path(std::string_view path);

}  // namespace vorla::sftp
