/*
 * Looks up the real user ID's password entry and copies out its home folder and shell, treating a
 * failed lookup and a missing entry alike.
 */
#include "platform/password_database.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace vorla::platform {

std::optional<PasswordEntry> own_password_entry() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give no size, hence the fallback. The found strings point into this buffer, so
    // they're copied before it goes.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    PasswordEntry entry;
    if (found->pw_dir) entry.home = found->pw_dir;
    if (found->pw_shell) entry.shell = std::string(found->pw_shell);
    return entry;
}

std::optional<std::string> password_database_home() {
    auto entry = own_password_entry();
    if (!entry || entry->home.empty()) return std::nullopt;
    return std::move(entry->home);
}

}  // namespace vorla::platform
