/*
 * Pins down the order in which directory entries are listed and how names are taken from, or
 * joined into, paths. The sorting tests build FileEntry records with file() and dir(), sort them
 * and compare the names that come out. dir() gets its package flag from is_package_extension, so
 * the table for that function also backs the expected sort orders. Names compare by the bytes of
 * their lower-cased UTF-8 form, without locale rules or numeric ordering. The path tests work on
 * literal strings and share no state with the sorting ones.
 */
#include "sftp/shared/listing_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sftp/shared/paths.hpp"

namespace vorla::sftp {
namespace {

FileEntry file(std::string name) { return FileEntry{name, "/d/" + name, false, false, 0, {}, {}}; }
// The package flag follows from the name, so dir("Tool.app") is a directory and a package at once
// and sorts among the files.
FileEntry dir(std::string name) {
    return FileEntry{name, "/d/" + name, true, is_package_extension(name), 0, {}, {}};
}

std::vector<std::string> names(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(ListingOrder, DirectoriesFirstThenFilesAndPackagesByLowerCasedBytes) {
    // Shuffled input, one fixed order out (README/readme keep their relative input order).
    std::vector<FileEntry> entries = {
        file("zeta.txt"), file("file9"),  dir("Tool.app"), file("a_b"),
        file("README"),   file("B"),      file("a"),       file("alpha.txt"),
        dir("Zeta"),      file("readme"), file("a.txt"),   file("file10"),
        file("lnk"),      file("Éclair"), dir("Alpha"),    file("9lives"),
    };
    // Bytes decide within a group: file10 precedes file9 because '1' is below '9', and a.txt, a_b,
    // alpha.txt follow from 0x2E, 0x5F and 0x6C. Éclair comes last because its lead byte 0xC3 is
    // above ASCII.
    sort_directory_entries(entries);
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"Alpha", "Zeta", "9lives", "a", "a.txt", "a_b", "alpha.txt",
                                        "B", "file10", "file9", "lnk", "README", "readme",
                                        "Tool.app", "zeta.txt", "Éclair"}));
}

TEST(ListingOrder, EqualNamesKeepEnumerationOrder) {
    for (auto order : {std::vector<std::string>{"README", "readme", "ReadMe"},
                       std::vector<std::string>{"readme", "ReadMe", "README"}}) {
        std::vector<FileEntry> entries;
        for (const auto& n : order) entries.push_back(file(n));
        sort_directory_entries(entries);
        EXPECT_EQ(names(entries), order);
        // False in both directions makes the two names equivalent, so only a stable sort can keep
        // the input order checked above.
        EXPECT_FALSE(compare_directory_entries(entries[0], entries[1]));
        EXPECT_FALSE(compare_directory_entries(entries[1], entries[0]));
    }
}

TEST(ListingOrder, FullUnicodeLowerCasingNotAsciiOnly) {
    struct Case {
        std::string a, b;
        bool a_first;
    };
    // Ä lower-cases to ä (0xC3 0xA4), which sorts after every ASCII letter; with ASCII-only
    // folding "Äb" would keep 0xC3 0x84 and still sort after, so the Greek and the dotted I
    // cases carry the difference: Σ → σ (CF 83) vs ω (CF 89); İ → i̇ (69 CC 87) vs "j".
    const Case cases[] = {
        {"ΣA", "ωa", true},   {"ωa", "ΣA", false},    {"İx", "j", true},  {"j", "İx", false},
        {"a", "a.txt", true}, {"a.txt", "a_b", true}, {"a_b", "B", true}, {"file10", "file9", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_directory_entries(file(c.a), file(c.b)), c.a_first) << c.a << " " << c.b;
    EXPECT_EQ(lower_case_full("ὈΔΥΣΣΕΎΣ"), "ὀδυσσεύς");  // final sigma by context
    // One code point becomes two and two bytes become three, so a lower-cased name can be longer
    // than its source.
    EXPECT_EQ(lower_case_full("İ"), "i\xCC\x87");
}

TEST(ListingOrder, IsAStrictWeakOrderOverRandomInput) {
    std::vector<FileEntry> pool = {file("a"), file("A"), dir("b"),  dir("B.app"),      file("c"),
                                   dir("C"),  file("É"), file("é"), dir("x.framework")};
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        auto v = pool;
        std::shuffle(v.begin(), v.end(), rng);
        sort_directory_entries(v);
        // Writing i + 1 < size() avoids subtracting from an unsigned size. Only the reversed pair
        // is tested, so equivalent neighbours such as "a" and "A" pass in either order.
        for (std::size_t i = 0; i + 1 < v.size(); ++i)
            EXPECT_FALSE(compare_directory_entries(v[i + 1], v[i])) << v[i].name;
    }
}

TEST(PackageExtension, Table) {
    struct Case {
        const char* path;
        bool package;
    };
    // The extension is what follows the last dot of the last component, compared without regard to
    // ASCII case and after dropping a trailing slash. A leading dot starts a name, not an
    // extension, so ".app" is no package; "Foo.app." has an empty extension, and "Foo.app/x" is
    // judged by "x".
    const Case cases[] = {
        {"Foo.app", true},
        {"Foo.APP", true},
        {"Foo.App", true},
        {"x.y.framework", true},
        {"/a/b/Tool.app", true},
        {"/a/Tool.app/", true},
        {"K.kext", true},
        {"R.rtfd", true},
        {"B.bundle", true},
        {"P.plugin", true},
        {"P.pkg", true},
        {"W.xcworkspace", true},
        {"X.xcodeproj", true},
        {".app", false},
        {"Foo.app.", false},
        {"Foo.application", false},
        {"app", false},
        {"", false},
        {"/", false},
        {"/a/..", false},
        {"Foo.\xC3\xA1pp", false},
        {"Foo.\xFF", false},
        {"Foo.app/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_package_extension(c.path), c.package) << c.path;
}

TEST(PathNames, LastComponentDownloadAndUploadNames) {
    struct Case {
        const char* path;
        const char* download;
    };
    // Trailing slashes and "." components are skipped, while a path that is empty, is the root or
    // ends in ".." has no usable name and yields "download". A backslash is an ordinary character,
    // so the last path comes back whole.
    const Case cases[] = {
        {"/home/user/a.txt", "a.txt"},
        {"/home/user/", "user"},
        {"/", "download"},
        {"/home/user/..", "download"},
        {"", "download"},
        {"dir/./f.txt", "f.txt"},
        {"a//b///", "b"},
        {"x/.", "x"},
        {"C:\\data\\r.txt", "C:\\data\\r.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_name(c.path), c.download) << c.path;

    EXPECT_EQ(upload_progress_label({}), "upload");
    EXPECT_EQ(upload_progress_label({"/data/report.txt"}), "report.txt");
    EXPECT_EQ(upload_progress_label({"/"}), "upload");
    EXPECT_EQ(upload_progress_label({"/a", "/b", "/c"}), "3 items");
}

TEST(PathNames, JoinNeverRewritesBackslashes) {
    EXPECT_EQ(join_path("/d", "x"), "/d/x");
    EXPECT_EQ(join_path("/d/", "x"), "/d/x");
    EXPECT_EQ(join_path("", "x"), "x");
    // An absolute second part replaces the base, so the result need not lie under it.
    EXPECT_EQ(join_path("/d", "/abs"), "/abs");
    EXPECT_EQ(join_path("/d", "..\\..\\.ssh\\authorized_keys"), "/d/..\\..\\.ssh\\authorized_keys");
}

TEST(PathNames, LossyUtf8AndNulChecks) {
    EXPECT_EQ(lossy_utf8("ok é"), "ok é");
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(lossy_utf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // These three bytes encode a surrogate, which UTF-8 forbids; each byte gets its own
    // replacement character.
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), std::string("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
    // The explicit length keeps the zero byte; without it the string would end after "a".
    std::string nul("a\0b", 3);
    EXPECT_EQ(check_remote_path(nul).error(), "[Session(-34)] path provided contains a 0 byte");
    EXPECT_EQ(check_local_path(nul).error(), "file name contained an unexpected NUL byte");
    EXPECT_TRUE(check_local_path("/ok").has_value());
}

}  // namespace
}  // namespace vorla::sftp
