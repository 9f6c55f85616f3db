// The local file commands as the front end drives them: through vorla-ipc, HOME in a private
// folder, real tar and unzip.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <functional>
#include <set>

#include "support.hpp"

namespace vorla::sftp::local {
namespace {

using testing::Ipc;
using testing::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Gives each test its own folder tree and its own Ipc whose HOME and XDG folders lie inside that
// tree. tmp is declared before ipc because the constructor builds the environment from tmp's
// paths; it is also destroyed after ipc for the same reason. The home folder itself is made in the
// constructor body, while data and cache are left for whoever needs them.
class LocalIpc : public ::testing::Test {
  protected:
    LocalIpc()
        : ipc({{"HOME", tmp / "home"},
               {"XDG_DATA_HOME", tmp / "data"},
               {"XDG_CACHE_HOME", tmp / "cache"}}) {
        fs::create_directories(tmp.path() / "home");
    }
    // Sends one command and returns the value of a successful reply. EXPECT_TRUE records a failure
    // but does not stop the test, so a failed call hands back a null json. Commands without a
    // result also reply null; the check in here is what tells the two apart when a caller tests
    // is_null().
    json ok(const std::string& cmd, const json& args) {
        auto r = ipc.call(cmd, args);
        EXPECT_TRUE(r.contains("ok")) << cmd << " " << args.dump() << " → " << r.dump();
        return r.contains("ok") ? r["ok"] : json();
    }
    // The mirror of ok(): the command has to fail, and its error text is returned for comparison.
    // If it succeeds, the empty string returned makes a caller's comparison with the expected text
    // fail as well.
    std::string error(const std::string& cmd, const json& args) {
        auto r = ipc.call(cmd, args);
        EXPECT_TRUE(r.contains("error")) << cmd << " → " << r.dump();
        return r.contains("error") ? r["error"].get<std::string>() : "";
    }
    // Picks the payloads of one transfer out of the events collected in ipc, in the order they
    // arrived. The filter goes by transferId alone, so a test that looks at events has to give
    // each transfer an id of its own.
    std::vector<json> events_of(const std::string& transfer) {
        std::vector<json> out;
        for (const auto& e : ipc.events)
            if (e["payload"]["transferId"] == transfer) out.push_back(e["payload"]);
        return out;
    }

    TempDir tmp;
    Ipc ipc;
};

// Covers the order of a listing, the flags of each entry, the exact text of the reply and the
// error texts. The tree has ten files, two folders and one link, which makes the 13 entries
// expected below.
TEST_F(LocalIpc, ListingOrderLinksPackagesAndErrors) {
    auto d = tmp.path() / "tree";
    fs::create_directories(d / "Zeta");
    fs::create_directories(d / "Tool.app");
    for (auto n :
         {"alpha.txt", "a", "a.txt", "a_b", "B", "file10", "file9", "README", "readme", "zeta.txt"})
        write_file(d / n, "x");
    fs::create_directory_symlink("Zeta", d / "lnk");

    // The blanks around the path and the slash at its end have to be dropped: currentPath further
    // down is compared with the plain canonical folder.
    auto listing = ok("local_list_directory", {{"path", "  " + d.string() + "/  "}});
    std::vector<std::string> names;
    for (const auto& e : listing["entries"]) names.push_back(e["name"]);
    // README/readme keep the enumeration order, so compare them as a pair.
    ASSERT_EQ(names.size(), 13u);
    // Real folders come first, so Zeta leads. The rest sorts without regard to case and by
    // character, not by number: '.' < '_' < 'l' puts a.txt, a_b, alpha.txt in that order, B
    // follows the a names, and file10 precedes file9 because '1' < '9'. The link lnk points to a
    // folder but sorts among the files.
    std::vector<std::string> expected_head = {"Zeta", "a",      "a.txt", "a_b", "alpha.txt",
                                              "B",    "file10", "file9", "lnk"};
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 9), expected_head);
    EXPECT_EQ(std::set<std::string>({names[9], names[10]}),
              std::set<std::string>({"README", "readme"}));
    // Tool.app is a folder on disk, yet as a package it is sorted with the files, between readme
    // and zeta.txt.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 11, names.end()),
              (std::vector<std::string>{"Tool.app", "zeta.txt"}));
    // currentPath has links resolved, while homePath is given back as HOME was set. The two would
    // differ if the temporary folder were reached through a link.
    EXPECT_EQ(listing["currentPath"], fs::canonical(d).string());
    EXPECT_EQ(listing["homePath"], (tmp.path() / "home").string());
    for (const auto& e : listing["entries"]) {
        EXPECT_TRUE(e["permissions"].is_null());
        // A package still counts as a directory; a link to a folder does not, so lnk has to report
        // false here.
        EXPECT_EQ(e["isDirectory"], e["name"] == "Zeta" || e["name"] == "Tool.app") << e.dump();
        EXPECT_EQ(e["isPackage"], e["name"] == "Tool.app");
        EXPECT_EQ(e["path"], fs::canonical(d).string() + "/" + e["name"].get<std::string>());
    }
    // Compact, keys in record order.
    EXPECT_EQ(ipc.last_raw.find(R"({"id":)"), 0u);
    // A parsed json object does not show the order of keys or the spacing, so these checks search
    // the raw reply. last_raw belongs to the latest call, which is why it is copied before the
    // next one. The searches start at the Zeta row, so its fields are matched from there on; the
    // names made above hold no blanks, so a blank after "entries" would be formatting.
    auto raw = ipc.last_raw;
    auto first = raw.find(R"({"name":"Zeta","path":")");
    ASSERT_NE(first, std::string::npos) << raw;
    EXPECT_NE(raw.find(R"(","isDirectory":true,"isPackage":false,"size":0,"modified":)", first),
              std::string::npos);
    EXPECT_NE(raw.find(R"(,"permissions":null})", first), std::string::npos);
    EXPECT_EQ(raw.find(' ', raw.find("\"entries\"")), std::string::npos);

    // A null path means the home folder. In the next call, trimming blanks and slashes from " / "
    // must still leave the root and not an empty path.
    auto home = ok("local_list_directory", {{"path", nullptr}});
    EXPECT_EQ(home["currentPath"], fs::canonical(tmp.path() / "home").string());
    EXPECT_EQ(ok("local_list_directory", {{"path", " / "}})["currentPath"], "/");

    EXPECT_EQ(error("local_list_directory", {{"path", (d / "missing").string()}}),
              "No such file or directory (os error 2)");
    EXPECT_EQ(error("local_list_directory", {{"path", (d / "a").string()}}),
              "Not a directory (os error 20)");
    // A C call would stop reading at the NUL and see just the existing folder d, so without a
    // check this request would list d instead of failing.
    EXPECT_EQ(error("local_list_directory", {{"path", d.string() + std::string(1, '\0') + "x"}}),
              "file name contained an unexpected NUL byte");
    EXPECT_EQ(error("local_list_directory", {{"path", 5}}),
              "invalid args `path` for command `local_list_directory`: invalid type: integer "
              "`5`, expected a string");
    EXPECT_TRUE(ok("local_list_directory", {{"path", d.string()}}).is_object());  // still answers
}

TEST_F(LocalIpc, CreateAndRename) {
    // Neither new nor new/deeper exists yet, so creating the file has to make its parent folders
    // too.
    auto deep = tmp / "new/deeper/file.txt";
    EXPECT_TRUE(ok("local_create_file", {{"path", deep}}).is_null());
    EXPECT_TRUE(fs::is_regular_file(deep));
    EXPECT_EQ(fs::file_size(deep), 0u);
    // A name in use keeps what it holds, and a link is not followed to empty its target.
    write_file(tmp / "full.txt", "content");
    fs::create_symlink(tmp / "full.txt", tmp / "link.txt");
    for (const char* taken : {"full.txt", "link.txt"}) {
        EXPECT_EQ(error("local_create_file", {{"path", tmp / taken}}), "File exists (os error 17)")
            << taken;
    }
    EXPECT_EQ(read_file(tmp / "full.txt"), "content");

    // The same system call error text tells two cases apart: a file sitting at the wanted name
    // gives "File exists", and a file used as a parent folder gives "Not a directory". An existing
    // folder at the wanted name, tried further down, is a success.
    EXPECT_EQ(error("local_create_directory", {{"path", tmp / "full.txt"}}),
              "File exists (os error 17)");
    EXPECT_EQ(error("local_create_directory", {{"path", tmp / "full.txt/below"}}),
              "Not a directory (os error 20)");
    ok("local_create_directory", {{"path", tmp / "d1/d2/d3"}});
    EXPECT_TRUE(fs::is_directory(tmp / "d1/d2/d3"));
    ok("local_create_directory", {{"path", tmp / "d1/d2/d3"}});  // exists: fine

    write_file(tmp / "r/from.txt", "moved");
    write_file(tmp / "r/over.txt", "old");
    fs::create_directories(tmp / "r/empty");
    // A name in use is never taken over, be it a file or an empty folder.
    for (const char* taken : {"r/over.txt", "r/empty"}) {
        // Plain rename(2) would silently replace over.txt. The same answer for the file and for
        // the empty folder shows that a taken name is refused whatever kind of entry holds it.
        EXPECT_EQ(error("local_rename_entry",
                        {{"fromPath", tmp / "r/from.txt"}, {"toPath", tmp / taken}}),
                  "File exists (os error 17)")
            << taken;
    }
    EXPECT_EQ(read_file(tmp / "r/over.txt"), "old");
    EXPECT_EQ(read_file(tmp / "r/from.txt"), "moved");
    EXPECT_TRUE(fs::is_empty(tmp / "r/empty"));
    // The same source moves once the target name is free, so the refusals above came from the
    // target. The two fs calls after it put the file back under over.txt for the next step.
    ok("local_rename_entry", {{"fromPath", tmp / "r/from.txt"}, {"toPath", tmp / "r/over2.txt"}});
    fs::remove(tmp / "r/over.txt");
    fs::rename(tmp / "r/over2.txt", tmp / "r/over.txt");
    ok("local_rename_entry", {{"fromPath", tmp / "r/over.txt"}, {"toPath", tmp / "r/x/y/z.txt"}});
    EXPECT_EQ(read_file(tmp / "r/x/y/z.txt"), "moved");
    // The source is missing, but the parent folder of the target is made before the move is tried.
    // That is why r/made exists after the failure, as the check below expects.
    EXPECT_EQ(error("local_rename_entry",
                    {{"fromPath", tmp / "r/none"}, {"toPath", tmp / "r/made/none"}}),
              "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::is_directory(tmp / "r/made"));
    EXPECT_EQ(error("local_rename_entry", {{"fromPath", tmp / "r"}}),
              "invalid args `toPath` for command `local_rename_entry`: command "
              "local_rename_entry missing required key toPath");
}

// Removes a tree holding a read-only file, a link to a folder and a link to a file, then tries
// paths whose kind does not match isDirectory. The file in outside is the witness: whatever is
// removed through a link would take keep.txt with it.
TEST_F(LocalIpc, RemoveNeverFollowsLinks) {
    write_file(tmp / "outside/keep.txt", "keep");
    write_file(tmp / "victim/sub/f.txt", "x");
    write_file(tmp / "victim/ro.txt", "x");
    // Deleting a file needs write permission on its folder, not on the file, so mode 0400 must not
    // stop the removal.
    fs::permissions(tmp / "victim/ro.txt", fs::perms::owner_read);
    fs::create_directory_symlink(tmp / "outside", tmp / "victim/sub/link");
    fs::create_symlink(tmp / "outside/keep.txt", tmp / "victim/filelink");

    EXPECT_TRUE(
        ok("local_remove_entry", {{"path", tmp / "victim"}, {"isDirectory", true}}).is_null());
    EXPECT_FALSE(fs::exists(tmp / "victim"));
    EXPECT_EQ(read_file(tmp / "outside/keep.txt"), "keep");

    write_file(tmp / "plain.txt", "stays");
    // isDirectory is a claim that has to match what is on disk. A plain file passed as a folder is
    // refused and stays, instead of being deleted anyway.
    EXPECT_EQ(error("local_remove_entry", {{"path", tmp / "plain.txt"}, {"isDirectory", true}}),
              "Not a directory (os error 20)");
    EXPECT_EQ(read_file(tmp / "plain.txt"), "stays");
    // A link to a folder given as a folder is not a folder: nothing behind it goes.
    fs::create_directory_symlink(tmp / "outside", tmp / "dirlink");
    EXPECT_EQ(error("local_remove_entry", {{"path", tmp / "dirlink"}, {"isDirectory", true}}),
              "Not a directory (os error 20)");
    // Given as a non-folder, the link itself is unlinked. is_symlink in the next check looks at
    // the link and does not follow it, so it would notice one left behind.
    ok("local_remove_entry", {{"path", tmp / "dirlink"}, {"isDirectory", false}});
    EXPECT_FALSE(fs::is_symlink(tmp / "dirlink"));
    EXPECT_EQ(read_file(tmp / "outside/keep.txt"), "keep");

    EXPECT_EQ(error("local_remove_entry", {{"path", tmp / "outside"}, {"isDirectory", false}}),
              "Is a directory (os error 21)");
    EXPECT_EQ(error("local_remove_entry", {{"path", tmp / "gone"}, {"isDirectory", false}}),
              "No such file or directory (os error 2)");
    // The string "true" is not converted to a boolean. The arguments are rejected before the path
    // matters, which is why tmp/x need not exist.
    EXPECT_EQ(error("local_remove_entry", {{"path", tmp / "x"}, {"isDirectory", "true"}}),
              "invalid args `isDirectory` for command `local_remove_entry`: invalid type: string "
              "\"true\", expected a boolean");
}

TEST_F(LocalIpc, CopyMergesKeepsModeAndTimeRefusesSpecialFilesAndItself) {
    write_file(tmp / "src/a.txt", "new a");
    write_file(tmp / "src/sub/b.txt", "b");
    fs::create_directories(tmp / "src/empty");
    fs::create_symlink("a.txt", tmp / "src/link");
    ::chmod((tmp / "src/a.txt").c_str(), 0750);
    // A modification time in 2001 and the unusual mode 0750 cannot arise by chance on a freshly
    // written file, so finding both at the target means they were copied from the source.
    struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes((tmp / "src/a.txt").c_str(), tv);
    // The old content is longer than the new: 13 bytes against 5. If the copy wrote over it
    // without cutting the file, the tail of the old text would remain and the comparison would
    // fail. other.txt has no counterpart in src and must survive the merge.
    write_file(tmp / "dst/a.txt", "old a, longer");
    write_file(tmp / "dst/other.txt", "other");

    ok("local_copy_entry",
       {{"fromPath", tmp / "src"}, {"toPath", tmp / "dst"}, {"isDirectory", true}});
    EXPECT_EQ(read_file(tmp / "dst/a.txt"), "new a");
    EXPECT_EQ(read_file(tmp / "dst/other.txt"), "other");
    EXPECT_EQ(read_file(tmp / "dst/sub/b.txt"), "b");
    EXPECT_TRUE(fs::is_directory(tmp / "dst/empty"));
    EXPECT_TRUE(fs::is_symlink(tmp / "dst/link"));
    // The link is recreated with its relative text, so dst/link leads to dst/a.txt and not back
    // into src.
    EXPECT_EQ(fs::read_symlink(tmp / "dst/link"), "a.txt");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "dst/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_mtime, 1000000000);

    // A single file to a path in missing folders; a link as source gives a regular file.
    ok("local_copy_entry",
       {{"fromPath", tmp / "src/link"}, {"toPath", tmp / "one/two/c.txt"}, {"isDirectory", false}});
    EXPECT_FALSE(fs::is_symlink(tmp / "one/two/c.txt"));
    EXPECT_EQ(read_file(tmp / "one/two/c.txt"), "new a");

    EXPECT_EQ(error("local_copy_entry", {{"fromPath", tmp / "src"},
                                         {"toPath", tmp / "dst/other.txt"},
                                         {"isDirectory", true}}),
              "File exists (os error 17)");
    // Both paths name one file, but their text differs, so comparing strings would miss it.
    // Opening the target for writing would then empty the source before it was read; the check
    // after this call makes sure the content is still there.
    EXPECT_EQ(error("local_copy_entry", {{"fromPath", tmp / "src/a.txt"},
                                         {"toPath", tmp / "src/../src/a.txt"},
                                         {"isDirectory", false}}),
              "cannot copy a file onto itself");
    EXPECT_EQ(read_file(tmp / "src/a.txt"), "new a");
    // The target lies inside the source, so a copy would keep finding the folders it had just
    // made. The refusal has to come before anything is created, hence the check that inner does
    // not exist.
    EXPECT_EQ(error("local_copy_entry", {{"fromPath", tmp / "src"},
                                         {"toPath", tmp / "src/sub/inner"},
                                         {"isDirectory", true}}),
              "cannot copy a folder into itself");
    EXPECT_FALSE(fs::exists(tmp / "src/sub/inner"));
    EXPECT_EQ(error("local_copy_entry",
                    {{"fromPath", tmp / "src"}, {"toPath", tmp / "src"}, {"isDirectory", true}}),
              "cannot copy a folder into itself");

    // The pipe is added this late because src is used as a good source above, and with the pipe in
    // it each copy of src would fail. Opening a FIFO for reading normally blocks until a writer
    // appears, so it has to be recognised by its type; here it is tried both inside a tree and as
    // a single source.
    ASSERT_EQ(::mkfifo((tmp / "src/sub/pipe").c_str(), 0600), 0);
    EXPECT_EQ(error("local_copy_entry",
                    {{"fromPath", tmp / "src"}, {"toPath", tmp / "dst2"}, {"isDirectory", true}}),
              "'" + (tmp / "src/sub/pipe") + "' is a FIFO, not a regular file");
    EXPECT_EQ(
        error("local_copy_entry",
              {{"fromPath", tmp / "src/sub/pipe"}, {"toPath", tmp / "p2"}, {"isDirectory", false}}),
        "'" + (tmp / "src/sub/pipe") + "' is a FIFO, not a regular file");
}

TEST_F(LocalIpc, FileContents) {
    // Six bytes: the three-byte UTF-8 mark, x, a NUL and y. The NUL is appended on its own because
    // a string built from a literal would end at it. Writing and reading must neither drop the
    // mark nor stop at the NUL.
    std::string text = "\xEF\xBB\xBFx";
    text += '\0';
    text += "y";
    ok("local_write_text_file", {{"path", tmp / "t/new/file.txt"}, {"content", text}});
    EXPECT_EQ(read_file(tmp / "t/new/file.txt"), text);
    auto read = ok("local_read_text_file", {{"path", tmp / "t/new/./file.txt"}});
    // The path comes back as it was sent, with the "./" still in it.
    EXPECT_EQ(read["path"], tmp / "t/new/./file.txt");
    EXPECT_EQ(read["content"], text);

    // The byte 0xE9 opens a three-byte UTF-8 sequence, but the text ends there, so it is invalid.
    // The text command refuses such a file, while the download returns its raw bytes as numbers:
    // c, a, f and 0xE9 are 99, 97, 102 and 233.
    write_file(tmp / "latin1.txt", "caf\xE9");
    EXPECT_EQ(error("local_read_text_file", {{"path", tmp / "latin1.txt"}}),
              "This file is not valid UTF-8 text and cannot be edited online.");
    auto dl = ok("local_download_file", {{"path", tmp / "latin1.txt"}});
    EXPECT_EQ(dl["data"], json::array({99, 97, 102, 233}));

    write_file(tmp / "dir/f.txt", "");
    auto dl2 = ok("local_download_file", {{"path", tmp / "dir/./f.txt"}});
    // An empty file gives an empty array, not null, and the "./" does not get into fileName. The
    // raw check after it fixes the order of the keys.
    EXPECT_EQ(dl2, json::parse(R"({"fileName":"f.txt","data":[]})"));
    EXPECT_NE(ipc.last_raw.find(R"("ok":{"fileName":"f.txt","data":[]})"), std::string::npos);
    EXPECT_EQ(error("local_download_file", {{"path", tmp / "dir"}}),
              "Is a directory (os error 21)");
    EXPECT_EQ(error("local_read_text_file", {{"path", tmp / "none"}}),
              "No such file or directory (os error 2)");

    // fileName may hold a folder, which is created along with up. The data covers both ends of the
    // byte range, 0 and 255.
    ok("local_upload_file",
       {{"directoryPath", tmp / "up/"}, {"fileName", "sub/b.bin"}, {"data", {0, 1, 255}}});
    // The length is passed because the literal starts with a NUL and would otherwise be taken as
    // empty.
    EXPECT_EQ(read_file(tmp / "up/sub/b.bin"), std::string("\0\1\xFF", 3));
    // 256 is one more than a byte can hold. The whole request is rejected as bad arguments, before
    // a file is made; only the start of the message is compared.
    EXPECT_TRUE(error("local_upload_file",
                      {{"directoryPath", tmp / "up"}, {"fileName", "c"}, {"data", {256}}})
                    .starts_with("invalid args `data` for command `local_upload_file`: "));
    EXPECT_FALSE(fs::exists(tmp / "up/c"));
    // Opening a FIFO for writing normally blocks until a reader appears, so a command that skipped
    // the type check would hang here.
    ASSERT_EQ(::mkfifo((tmp / "wpipe").c_str(), 0600), 0);
    EXPECT_EQ(error("local_write_text_file", {{"path", tmp / "wpipe"}, {"content", "x"}}),
              "'" + (tmp / "wpipe") + "' is a FIFO, not a regular file");
}

// A small real file system that fills up: `size` bytes of tmpfs at `dir`.
class SmallDisk {
  public:
    // Mounting needs privileges the test may not have. A failed mount is remembered instead of
    // reported, so a user of this class has to ask mounted() before relying on the limit; without
    // it dir is an ordinary folder.
    SmallDisk(const fs::path& dir, const char* size) : dir_(dir) {
        fs::create_directories(dir);
        mounted_ =
            ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + std::string(size)).c_str()) == 0;
    }
    // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree at once,
    // even if a file on it is still open. As a local of the test it goes before the fixture, so
    // tmp is cleaned up without a mount inside it.
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    fs::path dir_;
    bool mounted_ = false;
};

// The names directly inside dir, hidden ones included, so a leftover temporary file shows up
// whatever it is called. A set makes the comparison independent of the order the file system
// returns.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Permission bits together with setuid, setgid and sticky. lstat does not follow links, so for a
// link these are the link's own bits; tests that want the file behind it pass that file's path.
mode_t mode_bits(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Every command that writes over a file, on a disk too small for the new content: it fails
// with the system's text, the old file stays whole with its mode, and nothing is left beside it.
TEST_F(LocalIpc, WriteThatDoesNotFitKeepsTheOldFileWhole) {
    // The 21000 old bytes fit on the 64 KiB disk with space to spare, while the 614400 new ones
    // cannot. A new file can therefore be started and fails partway through, which is the point
    // where a careless writer would already have damaged the old one.
    SmallDisk disk(tmp / "disk", "64k");
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    const std::string old_text(21 * 1000, 'o');
    const std::string big(600 * 1024, 'n');
    write_file(tmp / "big.txt", big);
    write_file(tmp / "tree/doc.txt", big);
    const std::string doc = tmp / "disk/doc.txt";
    // Each case ends at the same disk/doc.txt. The upload reaches it through folder and name, and
    // the folder copy through tree/doc.txt merged into the disk folder. The sources lie outside
    // the small disk, so only the target can run out of space.
    struct Case {
        const char* cmd;
        json args;
    } cases[] = {
        {"local_write_text_file", {{"path", doc}, {"content", big}}},
        {"local_upload_file",
         {{"directoryPath", tmp / "disk"},
          {"fileName", "doc.txt"},
          {"data", std::vector<int>(big.size(), 'n')}}},
        {"local_copy_entry",
         {{"fromPath", tmp / "big.txt"}, {"toPath", doc}, {"isDirectory", false}}},
        {"local_copy_entry",
         {{"fromPath", tmp / "tree"}, {"toPath", tmp / "disk"}, {"isDirectory", true}}},
        {"local_download_to_local",
         {{"sessionId", "s"},
          {"remotePath", tmp / "big.txt"},
          {"localPath", doc},
          {"transferId", "t"}}},
    };
    for (const auto& c : cases) {
        // Old content and mode are set anew for each case, so one command's damage is not blamed
        // on the next. 0600 is not the usual mode of a new file, so a file put in place with
        // default permissions would be noticed.
        write_file(doc, old_text);
        ::chmod(doc.c_str(), 0600);
        EXPECT_EQ(error(c.cmd, c.args), "No space left on device (os error 28)") << c.cmd;
        // EXPECT_TRUE with a size in the message, because EXPECT_EQ would print both long texts
        // when they differ.
        EXPECT_TRUE(read_file(doc) == old_text) << c.cmd << ": " << fs::file_size(doc) << " bytes";
        EXPECT_EQ(mode_bits(doc), 0600u) << c.cmd;
        EXPECT_EQ(names_in(tmp / "disk"), std::set<std::string>{"doc.txt"}) << c.cmd;
    }
}

// A replaced file keeps its permissions; a new one made from a source takes the source's,
// never wider; one without a source gets the usual 0666 less the umask. Names as long as the
// file system takes are written, and a link at the target stays a link.
TEST_F(LocalIpc, ModesOfNewAndReplacedFilesAndLongNames) {
    // umask can only be read by setting it, so it is set to 0 and put back on the next line. The
    // mask is needed below to work out the expected modes.
    mode_t mask = ::umask(0);
    ::umask(mask);
    write_file(tmp / "src/private.key", "secret");
    ::chmod((tmp / "src/private.key").c_str(), 0600);
    write_file(tmp / "src/folder/inner/f", "f");
    ::chmod((tmp / "src/folder/inner").c_str(), 0700);
    ::chmod((tmp / "src/folder").c_str(), 0750);
    fs::create_directories(tmp / "out");

    ok("local_download_to_local", {{"sessionId", "s"},
                                   {"remotePath", tmp / "src/private.key"},
                                   {"localPath", tmp / "out/downloaded.key"},
                                   {"transferId", "t"}});
    // The target is new, so the mode comes from the source. With the default of 0666 less a usual
    // umask of 022, the key would have become readable by everyone at 0644.
    EXPECT_EQ(mode_bits(tmp / "out/downloaded.key"), 0600u);
    ok("local_copy_entry", {{"fromPath", tmp / "src/private.key"},
                            {"toPath", tmp / "out/copied.key"},
                            {"isDirectory", false}});
    EXPECT_EQ(mode_bits(tmp / "out/copied.key"), 0600u);
    ok("local_copy_entry",
       {{"fromPath", tmp / "src/folder"}, {"toPath", tmp / "out/folder"}, {"isDirectory", true}});
    // For a new folder the umask still applies: 0750 stays 0750 under 022 but becomes 0700 under
    // 077. inner has no group or other bits, so such masks leave its 0700 alone.
    EXPECT_EQ(mode_bits(tmp / "out/folder"), 0750u & ~mask);
    EXPECT_EQ(mode_bits(tmp / "out/folder/inner"), 0700u);
    EXPECT_EQ(read_file(tmp / "out/folder/inner/f"), "f");

    write_file(tmp / "out/mine.txt", "old");
    ::chmod((tmp / "out/mine.txt").c_str(), 0600);
    ok("local_write_text_file", {{"path", tmp / "out/mine.txt"}, {"content", "edited"}});
    // Here the target exists, so its own 0600 wins over the default for new files. The upload
    // below has to keep it as well, although it comes with no source mode.
    EXPECT_EQ(mode_bits(tmp / "out/mine.txt"), 0600u);
    ok("local_upload_file",
       {{"directoryPath", tmp / "out"}, {"fileName", "mine.txt"}, {"data", {65}}});
    EXPECT_EQ(read_file(tmp / "out/mine.txt"), "A");
    EXPECT_EQ(mode_bits(tmp / "out/mine.txt"), 0600u);
    ok("local_upload_file",
       {{"directoryPath", tmp / "out"}, {"fileName", "new.bin"}, {"data", {1}}});
    // With no source and no old file to go by, the default applies: under a umask of 022 this is
    // 0644.
    EXPECT_EQ(mode_bits(tmp / "out/new.bin"), 0666u & ~mask);

    // The write has to land in mine.txt. A command that put a finished file in place at the path
    // it was given would turn link.txt into a regular file and leave mine.txt with the old text.
    fs::create_symlink("mine.txt", tmp / "out/link.txt");
    ok("local_write_text_file", {{"path", tmp / "out/link.txt"}, {"content", "through"}});
    EXPECT_TRUE(fs::is_symlink(tmp / "out/link.txt"));
    EXPECT_EQ(read_file(tmp / "out/mine.txt"), "through");
    EXPECT_EQ(mode_bits(tmp / "out/mine.txt"), 0600u);

    // 255 bytes: 85 three-byte characters.
    std::string cjk;
    // 85 * 3 = 255 bytes, the longest name usual Linux file systems take. A command that writes to
    // a temporary file first cannot name it by adding to this name, since even one more byte would
    // be refused.
    for (int i = 0; i < 85; ++i) cjk += "\xE6\x96\x87";
    const std::string long_name = tmp / ("out/" + cjk);
    // All the cases write the same six bytes, so one comparison fits them: the numbers 115, 101,
    // 99, 114, 101, 116 in the upload spell "secret", as does the content of private.key.
    struct Case {
        const char* cmd;
        json args;
    } cases[] = {
        {"local_download_to_local",
         {{"sessionId", "s"},
          {"remotePath", tmp / "src/private.key"},
          {"localPath", long_name},
          {"transferId", "l"}}},
        {"local_write_text_file", {{"path", long_name}, {"content", "secret"}}},
        {"local_upload_file",
         {{"directoryPath", tmp / "out"},
          {"fileName", cjk},
          {"data", {115, 101, 99, 114, 101, 116}}}},
        {"local_copy_entry",
         {{"fromPath", tmp / "src/private.key"}, {"toPath", long_name}, {"isDirectory", false}}},
    };
    for (const auto& c : cases) {
        // Removing the file first makes the first run create it and the second run replace it, so
        // both paths meet the long name. In the first round there is nothing to remove, which
        // fs::remove accepts.
        fs::remove(long_name);
        EXPECT_TRUE(ok(c.cmd, c.args).is_null()) << c.cmd;
        EXPECT_EQ(read_file(long_name), "secret") << c.cmd;
        ok(c.cmd, c.args);  // and over the file it made
        EXPECT_EQ(read_file(long_name), "secret") << c.cmd;
    }
}

// s counts 100 + 23 = 123 bytes. biglink would add 5000 if links were followed, and loop, which
// leads back to s, would never end. Asked for by itself, a link counts 0.
TEST_F(LocalIpc, EntrySizes) {
    write_file(tmp / "s/a", std::string(100, 'a'));
    write_file(tmp / "s/d/b", std::string(23, 'b'));
    write_file(tmp / "big", std::string(5000, 'c'));
    fs::create_directory_symlink(tmp / "s", tmp / "s/d/loop");
    fs::create_symlink(tmp / "big", tmp / "s/biglink");
    auto sizes = ok("local_resolve_entry_sizes",
                    {{"paths", {tmp / "s", tmp / "big", tmp / "s/d/loop", tmp / "s"}}});
    // One result per path asked for, in the order given; s was sent twice and appears twice.
    EXPECT_EQ(sizes,
              json::parse(R"([{"path":")" + (tmp / "s") + R"(","size":123},{"path":")" +
                          (tmp / "big") + R"(","size":5000},{"path":")" + (tmp / "s/d/loop") +
                          R"(","size":0},{"path":")" + (tmp / "s") + R"(","size":123}])"));
    EXPECT_EQ(ok("local_resolve_entry_sizes", {{"paths", json::array()}}), json::array());
    // One missing path fails the whole request, even though the size of s could be given.
    EXPECT_EQ(error("local_resolve_entry_sizes", {{"paths", {tmp / "s", tmp / "nope"}}}),
              "No such file or directory (os error 2)");
}

// The rule for the events of a transfer with a known length: it opens with 0 bytes, speed 0 and
// not done, and closes with the full count. Exactly one event is done and it is the last. A failed
// ASSERT leaves only this function, so the calling test carries on.
void expect_event_rule(const std::vector<json>& events, std::uint64_t total) {
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["bytesTransferred"], 0u);
    EXPECT_EQ(events.front()["done"], false);
    EXPECT_EQ(events.front()["speedBytesPerSecond"], 0.0);
    int done = 0;
    for (const auto& e : events) {
        done += e["done"].get<bool>();
        EXPECT_EQ(e["totalBytes"], total);
        EXPECT_EQ(e["kind"], "download");
    }
    EXPECT_EQ(done, 1);
    EXPECT_EQ(events.back()["done"], true);
    EXPECT_EQ(events.back()["bytesTransferred"], total);
}

TEST_F(LocalIpc, DownloadToLocalWithProgress) {
    // The extra 17 bytes leave a short last piece whatever round block size is used. In the
    // pattern, i * 7 repeats every 256 bytes and i / 4096 adds one per 4 KiB block, so
    // neighbouring blocks differ in each byte and a swapped or repeated one is noticed.
    std::string big(5 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    write_file(tmp / "big.bin", big);
    write_file(tmp / "out/big.bin", "old");
    ::chmod((tmp / "out/big.bin").c_str(), 0640);
    EXPECT_TRUE(ok("local_download_to_local", {{"sessionId", "any text"},
                                               {"remotePath", tmp / "big.bin"},
                                               {"localPath", tmp / "out/big.bin"},
                                               {"transferId", "t1"}})
                    .is_null());
    EXPECT_EQ(read_file(tmp / "out/big.bin"), big);
    struct stat st {};
    ::stat((tmp / "out/big.bin").c_str(), &st);
    // The target existed with 0640, and replacing its content must not change that.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    auto events = events_of("t1");
    expect_event_rule(events, big.size());
    for (const auto& e : events) {
        EXPECT_EQ(e["sessionId"], "any text");
        EXPECT_EQ(e["fileName"], "big.bin");
    }
    // big.bin is the only entry, so no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "out"), fs::directory_iterator()), 1);

    write_file(tmp / "empty", "");
    ok("local_download_to_local", {{"sessionId", "s"},
                                   {"remotePath", tmp / "empty"},
                                   {"localPath", tmp / "out/empty"},
                                   {"transferId", "t2"}});
    auto two = events_of("t2");
    // With nothing to copy there are just the opening and the closing event. Both report 0 of 0
    // bytes and a speed of 0.0, so no division by zero reaches the reply.
    ASSERT_EQ(two.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(two[i]["bytesTransferred"], 0u);
        EXPECT_EQ(two[i]["totalBytes"], 0u);
        EXPECT_EQ(two[i]["speedBytesPerSecond"], 0.0);
        EXPECT_EQ(two[i]["done"], i == 1);
    }

    // Files under /proc report a length of 0 but yield data when read. The copy therefore has to
    // read to the end instead of trusting the length; totalBytes keeps the reported 0 while the
    // file written is not empty.
    ok("local_download_to_local", {{"sessionId", "s"},
                                   {"remotePath", "/proc/cpuinfo"},
                                   {"localPath", tmp / "out/cpuinfo"},
                                   {"transferId", "t3"}});
    auto cpu = events_of("t3");
    ASSERT_FALSE(cpu.empty());
    EXPECT_EQ(cpu.back()["done"], true);
    EXPECT_EQ(cpu.back()["totalBytes"], 0u);
    EXPECT_GT(fs::file_size(tmp / "out/cpuinfo"), 0u);

    // Copies the kernel does in several steps, and one it cannot do (a length of 0 it does
    // not know better), come out byte for byte.
    std::string several(2 * 8 * 1024 * 1024 + 3, '\0');
    // Each value fills a run of 65521 bytes, a length that does not line up with 64 KiB pieces.
    // Data that landed at a wrong offset between steps would shift the borders of the runs.
    for (std::size_t i = 0; i < several.size(); ++i) several[i] = static_cast<char>(i / 65521);
    write_file(tmp / "several.bin", several);
    struct Copy {
        std::string source, expected, transfer;
    } copies[] = {{tmp / "several.bin", several, "t10"},
                  {"/proc/version", read_file("/proc/version"), "t11"}};
    // Both copies go to out/copy, so the short second one replaces the 16 MiB first one, and a
    // tail left over would show in the comparison. bytesTransferred must be the number of bytes
    // really copied, even where the length was not known beforehand.
    for (const auto& c : copies) {
        ok("local_download_to_local", {{"sessionId", "s"},
                                       {"remotePath", c.source},
                                       {"localPath", tmp / "out/copy"},
                                       {"transferId", c.transfer}});
        EXPECT_EQ(read_file(tmp / "out/copy"), c.expected) << c.source;
        auto copy_events = events_of(c.transfer);
        ASSERT_FALSE(copy_events.empty()) << c.source;
        EXPECT_EQ(copy_events.back()["done"], true) << c.source;
        EXPECT_EQ(copy_events.back()["bytesTransferred"], c.expected.size()) << c.source;
    }

    // Unlike local_copy_entry, this command does not create missing folders for its target. The
    // failure comes before the opening event, so a listener hears nothing of t4.
    EXPECT_EQ(error("local_download_to_local", {{"sessionId", "s"},
                                                {"remotePath", tmp / "big.bin"},
                                                {"localPath", tmp / "nofolder/x"},
                                                {"transferId", "t4"}}),
              "No such file or directory (os error 2)");
    EXPECT_TRUE(events_of("t4").empty());
    EXPECT_EQ(error("local_download_to_local", {{"sessionId", "s"},
                                                {"remotePath", tmp / "missing"},
                                                {"localPath", tmp / "out/x"},
                                                {"transferId", "t5"}}),
              "No such file or directory (os error 2)");
    // Failures leave an existing target as it was.
    write_file(tmp / "out/keep", "keep me");
    EXPECT_EQ(error("local_download_to_local", {{"sessionId", "s"},
                                                {"remotePath", tmp / "out"},
                                                {"localPath", tmp / "out/keep"},
                                                {"transferId", "t6"}}),
              "Is a directory (os error 21)");
    // The same file under another spelling. Were it opened as a target first, keep would be
    // emptied, which the content check below would reveal.
    EXPECT_EQ(error("local_download_to_local", {{"sessionId", "s"},
                                                {"remotePath", tmp / "out/keep"},
                                                {"localPath", tmp / "out/./keep"},
                                                {"transferId", "t7"}}),
              "cannot copy a file onto itself");
    EXPECT_EQ(read_file(tmp / "out/keep"), "keep me");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    // The pipe is refused as a source and, in the next call, as a target. Either way it is named
    // in the message, and no event is sent.
    EXPECT_EQ(error("local_download_to_local", {{"sessionId", "s"},
                                                {"remotePath", tmp / "fifo"},
                                                {"localPath", tmp / "out/f"},
                                                {"transferId", "t8"}}),
              "'" + (tmp / "fifo") + "' is a FIFO, not a regular file");
    EXPECT_EQ(error("local_download_to_local", {{"sessionId", "s"},
                                                {"remotePath", tmp / "empty"},
                                                {"localPath", tmp / "fifo"},
                                                {"transferId", "t9"}}),
              "'" + (tmp / "fifo") + "' is a FIFO, not a regular file");
    EXPECT_TRUE(events_of("t6").empty() && events_of("t7").empty() && events_of("t8").empty() &&
                events_of("t9").empty());
}

// Lists the archive with the real tar and returns one name per line. When the last line has no
// newline, end is set to the text's length, so that line is kept and i moves past the end to
// finish the loop.
std::vector<std::string> tar_members(const std::string& archive) {
    auto [code, text] = testing::run_program({"tar", "-tzf", archive}, "/");
    EXPECT_EQ(code, 0) << archive;
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto end = text.find('\n', i);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

TEST_F(LocalIpc, CompressAndExtractWithHostileNames) {
    // In a shell the quote would open a string, $HOME and the backticks would be expanded, and the
    // blanks would split the name. It has to reach tar as one untouched argument.
    std::string odd = "it's $HOME `id` x";
    write_file(tmp.path() / "arc" / odd / "inner.txt", "inner");
    // The slash at the end is ignored: the archive is named after the folder and placed next to
    // it.
    ok("local_compress_entry", {{"path", tmp / ("arc/" + odd + "/")}});
    auto archive = tmp / ("arc/" + odd + ".tar.gz");
    ASSERT_TRUE(fs::exists(archive));
    auto members = tar_members(archive);
    EXPECT_NE(std::find(members.begin(), members.end(), odd + "/inner.txt"), members.end());

    // As a bare argument, tar would read this file name as an option that runs a command. The name
    // has to be packed and unpacked as a file, and the two PWNED checks look for the trace that
    // command would leave in the working folder or in HOME.
    std::string dash = "--checkpoint-action=exec=touch PWNED";
    write_file(tmp.path() / "arc" / dash, "payload");
    ok("local_compress_entry", {{"path", tmp / ("arc/" + dash)}});
    EXPECT_EQ(tar_members(tmp / ("arc/" + dash + ".tar.gz")), std::vector<std::string>{dash});
    // The original has to go first, because unpacking does not replace a file that exists.
    fs::remove(tmp.path() / "arc" / dash);
    ok("local_extract_entry", {{"path", tmp / ("arc/" + dash + ".tar.gz")}});
    EXPECT_EQ(read_file(tmp.path() / "arc" / dash), "payload");
    EXPECT_FALSE(fs::exists(tmp.path() / "arc/PWNED"));
    EXPECT_FALSE(fs::exists(tmp.path() / "home/PWNED"));

    // .tgz and .zip unpack into the folder that holds them.
    fs::remove_all(tmp.path() / "arc" / odd);
    fs::rename(archive, tmp / "arc/renamed.tgz");
    ok("local_extract_entry", {{"path", tmp / "arc/renamed.tgz"}});
    EXPECT_EQ(read_file(tmp.path() / "arc" / odd / "inner.txt"), "inner");
    ASSERT_EQ(testing::run_program({"zip", "-q", "-r", "z.zip", odd}, tmp / "arc").first, 0);
    fs::remove_all(tmp.path() / "arc" / odd);
    ok("local_extract_entry", {{"path", tmp / "arc/z.zip"}});
    EXPECT_EQ(read_file(tmp.path() / "arc" / odd / "inner.txt"), "inner");
    // Over existing files unzip cannot ask: it ends, and the files stay as they are.
    write_file(tmp.path() / "arc" / odd / "inner.txt", "changed");
    // Only the fact that it fails is checked here, through error(); the text is not compared.
    error("local_extract_entry", {{"path", tmp / "arc/z.zip"}});
    EXPECT_EQ(read_file(tmp.path() / "arc" / odd / "inner.txt"), "changed");

    // A name unzip would read as a pattern ("w[1].zip" matching "w1.zip") opens only itself.
    write_file(tmp.path() / "w/src1/one.txt", "one");
    write_file(tmp.path() / "w/src2/two.txt", "two");
    // Each archive is written one folder up, from inside its source folder, so its member carries
    // no folder prefix and unpacks straight into w. The different member names show which archive
    // was opened.
    ASSERT_EQ(testing::run_program({"zip", "-q", "../w[1].zip", "one.txt"}, tmp / "w/src1").first,
              0);
    ASSERT_EQ(testing::run_program({"zip", "-q", "../w1.zip", "two.txt"}, tmp / "w/src2").first, 0);
    ok("local_extract_entry", {{"path", tmp / "w/w[1].zip"}});
    EXPECT_EQ(read_file(tmp.path() / "w/one.txt"), "one");
    EXPECT_FALSE(fs::exists(tmp.path() / "w/two.txt"));

    write_file(tmp / "arc/x.rar", "not an archive");
    EXPECT_EQ(error("local_extract_entry", {{"path", tmp / "arc/x.rar"}}),
              "Failed to extract file locally");
    // A missing entry in an existing folder is reported as a failed compression, while a missing
    // folder, in the next call, gives the system's own text.
    EXPECT_EQ(error("local_compress_entry", {{"path", tmp / "arc/missing"}}),
              "Failed to compress file locally");
    EXPECT_EQ(error("local_compress_entry", {{"path", tmp / "nofolder/x"}}),
              "No such file or directory (os error 2)");
}

// Packing and unpacking never replace what is there: the first clash is named and nothing
// changes; folders that exist take the new entries.
TEST_F(LocalIpc, ArchivesNeverReplaceExistingFiles) {
    const fs::path a = tmp / "a";
    write_file(a / "pack/one.txt", "one");
    write_file(a / "pack/sub/two.txt", "two");
    write_file(a / "pack/\xFF odd", "odd");
    ::chmod((a / "pack").c_str(), 0700);
    ok("local_compress_entry", {{"path", a / "pack"}});
    // pack is private to its owner at 0700, so the archive of its contents must not be open to
    // others either.
    EXPECT_EQ(mode_bits(a / "pack.tar.gz"), 0600u);
    const std::string archive = read_file(a / "pack.tar.gz");

    fs::remove_all(a / "pack");
    // Only the deepest member clashes now. The others could be unpacked, so this shows that
    // clashes are looked for before anything is written.
    write_file(a / "pack/sub/two.txt", "mine");
    fs::create_directories(tmp / "elsewhere");
    // The cases run in order and each arrange starts from what the one before left. The first does
    // nothing, since two.txt is already in place; the last removes only the link, not elsewhere,
    // and leaves pack as a file.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        {"a file of a member's name", [] {}, "'pack/sub/two.txt' already exists in " + a.string()},
        {"a name not UTF-8",
         [&] {
             fs::remove_all(a / "pack");
             write_file(a / "pack/\xFF odd", "mine");
         },
         // The reply is text: the byte shows as U+FFFD.
         "'pack/\xEF\xBF\xBD odd' already exists in " + a.string()},
        {"a link where a folder goes",
         [&] {
             fs::remove_all(a / "pack");
             fs::create_directory_symlink(tmp / "elsewhere", a / "pack");
         },
         "'pack' already exists in " + a.string()},
        {"a file where a folder goes",
         [&] {
             fs::remove(a / "pack");
             write_file(a / "pack", "mine");
         },
         "'pack' already exists in " + a.string()},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto before = names_in(a);
        EXPECT_EQ(error("local_extract_entry", {{"path", a / "pack.tar.gz"}}), c.error) << c.what;
        EXPECT_EQ(names_in(a), before) << c.what;
        // If the link were followed, the members would land in elsewhere and a look at a alone
        // would miss them.
        EXPECT_TRUE(fs::is_empty(tmp / "elsewhere")) << c.what;
    }
    EXPECT_EQ(read_file(a / "pack"), "mine");

    // Folders of the archive that exist are no clash.
    fs::remove(a / "pack");
    fs::create_directories(a / "pack/sub");
    write_file(a / "pack/sub/keep.txt", "keep");
    ok("local_extract_entry", {{"path", a / "pack.tar.gz"}});
    EXPECT_EQ(read_file(a / "pack/sub/two.txt"), "two");
    EXPECT_EQ(read_file(a / "pack/sub/keep.txt"), "keep");

    // An archive of that name stays as it is, and nothing is left beside it.
    write_file(a / "pack/one.txt", "changed");
    EXPECT_EQ(error("local_compress_entry", {{"path", a / "pack"}}),
              "'pack.tar.gz' already exists in " + a.string());
    EXPECT_TRUE(read_file(a / "pack.tar.gz") == archive);
    EXPECT_EQ(names_in(a), (std::set<std::string>{"pack", "pack.tar.gz"}));
    EXPECT_EQ(error("local_compress_entry", {{"path", a / "missing"}}),
              "Failed to compress file locally");
    EXPECT_EQ(names_in(a), (std::set<std::string>{"pack", "pack.tar.gz"}));
}

// "r" + 0xFF lists as "r" + U+FFFD, the same row as a file literally named so: no command
// acts on either through that path; a U+FFFD name with no such twin works as any other.
TEST_F(LocalIpc, NamesThatAreNotUtf8NeverReachAnotherEntry) {
    const fs::path d = tmp / "names";
    const std::string text_name = "r\xEF\xBF\xBD";
    write_file(d / "r\xFF", "bytes");
    write_file(d / text_name, "literal");
    write_file(d / "sub\xFE/inner.txt", "inner");
    auto listing = ok("local_list_directory", {{"path", d}});
    // sub + 0xFE is a folder and takes index 0. The two r entries follow and show the same path,
    // though they are different files on disk.
    ASSERT_EQ(listing["entries"].size(), 3u);
    EXPECT_EQ(listing["entries"][1]["path"], listing["entries"][2]["path"]);

    const std::string row = (d / text_name).string();
    const std::string refused =
        "'" + row +
        "' stands for a name that is not valid UTF-8 text; rename it with another "
        "program first";
    const std::string inner = (d / "sub\xEF\xBF\xBD/inner.txt").string();
    // moved never comes into being, since the rename is refused. As the source of the copy it is
    // therefore missing, yet the error expected is the one about row. In the last case the
    // unreadable part is a parent folder, and the message names that folder instead of the whole
    // path.
    struct Case {
        const char* cmd;
        json args;
        std::string error;
    } cases[] = {
        {"local_remove_entry", {{"path", row}, {"isDirectory", false}}, refused},
        {"local_read_text_file", {{"path", row}}, refused},
        {"local_write_text_file", {{"path", row}, {"content", "x"}}, refused},
        {"local_rename_entry", {{"fromPath", row}, {"toPath", d / "moved"}}, refused},
        {"local_copy_entry",
         {{"fromPath", d / "moved"}, {"toPath", row}, {"isDirectory", false}},
         refused},
        {"local_upload_file",
         {{"directoryPath", d}, {"fileName", text_name}, {"data", {1}}},
         refused},
        {"local_resolve_entry_sizes", {{"paths", {row}}}, refused},
        {"local_read_text_file",
         {{"path", inner}},
         "'" + (d / "sub\xEF\xBF\xBD").string() +
             "' stands for a name that is not valid UTF-8 text; rename it with another program "
             "first"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd;
    EXPECT_EQ(read_file(d / "r\xFF"), "bytes");
    EXPECT_EQ(read_file(d / text_name), "literal");
    // Still the same three entries: no command made moved or a further r file.
    EXPECT_EQ(names_in(d).size(), 3u);

    // Once the twin is gone, the path can mean only the file literally named so, and reading and
    // removing work again.
    fs::remove(d / "r\xFF");
    EXPECT_EQ(ok("local_read_text_file", {{"path", row}})["content"], "literal");
    ok("local_remove_entry", {{"path", row}, {"isDirectory", false}});
    EXPECT_FALSE(fs::exists(d / text_name));
}

// Runs with a PATH holding nothing but tar, so it sets up its own Ipc instead of using the
// fixture. a.zip is not a real archive, which does not matter because unzip cannot be started.
// a.tgz does not exist, but tar starts and fails, so the general text is expected: the two errors
// separate a missing program from one that failed.
TEST(LocalIpcTools, MissingUnzipIsProgramNotFound) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "bin");
    fs::create_symlink("/bin/tar", tmp.path() / "bin/tar");
    Ipc ipc({{"HOME", tmp.path()}, {"PATH", tmp / "bin"}});
    write_file(tmp / "a.zip", "x");
    EXPECT_EQ(ipc.call("local_extract_entry", {{"path", tmp / "a.zip"}})["error"],
              "program not found");
    EXPECT_EQ(ipc.call("local_extract_entry", {{"path", tmp / "a.tgz"}})["error"],
              "Failed to extract file locally");
}

}  // namespace
}  // namespace vorla::sftp::local
