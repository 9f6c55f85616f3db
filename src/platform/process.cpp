/*
 * Finds a program along a PATH-like list, chooses the user's shell and reads the process
 * environment. A search splits the list into folders, joins each with the name and its possible
 * extensions, and returns the first candidate that the supplied file test accepts. The rules and
 * the test are passed in, so the search itself never touches the file system directly.
 */
#include "platform/process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/password_database.hpp"

namespace vorla::platform {

namespace {

// Under the POSIX rule a backslash is an ordinary character of a file name.
bool is_separator(char c, PathRules rules) {
    return c == '/' || (rules == PathRules::Windows && c == '\\');
}

// A name with a directory part, a drive or a root is used as it is, never searched.
bool is_searchable_name(std::string_view name, PathRules rules) {
    for (char c : name) {
        if (is_separator(c, rules)) return false;
        // Catches a drive without any separator, as in "C:tool".
        if (rules == PathRules::Windows && c == ':') return false;
    }
    return !name.empty();
}

// Empty entries are kept, since they stand for the current folder: "/usr/bin::/bin" gives
// "/usr/bin", "" and "/bin". An empty path gives one empty entry.
std::vector<std::string> split_path(std::string_view path, PathRules rules) {
    std::vector<std::string> entries;
    std::string current;
    if (rules == PathRules::Posix) {
        for (char c : path) {
            if (c == ':') {
                entries.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(c);
            }
        }
        entries.push_back(std::move(current));
        return entries;
    }
    bool quoted = false;
    for (char c : path) {
        // Quotes are dropped and only shield semicolons: "C:\a;b";C:\c gives C:\a;b and C:\c.
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            entries.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    entries.push_back(std::move(current));
    return entries;
}

std::vector<std::string> windows_extensions(std::string_view name,
                                            const std::optional<std::string>& pathext) {
    auto dot = name.rfind('.');
    // A name with an extension is tried just as it stands. A dot in first place doesn't count, so
    // ".tool" still gets extensions.
    if (dot != std::string_view::npos && dot > 0) return {""};
    std::vector<std::string> pieces;
    if (pathext) {
        std::string_view rest = *pathext;
        while (true) {
            auto semi = rest.find(';');
            std::string_view piece = rest.substr(0, semi);
            if (!piece.empty()) pieces.emplace_back(piece);
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
    }
    // Reached when PATHEXT is unset, empty or nothing but semicolons.
    if (pieces.empty()) return {".COM", ".EXE", ".BAT", ".CMD"};
    return pieces;
}

std::string join(const std::string& entry, std::string_view name, PathRules rules) {
    // The bare name is then resolved against the current folder.
    if (entry.empty()) return std::string(name);
    std::string out = entry;
    if (!is_separator(out.back(), rules)) out.push_back(rules == PathRules::Windows ? '\\' : '/');
    out += name;
    return out;
}

}  // namespace

PathRules host_path_rules() {
#ifdef _WIN32
    return PathRules::Windows;
#else
    return PathRules::Posix;
#endif
}

FileTest host_file_test(PathRules rules) {
    return [rules](const std::string& candidate) {
        struct stat st {};
        // Folders usually carry the execute bit as well, so the regular-file check must come
        // before access can decide.
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        return rules == PathRules::Windows || ::access(candidate.c_str(), X_OK) == 0;
    };
}

std::optional<std::string> find_on_path(std::string_view name,
                                        const std::optional<std::string>& path,
                                        const std::optional<std::string>& pathext, PathRules rules,
                                        const FileTest& is_file) {
    if (!is_searchable_name(name, rules)) {
        // Tested exactly as given: even under the Windows rule no extension is added here.
        if (!name.empty() && is_file(std::string(name))) return std::string(name);
        return std::nullopt;
    }
    if (!path) return std::nullopt;
    std::vector<std::string> extensions = rules == PathRules::Windows
                                              ? windows_extensions(name, pathext)
                                              : std::vector<std::string>{""};
    // The folder outranks the extension: all extensions are tried in one folder before the next,
    // so an early tool.BAT beats a later tool.EXE.
    for (const auto& entry : split_path(*path, rules)) {
        for (const auto& ext : extensions) {
            std::string candidate = join(entry, std::string(name) + ext, rules);
            if (is_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

// An empty value counts as unset. The final "/bin/sh" is returned without being tested.
std::string choose_login_shell(const std::optional<std::string>& shell_var,
                               const std::optional<std::string>& password_db_shell,
                               const FileTest& is_executable) {
    if (shell_var && !shell_var->empty() && is_executable(*shell_var)) return *shell_var;
    if (password_db_shell && !password_db_shell->empty() && is_executable(*password_db_shell))
        return *password_db_shell;
    return "/bin/sh";
}

// None covers both a missing entry and one without a shell field; an empty field comes back as an
// empty string, which choose_login_shell passes over.
std::optional<std::string> password_database_shell() {
    auto entry = own_password_entry();
    if (!entry) return std::nullopt;
    return std::move(entry->shell);
}

// The views point into the environment itself, so they must not be kept across a call that changes
// it, such as setenv.
std::vector<std::string_view> environment_entries() {
    std::vector<std::string_view> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

// Returns a copy, which later changes to the environment can't touch. A variable set to nothing
// gives an empty string, not none.
std::optional<std::string> environment_variable(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace vorla::platform
