/*
 * Checks how a program name is turned into a path, under Windows and POSIX rules, and how the
 * login shell is chosen. The search asks a `FileTest` callback whether a candidate exists, so the
 * Windows cases run on any host with a set of strings in place of a disk. The POSIX cases need
 * real file types and permission bits, so they build files in a fresh temporary tree and ask
 * `host_file_test`.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace vorla::platform {
namespace {

namespace fs = std::filesystem;

// An unset `path` or `pathext` stands for a missing variable, which differs from an empty one.
// `files` is everything that exists in the case, and often holds a decoy that a wrong search order
// or a wrongly built candidate would hit.
struct SearchCase {
    const char* what;
    const char* name;
    std::optional<std::string> path;
    std::optional<std::string> pathext;
    std::set<std::string> files;
    std::optional<std::string> expected;
};

TEST(FindOnPathWindows, FollowsPathAndPathext) {
    // Worked example: `C:\a;;C:\b` splits into three entries, and the empty middle one yields the
    // bare candidate `tool.exe`, which wins because it comes before `C:\b\tool.exe`. Likewise
    // `.EXE;;.CMD` gives two extensions, tried in that order, while `;` gives none and the default
    // list takes over.
    const SearchCase cases[] = {
        {"first directory that holds it",
         "pwsh.exe",
         "C:\\a;C:\\b;C:\\c",
         std::nullopt,
         {"C:\\b\\pwsh.exe", "C:\\c\\pwsh.exe"},
         "C:\\b\\pwsh.exe"},
        {"not found", "pwsh.exe", "C:\\a", std::nullopt, {"C:\\a\\other.exe"}, std::nullopt},
        {"no PATH", "pwsh.exe", std::nullopt, std::nullopt, {"pwsh.exe"}, std::nullopt},
        {"PATHEXT pieces in order, empty ones dropped",
         "tool",
         "C:\\bin",
         ".EXE;;.CMD",
         {"C:\\bin\\tool.CMD"},
         "C:\\bin\\tool.CMD"},
        {"PATHEXT order wins over file order",
         "tool",
         "C:\\bin",
         ".EXE;;.CMD",
         {"C:\\bin\\tool.CMD", "C:\\bin\\tool.EXE"},
         "C:\\bin\\tool.EXE"},
        {"PATHEXT giving no piece falls back",
         "tool",
         "C:\\bin",
         ";",
         {"C:\\bin\\tool.BAT"},
         "C:\\bin\\tool.BAT"},
        {"default extensions in order",
         "tool",
         "C:\\bin",
         std::nullopt,
         {"C:\\bin\\tool.CMD", "C:\\bin\\tool.COM"},
         "C:\\bin\\tool.COM"},
        {"PATHEXT written as is",
         "tool",
         "C:\\bin",
         "exe",
         {"C:\\bin\\toolexe"},
         "C:\\bin\\toolexe"},
        {"a name with an extension is tried alone",
         "cmd.exe",
         "C:\\w",
         ".COM",
         {"C:\\w\\cmd.exe.COM", "C:\\w\\cmd.exe"},
         "C:\\w\\cmd.exe"},
        {"a leading dot is no extension",
         ".hidden",
         "C:\\w",
         ".EXE",
         {"C:\\w\\.hidden.EXE"},
         "C:\\w\\.hidden.EXE"},
        {"quoted entry holding a semicolon is one directory",
         "tool.exe",
         "\"C:\\odd;dir\";C:\\z",
         std::nullopt,
         {"C:\\odd;dir\\tool.exe"},
         "C:\\odd;dir\\tool.exe"},
        {"empty entry is the current directory",
         "tool.exe",
         "C:\\a;;C:\\b",
         std::nullopt,
         {"tool.exe", "C:\\b\\tool.exe"},
         "tool.exe"},
        {"trailing semicolon gives a last empty entry",
         "tool.exe",
         "C:\\a;",
         std::nullopt,
         {"tool.exe"},
         "tool.exe"},
        {"entry ending in a separator",
         "tool.exe",
         "C:\\a\\",
         std::nullopt,
         {"C:\\a\\tool.exe"},
         "C:\\a\\tool.exe"},
        {"full path used unchanged",
         "C:\\Windows\\cmd.exe",
         "C:\\other",
         std::nullopt,
         {"C:\\Windows\\cmd.exe", "C:\\other\\C:\\Windows\\cmd.exe"},
         "C:\\Windows\\cmd.exe"},
        {"full path that does not exist",
         "C:\\Windows\\cmd.exe",
         "C:\\Windows",
         std::nullopt,
         {"C:\\Windows\\cmd.exe.EXE"},
         std::nullopt},
        {"relative path with a directory is not searched",
         "sub\\tool.exe",
         "C:\\a",
         std::nullopt,
         {"C:\\a\\sub\\tool.exe"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lookup is an exact string match, so a doubled separator or an extension in another
        // case counts as not found.
        FileTest in_set = [&](const std::string& p) { return c.files.count(p) > 0; };
        EXPECT_EQ(find_on_path(c.name, c.path, c.pathext, PathRules::Windows, in_set), c.expected);
    }
}

class TempTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // `mkdtemp` writes the unique suffix over the six X's in place, so it needs this writable
        // string.
        std::string tmpl = (fs::temp_directory_path() / "vorla-term-path-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a failed clean-up does not fail the
        // test.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path file(const std::string& rel, bool executable) {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        // The stream is a temporary and closes at the end of this statement, so the content is
        // written before the mode is set.
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), executable ? 0755 : 0644);
        return p;
    }
    fs::path root_;
};

TEST_F(TempTree, PosixSearchSkipsDirectoriesAndFilesThatCannotRun) {
    fs::create_directories(root_ / "a" / "tool");  // a directory of that name
    file("b/tool", false);                         // not executable
    fs::path good = file("c/tool", true);
    // Both decoys come before the good file, so a search that stops at the first matching name
    // would return the wrong one.
    std::string path =
        (root_ / "a").string() + ":" + (root_ / "b").string() + ":" + (root_ / "c").string();
    auto is_file = host_file_test(PathRules::Posix);
    EXPECT_EQ(find_on_path("tool", path, std::nullopt, PathRules::Posix, is_file), good.string());
    EXPECT_EQ(find_on_path("missing", path, std::nullopt, PathRules::Posix, is_file), std::nullopt);
    // A name that holds a slash needs no PATH: it is checked and returned as it stands.
    EXPECT_EQ(find_on_path(good.string(), std::nullopt, std::nullopt, PathRules::Posix, is_file),
              good.string());
}

TEST_F(TempTree, LoginShellChain) {
    std::string shell = file("bin/myshell", true).string();
    std::string other = file("bin/othershell", true).string();
    std::string plain = file("bin/notrunnable", false).string();
    std::string dir = (root_ / "bin").string();
    auto exec = host_file_test(PathRules::Posix);
    // The variable wins if it names a runnable file, then the database entry under the same test,
    // then `/bin/sh`. An empty variable counts as unusable. The directory case matters because
    // directories normally carry execute bits too, so the mode alone would not rule it out.
    struct Case {
        std::optional<std::string> shell_var, db_shell;
        std::string expected;
    } cases[] = {
        {shell, other, shell},
        {plain, other, other},
        {dir, other, other},
        {std::string(""), other, other},
        {std::nullopt, other, other},
        {std::nullopt, plain, "/bin/sh"},
        {std::nullopt, std::nullopt, "/bin/sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell_var.value_or("<unset>") + " / " + c.db_shell.value_or("<none>"));
        EXPECT_EQ(choose_login_shell(c.shell_var, c.db_shell, exec), c.expected);
    }
}

}  // namespace
}  // namespace vorla::platform
