/*
 * Table tests for the local file manager's path and archive helpers. They check how a path is cut
 * into parent and name, how argument vectors for tar and unzip are built from awkward names, and
 * how tar's escaped listing becomes names again. Each loop prints its input on failure, which
 * identifies the row.
 */
#include <gtest/gtest.h>

#include "sftp/local/local.hpp"

namespace vorla::sftp::local {
namespace {

TEST(LocalPaths, ParentDirectory) {
    struct Case {
        const char* path;
        std::optional<std::string> parent;
    };
    // No value means there is nothing above ("/" and ""), while an empty string is the parent of a
    // bare relative name. ".." is not resolved: "a/.." just loses its last part.
    const Case cases[] = {
        {"/a/b", "/a"}, {"/a/b/", "/a"},     {"/a//b", "/a"},    {"/a/./b/.", "/a"},
        {"/a", "/"},    {"/", std::nullopt}, {"", std::nullopt}, {"a", ""},
        {"./a", "."},   {"a/b", "a"},        {"a/..", "a"},      {"a\\b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parent_directory(c.path), c.parent) << c.path;
}

TEST(LocalArchives, SplitAndArgumentVectors) {
    struct Split {
        const char* path;
        const char* parent;
        const char* name;
    };
    const Split splits[] = {{"/a/b", "/a", "b"}, {"/a/b/", "/a", "b"},
                            {"/a", "/", "a"},    {"/", "/", ""},
                            {"b", ".", "b"},     {"/x/it's a", "/x", "it's a"}};
    for (const auto& s : splits) {
        auto p = split_entry_path(s.path);
        EXPECT_EQ(p.parent, s.parent) << s.path;
        EXPECT_EQ(p.name, s.name) << s.path;
    }
    using V = std::vector<std::string>;
    // "./" and "--" keep tar from reading "-rf x" as options.
    EXPECT_EQ(compress_command("-rf x", "-rf x.tar.gz"),
              (V{"tar", "-czf", "./-rf x.tar.gz", "--", "-rf x"}));
    EXPECT_EQ(compress_command("", ".tar.gz"), (V{"tar", "-czf", "./.tar.gz", "--", ""}));
    struct Extract {
        const char* name;
        V argv;
    };
    // unzip reads the archive name as a pattern, so [, * and ? each get brackets of their own. The
    // .zip match is case-sensitive, and "./" also stops tar taking "h:x.tar.gz" for a file on host
    // h.
    const Extract extracts[] = {
        {"a.zip", {"unzip", "./a.zip"}},
        {"-o.zip", {"unzip", "./-o.zip"}},
        {"a[1]*?.zip", {"unzip", "./a[[]1][*][?].zip"}},
        {"A.ZIP", {"tar", "--keep-old-files", "-xzf", "./A.ZIP"}},
        {".zip", {"unzip", "./.zip"}},
        {"zip", {"tar", "--keep-old-files", "-xzf", "./zip"}},
        {"a.tgz", {"tar", "--keep-old-files", "-xzf", "./a.tgz"}},
        {"h:x.tar.gz", {"tar", "--keep-old-files", "-xzf", "./h:x.tar.gz"}},
    };
    for (const auto& e : extracts) EXPECT_EQ(extract_command(e.name), e.argv) << e.name;
    EXPECT_EQ(tar_list_command("-x.tgz"), (V{"tar", "--quoting-style=escape", "-tzf", "./-x.tgz"}));
}

// tar's escaped listing (what it prints in any locale) back to the names' bytes.
TEST(LocalArchives, MemberNamesFromTheEscapedListing) {
    // Each octal escape is one byte, an unknown escape such as \q loses only its backslash, and a
    // last line without a newline still counts.
    struct Case {
        std::string listing;
        std::vector<std::string> names;
    } cases[] = {
        {"./\n./a b/\n", {"./", "./a b/"}},
        {R"(n\nl\ttab)"
         "\n",
         {"n\nl\ttab"}},
        {R"(back\\slash)"
         "\n",
         {R"(back\slash)"}},
        {R"(caf\303\251 \377)"
         "\nlast",
         {"caf\xC3\xA9 \xFF", "last"}},
        {R"(\a\b\f\v\r\q)"
         "\n",
         {"\a\b\f\v\rq"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tar_member_names(c.listing), c.names) << c.listing;
}

}  // namespace
}  // namespace vorla::sftp::local
