// Finding programs and the user's shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::platform {

// Which platform's rule a search follows. The Windows rule (";"-separated PATH with double
// quotes, PATHEXT) is kept so it stays testable on every platform.
enum class PathRules { Posix, Windows };

PathRules host_path_rules();

// Tells whether a candidate names a file that counts (existing file; on POSIX also executable).
using FileTest = std::function<bool(const std::string&)>;

// The file test of this machine for `rules`: a regular file (links followed), and on POSIX
// one the user may execute.
FileTest host_file_test(PathRules rules);

// Searches `name` along `path` (none when PATH is not set). A name with a directory part, or
// an absolute one, is not searched: it is returned when it passes `is_file`. On Windows the
// extensions come from `pathext` (defaults .COM;.EXE;.BAT;.CMD) unless the name has one.
std::optional<std::string> find_on_path(std::string_view name,
                                        const std::optional<std::string>& path,
                                        const std::optional<std::string>& pathext, PathRules rules,
                                        const FileTest& is_file);

// The local shell: `shell_var` ($SHELL) when it names an executable file, else the login
// shell of the password database when it does, else "/bin/sh".
std::string choose_login_shell(const std::optional<std::string>& shell_var,
                               const std::optional<std::string>& password_db_shell,
                               const FileTest& is_executable);

// The login shell of the current user in the password database, when it has one.
std::optional<std::string> password_database_shell();

// The value of a variable of the back end's own environment.
std::optional<std::string> environment_variable(const char* name);
// Every "NAME=value" entry of the back end's own environment, in its order.
std::vector<std::string_view> environment_entries();

}  // namespace vorla::platform
