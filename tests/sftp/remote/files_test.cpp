/*
 * Sends sftp_* commands through the fixture's call and error_of to a running SSH server, then
 * compares the JSON reply or error text with what the test sees directly on disk. A typical test
 * lays out files with write or fs calls, issues commands by their at() path and inspects the
 * outcome through path() and read(). Failures are checked by exact text where it is fixed and by
 * prefix where the rest may vary. Several tests also check what a refused command left untouched,
 * so the order of setup, command and disk check matters.
 */
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "remote_test_base.hpp"
#include "sftp/shared/frame.hpp"

namespace vorla::sftp {
namespace {

class SftpFiles : public SftpRemote {};

// Keeps the order of the entries array, because the caller compares the server-side ordering and
// not just the set of names.
std::vector<std::string> names_of(const json::Out& listing) {
    std::vector<std::string> names;
    for (const auto& e : listing["entries"]) names.push_back(e["name"]);
    return names;
}

// Covers sort order, path trimming and the fields of a folder, a package folder and a link in one
// listing.
TEST_F(SftpFiles, ListingOrderRecordsAndPackages) {
    for (const char* d : {"list/Zeta", "list/Tool.app"}) fs::create_directories(path(d));
    for (const char* f :
         {"alpha.txt", "a", "a.txt", "a_b", "B", "file10", "file9", "README", "readme", "zeta.txt"})
        test::write_bytes(path(std::string("list/") + f), "x");
    // The link leads to a folder, which shows that an entry is described by what it is itself and
    // not by its target.
    fs::create_symlink("Zeta", path("list/lnk"));
    ws_.give_to_user(ws_.work());

    // The blanks around the path must be dropped: currentPath below is expected without them.
    auto r = call("sftp_list_directory", {{"path", "  " + at("list") + " "}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["currentPath"], at("list"));
    EXPECT_EQ((*r)["homePath"], peer_->sshd().user().home.string());
    auto names = names_of(*r);
    // Two folders, ten files and one link make 13. This has to be an ASSERT, since the fixed
    // positions 9 and 10 are read next.
    ASSERT_EQ(names.size(), 13u);
    // README and readme compare equal and keep the server's order.
    std::vector<std::string> readmes{names[9], names[10]};
    // Sorting the pair makes the check independent of which of the two the server sent first.
    std::sort(readmes.begin(), readmes.end());
    EXPECT_EQ(readmes, (std::vector<std::string>{"README", "readme"}));
    // The end of the range is exclusive, so this drops positions 9 and 10 and leaves eleven names
    // whose order is fixed.
    names.erase(names.begin() + 9, names.begin() + 11);
    // Plain folders come first, hence Zeta, while the package Tool.app and the link sort among the
    // files. Names compare without regard to case, character by character: file10 precedes file9
    // because '1' is below '9'. Folding is to lower case, as a_b before alpha.txt shows: '_' is
    // below 'l' but above 'L'.
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "a", "a.txt", "a_b", "alpha.txt", "B",
                                               "file10", "file9", "lnk", "Tool.app", "zeta.txt"}));

    for (const auto& e : (*r)["entries"]) {
        std::string name = e["name"];
        EXPECT_EQ(e["path"], at("list") + "/" + name);
        // The high four bits of a POSIX mode hold the file type: 0xA000 is a symbolic link and
        // 0x4000 a directory.
        std::uint32_t type = e["permissions"].get<std::uint32_t>() & 0xF000;
        if (name == "lnk") {
            EXPECT_FALSE(e["isDirectory"]);
            EXPECT_EQ(type, 0xA000u);
        }
        if (name == "Tool.app") {
            EXPECT_TRUE(e["isDirectory"]);
            EXPECT_TRUE(e["isPackage"]);
        }
        if (name == "Zeta") {
            EXPECT_EQ(type, 0x4000u);
            EXPECT_FALSE(e["isPackage"]);
            // Compares raw text to pin the order of the keys as well. It stops before the size
            // value, which for a folder depends on the file system.
            EXPECT_TRUE(
                json::compact(e).starts_with(R"({"name":"Zeta","path":")" + at("list/Zeta") +
                                             R"(","isDirectory":true,"isPackage":false,"size":)"));
        }
    }
}

// After three failed listings the same session must still list the home folder, so a bad path does
// not cost the user the connection.
TEST_F(SftpFiles, ListingFailuresAndTheSessionStillAnswers) {
    EXPECT_EQ(error_of("sftp_list_directory", {{"path", at("missing")}}), "[SFTP(2)] no such file");
    // The zero byte is built with std::string(1, '\0') because appending a "\0" literal would add
    // nothing. The error carries a Session code, not an SFTP status.
    EXPECT_EQ(error_of("sftp_list_directory", {{"path", at("a") + std::string(1, '\0') + "b"}}),
              "[Session(-34)] path provided contains a 0 byte");
    write("plain", "x");
    EXPECT_TRUE(error_of("sftp_list_directory", {{"path", at("plain")}}).starts_with("[SFTP("));
    // A null path stands for the user's home folder.
    auto home = call("sftp_list_directory", {{"path", nullptr}});
    ASSERT_TRUE(home.has_value()) << home.error();
    EXPECT_EQ((*home)["currentPath"], peer_->sshd().user().home.string());
    // The argument has the wrong type, a number. The text after the colon is left open.
    EXPECT_TRUE(error_of("sftp_list_directory", {{"sessionId", 7}})
                    .starts_with("invalid args `sessionId` for command `sftp_list_directory`: "));
}

// The server side of every connection ends (a restart, a killed session): each call says the
// connection was lost instead of a library code, so the page knows to connect again.
TEST_F(SftpFiles, CallsOnAConnectionTheServerEndedSaySo) {
    write("here.txt", "x");
    ASSERT_TRUE(call("sftp_list_directory", {{"path", at("")}}));
    // pkill -P signals the children of the sshd process and not that process itself. It returns 0
    // only if something matched, so the listing above must have opened a connection first.
    ASSERT_EQ(vorla::test::run_program({"pkill", "-P", std::to_string(peer_->sshd().pid())}), 0);
    // The close reaches this side on its own time.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         error_of("sftp_list_directory", {{"path", at("")}}) != kConnectionLost;) {
        // Polls every 50 ms and gives up after 60 seconds; until then, a different outcome is
        // tolerated because the close may not have arrived.
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the lost connection is never named";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // here.txt exists, so a rename or write that fails here cannot be blamed on a missing file.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"sftp_create_file", {{"path", at("new.txt")}}},
        {"sftp_create_directory", {{"path", at("made")}}},
        {"sftp_rename_entry", {{"fromPath", at("here.txt")}, {"toPath", at("there.txt")}}},
        {"sftp_write_text_file", {{"path", at("here.txt")}, {"content", "y"}}},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(error_of(name, args), kConnectionLost) << name;
}

TEST_F(SftpFiles, CreateDirectoryMakesEveryMissingPiece) {
    write("file", "keep");
    struct Case {
        std::string path;
        std::string error;  // prefix; empty for success
    };
    // An empty error means success. Doubled slashes and "." are harmless, and "/" and "" succeed
    // with nothing to make. The last case fails because a regular file stands where a parent
    // folder is needed.
    const std::vector<Case> cases = {
        {at("new/deep/er"), ""},
        {at("new/deep"), ""},  // exists already
        {at("file"), ""},      // an existing file passes the stat
        {at("x//y/./z/"), ""},
        {at("q/../r"), ""},
        {"/", ""},
        {"", ""},
        {at("file/b"), "failed to create remote directory " + at("file/b") + ": [SFTP("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = call("sftp_create_directory", {{"path", c.path}});
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << r.error();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        }
    }
    EXPECT_TRUE(fs::is_directory(path("new/deep/er")));
    EXPECT_TRUE(fs::is_directory(path("x/y/z")));
    // The path "q/../r" is made piece by piece, so q is created on the way although the result is
    // just r.
    EXPECT_TRUE(fs::is_directory(path("q")));
    EXPECT_TRUE(fs::is_directory(path("r")));
    EXPECT_EQ(read("file"), "keep");
}

TEST_F(SftpFiles, CreateFileAndRename) {
    // A name in use keeps what it holds, and a link is not followed to empty its target.
    write("full", "content");
    fs::create_symlink(path("full"), path("link"));
    for (const char* taken : {"full", "link"})
        EXPECT_EQ(error_of("sftp_create_file", {{"path", at(taken)}}),
                  "'" + at(taken) + "' already exists");
    EXPECT_EQ(read("full"), "content");
    ASSERT_TRUE(call("sftp_create_file", {{"path", at("new")}}).has_value());
    EXPECT_EQ(fs::file_size(path("new")), 0u);
    // Unlike sftp_create_directory, creating a file does not make missing parent folders, and the
    // failed call leaves none behind.
    EXPECT_TRUE(error_of("sftp_create_file", {{"path", at("none/f")}}).starts_with("[SFTP("));
    EXPECT_FALSE(fs::exists(path("none")));

    write("one", "1");
    write("two", "2");
    // A rename never replaces an existing target: the server refuses with status 4, and both files
    // keep their content.
    EXPECT_EQ(error_of("sftp_rename_entry", {{"fromPath", at("one")}, {"toPath", at("two")}}),
              "[SFTP(4)] failure");
    EXPECT_EQ(read("one"), "1");
    EXPECT_EQ(read("two"), "2");
    ASSERT_TRUE(call("sftp_rename_entry", {{"fromPath", at("one")}, {"toPath", at("three")}}));
    EXPECT_EQ(read("three"), "1");
    EXPECT_FALSE(fs::exists(path("one")));
}

// Two traps sit inside the removed tree, an odd file name and a link, and each would lead to files
// outside it if handled carelessly.
TEST_F(SftpFiles, RecursiveRemoveStaysInsideItsFolder) {
    write("victim", "outside");
    write("keep/inside", "kept");
    // A backslash is an ordinary character in a Linux file name. Were it taken for a separator,
    // zone/t/../../victim would resolve to the victim file written above.
    write("zone/t/..\\..\\victim", "a file with an odd name");
    write("zone/t/sub/deeper/f", "x");
    fs::create_directories(path("zone/t/empty"));
    // Removal must delete this link itself; walking through it would destroy keep/inside.
    fs::create_symlink(path("keep"), path("zone/t/link-to-keep"));
    ws_.give_to_user(ws_.work());

    auto r = call("sftp_remove_entry", {{"path", at("zone/t")}, {"isDirectory", true}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(fs::exists(path("zone/t")));
    EXPECT_TRUE(fs::is_directory(path("zone")));
    EXPECT_EQ(read("victim"), "outside");
    EXPECT_EQ(read("keep/inside"), "kept");

    // Missing entries give the same error whether the caller says file or folder.
    EXPECT_EQ(error_of("sftp_remove_entry", {{"path", at("victim-not")}, {"isDirectory", false}}),
              "[SFTP(2)] no such file");
    EXPECT_EQ(error_of("sftp_remove_entry", {{"path", at("gone")}, {"isDirectory", true}}),
              "[SFTP(2)] no such file");
    // The string "true" is not accepted as a boolean, so a mistyped flag is refused instead of
    // being interpreted.
    EXPECT_TRUE(error_of("sftp_remove_entry", {{"path", at("keep")}, {"isDirectory", "true"}})
                    .starts_with("invalid args `isDirectory` for command `sftp_remove_entry`: "));
}

TEST_F(SftpFiles, CopiesATreeAndRefusesToCopyOntoItself) {
    write("src/a.txt", "alpha");
    write("src/sub/b.bin", std::string(20000, '\x7f'));
    write("src/sub/deeper/c", "");
    fs::create_directories(path("src/empty"));
    fs::create_symlink("a.txt", path("src/link"));
    ws_.give_to_user(ws_.work());

    // Neither copy nor copy/of exists beforehand, so the command has to make the parents of the
    // destination too.
    auto r = call("sftp_copy_entry",
                  {{"fromPath", at("src")}, {"toPath", at("copy/of/src")}, {"isDirectory", true}});
    ASSERT_TRUE(r.has_value()) << r.error();
    // diff -r follows links and would accept a plain copy of a.txt in place of the link, which is
    // why the link is checked separately below.
    EXPECT_EQ(vorla::test::run_program({"diff", "-r", at("src"), at("copy/of/src")}), 0);
    EXPECT_TRUE(fs::is_directory(path("copy/of/src/empty")));
    ASSERT_TRUE(fs::is_symlink(path("copy/of/src/link"))) << "a link is copied as a link";
    EXPECT_EQ(fs::read_symlink(path("copy/of/src/link")), "a.txt");

    struct Case {
        std::string from, to;
        bool folder;
        std::string_view error;
    };
    // Comparing the strings is not enough: src/./sub/../a.txt reduces to src/a.txt, and src/link
    // leads to it. The inner and deeper targets do not exist yet, so the refusal has to work for
    // paths that are still to be made.
    const std::vector<Case> refused = {
        {at("src/a.txt"), at("src/a.txt"), false, kCopyFileOntoItself},
        {at("src/a.txt"), at("src/./sub/../a.txt"), false, kCopyFileOntoItself},
        {at("src/link"), at("src/a.txt"), false, kCopyFileOntoItself},
        {at("src"), at("src"), true, kCopyFolderIntoItself},
        {at("src"), at("src/sub/inner"), true, kCopyFolderIntoItself},
        {at("src"), at("src/new/deeper"), true, kCopyFolderIntoItself},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        EXPECT_EQ(error_of("sftp_copy_entry",
                           {{"fromPath", c.from}, {"toPath", c.to}, {"isDirectory", c.folder}}),
                  c.error);
    }
    EXPECT_EQ(read("src/a.txt"), "alpha");
    // The refusal comes before anything is created, so no half-made destination folders remain.
    EXPECT_FALSE(fs::exists(path("src/sub/inner")));
    EXPECT_FALSE(fs::exists(path("src/new")));

    // A sibling whose name starts with the source's is not inside it.
    ASSERT_TRUE(call("sftp_copy_entry",
                     {{"fromPath", at("src")}, {"toPath", at("src2")}, {"isDirectory", true}}));
    write("other", "over");
    ASSERT_TRUE(
        call("sftp_copy_entry",
             {{"fromPath", at("other")}, {"toPath", at("src2/a.txt")}, {"isDirectory", false}}));
    // The tree copy had put "alpha" here; a file copy replaces an existing target.
    EXPECT_EQ(read("src2/a.txt"), "over");
}

// The order of calls matters, because the idle counts depend on which read came before.
TEST_F(SftpFiles, TextFilesAndWhatAFailedReadCostsThePool) {
    // A lone 0xE9 byte is "é" in Latin-1 but an incomplete sequence in UTF-8.
    write("latin1.txt", "caf\xe9");
    write("bom.txt", "\xEF\xBB\xBFhi\r\n");
    write("a\\b.txt", "backslash");

    auto ok = call("sftp_read_text_file", {{"path", at("bom.txt")}});
    ASSERT_TRUE(ok.has_value()) << ok.error();
    // The byte order mark and the CRLF come back unchanged, so saving the text again does not
    // alter the file's format.
    EXPECT_EQ(json::compact(*ok),
              R"({"path":")" + at("bom.txt") + "\",\"content\":\"\xEF\xBB\xBFhi\\r\\n\"}");
    EXPECT_EQ(idle_count(), 1u) << "a successful read gives its connection back";

    EXPECT_EQ(error_of("sftp_read_text_file", {{"path", at("latin1.txt")}}),
              "This file is not valid UTF-8 text and cannot be edited online.");
    // The count falls from 1 to 0: the failed read took the idle connection and did not return it.
    // One established connection remains.
    EXPECT_EQ(idle_count(), 0u) << "the connection of a failed read is closed";
    EXPECT_EQ(ws_.established_connections(), 1u);

    auto odd = call("sftp_read_text_file", {{"path", at("a\\b.txt")}});
    ASSERT_TRUE(odd.has_value()) << odd.error();
    EXPECT_EQ((*odd)["content"], "backslash");

    ASSERT_TRUE(
        call("sftp_write_text_file", {{"path", at("bom.txt")}, {"content", "\xEF\xBB\xBFnew"}}));
    EXPECT_EQ(read("bom.txt"), "\xEF\xBB\xBFnew");
    // Empty content is a valid save and truncates the file to zero bytes.
    ASSERT_TRUE(call("sftp_write_text_file", {{"path", at("bom.txt")}, {"content", ""}}));
    EXPECT_EQ(fs::file_size(path("bom.txt")), 0u);
    EXPECT_TRUE(error_of("sftp_write_text_file", {{"path", at("no/such.txt")}, {"content", "x"}})
                    .starts_with("[SFTP("));
}

TEST_F(SftpFiles, UploadDownloadAndSizes) {
    Json bytes = Json::array();
    std::string expected;
    // Covers each byte value from 0 to 255, so a zero byte or one above 127 that is altered on the
    // way shows up.
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(i);
        expected += static_cast<char>(i);
    }
    // The fileName may hold a folder of its own; it and the missing parts of directoryPath are
    // created.
    auto up =
        call("sftp_upload_file",
             {{"directoryPath", at("t/new/deep")}, {"fileName", "sub/f.bin"}, {"data", bytes}});
    ASSERT_TRUE(up.has_value()) << up.error();
    EXPECT_EQ(read("t/new/deep/sub/f.bin"), expected);

    auto down = call("sftp_download_file", {{"path", at("t/new/deep/sub/f.bin")}});
    ASSERT_TRUE(down.has_value()) << down.error();
    // The reply names just the last part of the path, without "sub/".
    EXPECT_EQ((*down)["fileName"], "f.bin");
    EXPECT_EQ(json::compact((*down)["data"]), bytes.dump());

    ASSERT_TRUE(call("sftp_upload_file",
                     {{"directoryPath", at("t")}, {"fileName", "empty"}, {"data", Json::array()}}));
    auto empty = call("sftp_download_file", {{"path", at("t/empty")}});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(json::compact(*empty), R"({"fileName":"empty","data":[]})");

    // Lies outside t and is reached only through a link, so its 100000 bytes would show in the
    // total if links were followed.
    write("big-elsewhere", std::string(100000, 'b'));
    fs::create_symlink(path("big-elsewhere"), path("t/link"));
    write("t/more/x", std::string(1000, 'x'));
    ws_.give_to_user(ws_.work());
    auto sizes = call("sftp_resolve_entry_sizes", {{"paths", {at("t"), at("t")}}});
    ASSERT_TRUE(sizes.has_value()) << sizes.error();
    // 256 bytes of f.bin, 0 of empty and 1000 of x make 1256, with nothing added for the link. A
    // path given twice is answered twice, in place.
    EXPECT_EQ(json::compact(*sizes), R"([{"path":")" + at("t") + R"(","size":1256},{"path":")" +
                                         at("t") + R"(","size":1256}])");
    // Sizes are resolved for folders; the path of a regular file is an error.
    EXPECT_TRUE(
        error_of("sftp_resolve_entry_sizes", {{"paths", {at("t/more/x")}}}).starts_with("[SFTP("));
    EXPECT_EQ(error_of("sftp_download_file", {{"path", at("t/none")}}), "[SFTP(2)] no such file");
}

TEST_F(SftpFiles, PermissionsAndNamesThatAreNotText) {
    // Root's folders, out of the test user's reach.
    fs::create_directories(path("closed"));
    ::chmod(path("closed").c_str(), 0700);
    EXPECT_EQ(error_of("sftp_list_directory", {{"path", at("closed")}}),
              "[SFTP(3)] permission denied");

    write("tree/a-first", "1");
    write("tree/b-locked/inner", "2");
    write("tree/c-last", "3");
    // Deleting a file needs write access to its folder, so once root owns b-locked the test user
    // cannot remove inner.
    vorla::test::run_program({"chown", "-R", "root:", at("tree/b-locked")});
    // The failure in the middle of the tree must be reported and not skipped. Whether a-first and
    // c-last survive is left open here.
    auto removed = call("sftp_remove_entry", {{"path", at("tree")}, {"isDirectory", true}});
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), "[SFTP(3)] permission denied");
    EXPECT_TRUE(fs::exists(path("tree/b-locked/inner")));
    EXPECT_TRUE(fs::exists(path("tree")));

    write("odd/caf\xe9", "x");
    auto listing = call("sftp_list_directory", {{"path", at("odd")}});
    ASSERT_TRUE(listing.has_value()) << listing.error();
    // The byte that is not UTF-8 is shown as U+FFFD, since JSON text cannot carry it raw. The path
    // in the reply therefore no longer spells the real name.
    EXPECT_EQ((*listing)["entries"][0]["name"], "caf\uFFFD");
    EXPECT_EQ((*listing)["entries"][0]["path"], at("odd") + "/caf\uFFFD");
    // Removing the folder is refused as a whole because of the name inside it, and the file is
    // still there afterwards.
    EXPECT_EQ(error_of("sftp_remove_entry", {{"path", at("odd")}, {"isDirectory", true}}),
              "a name in " + at("odd") + " is not valid UTF-8 text");
    EXPECT_TRUE(fs::exists(path("odd/caf\xe9")));
}

}  // namespace
}  // namespace vorla::sftp
