// The current user's entry in the password database: what the system's own tools (ssh among
// them) take in place of HOME and SHELL.
#pragma once

#include <optional>
#include <string>

namespace vorla::platform {

struct PasswordEntry {
    std::string home;                  // may be empty
    std::optional<std::string> shell;  // none when the entry has no shell field
};

std::optional<PasswordEntry> own_password_entry();

// The entry's home folder, when it names one.
std::optional<std::string> password_database_home();

}  // namespace vorla::platform
