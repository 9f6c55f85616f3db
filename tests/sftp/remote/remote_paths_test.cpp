/*
 * Tables of literal paths and expected results pin down how remote paths are joined, split,
 * compared and normalized. No session is needed. Across the tables "/" is the one separator and a
 * backslash is an ordinary character of a name.
 */
#include "sftp/remote/remote_paths.hpp"

#include <gtest/gtest.h>

namespace vorla::sftp {
namespace {

TEST(RemotePaths, ChildPathsNeverLeaveTheirFolder) {
    struct Case {
        const char* dir;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/ana", "a.txt", "/home/ana/a.txt"},
        {"/home/ana/", "a.txt", "/home/ana/a.txt"},
        {"/", "a.txt", "/a.txt"},
        {"", "a.txt", "a.txt"},
        {"/d", "..\\..\\x", "/d/..\\..\\x"},  // a backslash is part of the name
        {"/d", "/etc", "/d//etc"},            // a name never replaces the folder
    };
    for (const auto& c : cases) EXPECT_EQ(child_path(c.dir, c.name), c.expected) << c.name;
}

TEST(RemotePaths, Parents) {
    struct Case {
        const char* path;
        std::optional<std::string> parent;
    };
    // Trailing and doubled slashes do not count as components: "/a//b" gives "/a", not "/a/". The
    // root, the empty path and a lone relative name have no parent.
    const Case cases[] = {
        {"/a/b", "/a"},      {"/a/b/", "/a"},    {"/a", "/"},
        {"/", std::nullopt}, {"", std::nullopt}, {"name", std::nullopt},
        {"x/y", "x"},        {"/a//b", "/a"},    {"/a\\b", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(remote_parent(c.path), c.parent) << c.path;
}

TEST(RemotePaths, DirectoryPieces) {
    using V = std::vector<std::string>;
    struct Case {
        const char* path;
        V pieces;
    };
    // A leading "/" is a piece of its own. "." is dropped inside a path but kept at its start, and
    // ".." stays unresolved.
    const Case cases[] = {
        {"/x//y/", {"/", "x", "y"}},
        {"/x/./y", {"/", "x", "y"}},
        {"\\x\\y", {"\\x\\y"}},
        {"./a", {".", "a"}},
        {"a/b", {"a", "b"}},
        {"/a/../b", {"/", "a", "..", "b"}},
        {"", {}},
        {"//", {"/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(directory_pieces(c.path), c.pieces) << c.path;
}

TEST(RemotePaths, ContainmentIsByWholeComponents) {
    struct Case {
        const char* inner;
        const char* outer;
        bool inside;
    };
    // "/ab" begins with the text "/a" but is a different component, so a bare prefix comparison
    // would fail here.
    const Case cases[] = {
        {"/a/b", "/a", true},  {"/a", "/a", true}, {"/ab", "/a", false},
        {"/a", "/a/b", false}, {"/x", "/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_same_or_inside(c.inner, c.outer), c.inside) << c.inner << " in " << c.outer;
    // "." and the trailing slashes go, and ".." cancels "b", which leaves "/a/c".
    EXPECT_EQ(lexically_normal("/a/./b/../c//"), "/a/c");
    // ".." at the root has nothing to cancel and stays at the root.
    EXPECT_EQ(lexically_normal("/.."), "/");
}

TEST(RemotePaths, WalksTakeOnlyPlainNames) {
    for (const char* bad : {"", ".", "..", "a/b", "/"})
        EXPECT_FALSE(is_plain_child_name(bad)) << bad;
    // Three dots are a plain name; just "." and ".." are special.
    for (const char* good : {"a", "..\\..\\x", "...", ".hidden", "-rf"})
        EXPECT_TRUE(is_plain_child_name(good)) << good;
}

}  // namespace
}  // namespace vorla::sftp
