// What the remote commands do to files the user already has when a write fails, and which
// permission bits, links and special files they keep.
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "remote_test_base.hpp"

namespace vorla::sftp {
namespace {

// A small tmpfs owned by the test user: a real disk that fills up.
class SmallDisk {
  public:
    SmallDisk(const fs::path& at, const std::string& user, const std::string& size) : at_(at) {
        fs::create_directories(at_);
        const passwd* pw = ::getpwnam(user.c_str());
        std::string options = "size=" + size + ",mode=0755,uid=" + std::to_string(pw->pw_uid) +
                              ",gid=" + std::to_string(pw->pw_gid);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::uint64_t free_bytes() const {
        struct statvfs v {};
        ::statvfs(at_.c_str(), &v);
        return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
    }

  private:
    fs::path at_;
    bool mounted_ = false;
};

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

Json byte_array(const std::string& bytes) {
    Json array = Json::array();
    for (unsigned char c : bytes) array.push_back(c);
    return array;
}

class SftpKeeping : public SftpRemote {
  protected:
    vorla::test::TempDir local_{"vorla-sftp-local"};
    fs::path local(const std::string& relative) const { return local_.path() / relative; }

    void SetUp() override {
        SftpRemote::SetUp();
        ::chmod(local_.path().c_str(), 0755);
    }
};

// Every command that writes over an existing remote file, against a disk with 64 KiB left
// and 600 KiB to write: each fails, and the old file is there whole, with its bits, and no
// temporary file is left. With room, each replaces it whole and the bits stay.
TEST_F(SftpKeeping, AFullDiskLeavesTheOldFileWhole) {
    SmallDisk disk(path("disk"), peer_->sshd().user().name, "2m");
    ASSERT_TRUE(disk.mounted());
    const std::string old(21000, 'o');
    write("disk/doc.txt", old);
    ::chmod(path("disk/doc.txt").c_str(), 0640);

    struct Case {
        std::string name;
        std::function<lib::CommandResult(const std::string& bytes)> run;
    };
    const std::vector<Case> cases = {
        {"sftp_write_text_file",
         [&](const std::string& bytes) {
             return call("sftp_write_text_file",
                         {{"path", at("disk/doc.txt")}, {"content", bytes}});
         }},
        {"sftp_upload_file",
         [&](const std::string& bytes) {
             return call("sftp_upload_file", {{"directoryPath", at("disk")},
                                              {"fileName", "doc.txt"},
                                              {"data", byte_array(bytes)}});
         }},
        {"sftp_upload_local_paths",
         [&](const std::string& bytes) {
             test::write_bytes(local("doc.txt"), bytes);
             return call("sftp_upload_local_paths", {{"directoryPath", at("disk")},
                                                     {"localPaths", {local("doc.txt").string()}},
                                                     {"transferId", "t1"}});
         }},
        {"sftp_copy_entry",
         [&](const std::string& bytes) {
             write("source.txt", bytes);
             return call("sftp_copy_entry", {{"fromPath", at("source.txt")},
                                             {"toPath", at("disk/doc.txt")},
                                             {"isDirectory", false}});
         }},
    };

    test::write_bytes(path("disk/filler"), std::string(disk.free_bytes() - 64 * 1024, 'f'));
    const std::set<std::string> before = names_in(path("disk"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.run(std::string(600 * 1024, 'n'));
        EXPECT_FALSE(r.has_value());
        EXPECT_EQ(read("disk/doc.txt"), old);
        EXPECT_EQ(mode_of(path("disk/doc.txt")), 0640u);
        EXPECT_EQ(names_in(path("disk")), before) << "no temporary file stays";
    }

    fs::remove(path("disk/filler"));
    char letter = 'a';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes(600 * 1024, letter++);
        auto r = c.run(bytes);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(read("disk/doc.txt"), bytes);
        EXPECT_EQ(mode_of(path("disk/doc.txt")), 0640u);
        EXPECT_EQ(names_in(path("disk")), (std::set<std::string>{"doc.txt"}));
    }
}

// New files and folders made from a source take its bits; only bytes without a source get
// 0644. A link in the way is kept and the file it leads to is replaced.
TEST_F(SftpKeeping, NewEntriesTakeTheSourcesBitsAndLinksStay) {
    fs::create_directories(local("priv"));
    test::write_bytes(local("priv/key"), "secret");
    ::chmod(local("priv/key").c_str(), 0600);
    ::chmod(local("priv").c_str(), 0700);
    test::write_bytes(local("run.sh"), "#!/bin/sh\n");
    ::chmod(local("run.sh").c_str(), 0750);
    auto up = call("sftp_upload_local_paths",
                   {{"directoryPath", at("up")},
                    {"localPaths", {local("priv").string(), local("run.sh").string()}},
                    {"transferId", "t1"}});
    ASSERT_TRUE(up.has_value()) << up.error();
    ASSERT_TRUE(call("sftp_copy_entry",
                     {{"fromPath", at("up/priv")}, {"toPath", at("copy")}, {"isDirectory", true}}));
    ASSERT_TRUE(call(
        "sftp_copy_entry",
        {{"fromPath", at("up/priv/key")}, {"toPath", at("key-copy")}, {"isDirectory", false}}));
    ASSERT_TRUE(call("sftp_download_to_local", {{"remotePath", at("up/priv/key")},
                                                {"localPath", local("key-back").string()},
                                                {"transferId", "t1"}}));
    ASSERT_TRUE(
        call("sftp_upload_file",
             {{"directoryPath", at("up")}, {"fileName", "bytes"}, {"data", byte_array("b")}}));
    ASSERT_TRUE(call("sftp_write_text_file", {{"path", at("new.txt")}, {"content", "t"}}));

    const std::vector<std::pair<fs::path, unsigned>> expected = {
        {path("up/priv"), 0700},   {path("up/priv/key"), 0600}, {path("up/run.sh"), 0750},
        {path("copy"), 0700},      {path("copy/key"), 0600},    {path("key-copy"), 0600},
        {local("key-back"), 0600}, {path("up/bytes"), 0644},    {path("new.txt"), 0644},
    };
    for (const auto& [p, mode] : expected) EXPECT_EQ(mode_of(p), mode) << p;
    EXPECT_EQ(read("copy/key"), "secret");

    write("real.txt", "old");
    fs::create_symlink("real.txt", path("via-link"));
    ws_.give_to_user(ws_.work());
    ASSERT_TRUE(call("sftp_write_text_file", {{"path", at("via-link")}, {"content", "new"}}));
    EXPECT_TRUE(fs::is_symlink(path("via-link")));
    EXPECT_EQ(read("real.txt"), "new");
    // A file of another owner the user may write keeps its owner: it is written in place.
    write("shared.txt", "old");
    vorla::test::run_program({"chown", "root:root", at("shared.txt")});
    ::chmod(path("shared.txt").c_str(), 0666);
    ASSERT_TRUE(call("sftp_write_text_file", {{"path", at("shared.txt")}, {"content", "theirs"}}));
    EXPECT_EQ(read("shared.txt"), "theirs");
    struct stat st {};
    ASSERT_EQ(::stat(path("shared.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);

    // A folder the user may not add to: its writable file is still saved, in place.
    write("locked/conf", "old");
    ::chmod(path("locked").c_str(), 0555);
    ASSERT_TRUE(call("sftp_write_text_file", {{"path", at("locked/conf")}, {"content", "saved"}}));
    EXPECT_EQ(read("locked/conf"), "saved");
    fs::create_directories(path("dir"));
    EXPECT_EQ(error_of("sftp_write_text_file", {{"path", at("dir")}, {"content", "x"}}),
              "'" + at("dir") + "' is a folder, not a regular file");
}

// A file the local file system takes must transfer both ways, however long its name.
TEST_F(SftpKeeping, LongNamesTransfer) {
    std::string name;
    for (int i = 0; i < 84; ++i) name += "\xE6\x96\x87";  // 252 bytes
    write(name, "long");
    auto down =
        call("sftp_download_to_local",
             {{"remotePath", at(name)}, {"localPath", local(name).string()}, {"transferId", "t1"}});
    ASSERT_TRUE(down.has_value()) << down.error();
    EXPECT_EQ(vorla::test::read_text_file(local(name)), "long");
    EXPECT_EQ(names_in(local_.path()), (std::set<std::string>{name}));

    test::write_bytes(local(name), "longer");
    auto up = call(
        "sftp_upload_local_paths",
        {{"directoryPath", at("")}, {"localPaths", {local(name).string()}}, {"transferId", "t1"}});
    ASSERT_TRUE(up.has_value()) << up.error();
    EXPECT_EQ(read(name), "longer");
    ASSERT_TRUE(call("sftp_write_text_file", {{"path", at(name)}, {"content", "text"}}));
    EXPECT_EQ(read(name), "text");
}

// A file copied onto one of its own hard links is refused and both keep their content.
TEST_F(SftpKeeping, ACopyOntoItsOwnHardLinkIsRefused) {
    write("one", "content");
    fs::create_hard_link(path("one"), path("two"));
    write("other", "content");
    EXPECT_EQ(error_of("sftp_copy_entry",
                       {{"fromPath", at("one")}, {"toPath", at("two")}, {"isDirectory", false}}),
              kCopyFileOntoItself);
    EXPECT_EQ(read("one"), "content");
    EXPECT_EQ(read("two"), "content");
    // A separate file with the same attributes is copied over as usual.
    fs::last_write_time(path("other"), fs::last_write_time(path("one")));
    ASSERT_TRUE(call("sftp_copy_entry",
                     {{"fromPath", at("one")}, {"toPath", at("other")}, {"isDirectory", false}}));
    EXPECT_EQ(read("other"), "content");
    EXPECT_EQ(fs::hard_link_count(path("one")), 2u);
}

// A link is removed or copied as a link, never walked through; a read takes regular files
// only, and no more than an editor can hold.
TEST_F(SftpKeeping, LinksAndSpecialFiles) {
    write("target/keep.txt", "kept");
    write("tree/file", "f");
    fs::create_symlink(path("target"), path("tree/to-target"));
    fs::create_symlink(path("target"), path("link"));
    ws_.give_to_user(ws_.work());

    ASSERT_TRUE(call("sftp_copy_entry",
                     {{"fromPath", at("tree")}, {"toPath", at("tree2")}, {"isDirectory", true}}));
    ASSERT_TRUE(fs::is_symlink(path("tree2/to-target")));
    EXPECT_EQ(fs::read_symlink(path("tree2/to-target")), path("target"));

    ASSERT_TRUE(call("sftp_remove_entry", {{"path", at("link")}, {"isDirectory", true}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("link"))));
    EXPECT_EQ(read("target/keep.txt"), "kept");

    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    write("big.txt", "");
    fs::resize_file(path("big.txt"), (32ull << 20) + 1);
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/dev/zero", "'/dev/zero' is a character device, not a regular file"},
        {at("pipe"), "'" + at("pipe") + "' is a FIFO, not a regular file"},
        {at("target"), "'" + at("target") + "' is a folder, not a regular file"},
        {at("big.txt"), "This file is larger than 32 MiB and cannot be edited online."},
    };
    for (const auto& [p, error] : refused) {
        EXPECT_EQ(error_of("sftp_read_text_file", {{"path", p}}), error);
        if (p == at("big.txt")) continue;
        EXPECT_EQ(error_of("sftp_download_file", {{"path", p}}), error);
    }
    EXPECT_EQ(error_of("sftp_download_to_local", {{"remotePath", "/dev/zero"},
                                                  {"localPath", local("zero").string()},
                                                  {"transferId", "t1"}}),
              "'/dev/zero' is a character device, not a regular file");
    EXPECT_TRUE(fs::is_empty(local_.path()));
}

// "r" + 0xFF lists as "r\uFFFD", the name of another file beside it: a command on that path
// is refused instead of reaching the other file; alone, each name still works.
TEST_F(SftpKeeping, NamesThatAreNotTextNeverReachAnotherEntry) {
    write("odd/r\xFF", "raw");
    write("odd/r\uFFFD", "literal");
    write("other", "other");
    const std::string shown = at("odd/r\uFFFD");
    auto listing = call("sftp_list_directory", {{"path", at("odd")}});
    ASSERT_TRUE(listing.has_value()) << listing.error();
    ASSERT_EQ((*listing)["entries"].size(), 2u);
    EXPECT_EQ((*listing)["entries"][0]["path"], (*listing)["entries"][1]["path"]);

    const std::string refused = "'r\uFFFD' stands for more than one entry in " + at("odd") +
                                ": a name there is not UTF-8 text and reads the same; rename it "
                                "on the server first";
    const std::vector<std::pair<std::string, Json>> calls = {
        {"sftp_remove_entry", {{"path", shown}, {"isDirectory", false}}},
        {"sftp_rename_entry", {{"fromPath", shown}, {"toPath", at("moved")}}},
        {"sftp_rename_entry", {{"fromPath", at("other")}, {"toPath", shown}}},
        {"sftp_copy_entry",
         {{"fromPath", shown}, {"toPath", at("copied")}, {"isDirectory", false}}},
        {"sftp_copy_entry", {{"fromPath", at("other")}, {"toPath", shown}, {"isDirectory", false}}},
        {"sftp_write_text_file", {{"path", shown}, {"content", "x"}}},
        {"sftp_read_text_file", {{"path", shown}}},
        {"sftp_download_file", {{"path", shown}}},
        {"sftp_create_file", {{"path", shown}}},
        {"sftp_download_to_local",
         {{"remotePath", shown}, {"localPath", local("got").string()}, {"transferId", "t1"}}},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(error_of(name, args), refused) << name;
    EXPECT_EQ(read("odd/r\xFF"), "raw");
    EXPECT_EQ(read("odd/r\uFFFD"), "literal");
    EXPECT_EQ(read("other"), "other");

    fs::remove(path("odd/r\xFF"));
    ASSERT_TRUE(call("sftp_remove_entry", {{"path", shown}, {"isDirectory", false}}));
    EXPECT_FALSE(fs::exists(path("odd/r\uFFFD")));
}

// Where the server offers posix-rename, the new file replaces the old one in that one step:
// the name is never without a whole file. Watched from the folder, the target's name is only
// ever moved onto, never deleted or moved away.
TEST_F(SftpKeeping, TheNewFileTakesTheNameInOneStep) {
    write("swap/doc.txt", "old");
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path("swap").c_str(),
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE),
              0);
    auto r = call("sftp_write_text_file", {{"path", at("swap/doc.txt")}, {"content", "new"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(read("swap/doc.txt"), "new");

    // The server answered after the rename, so every event is queued by now.
    std::vector<std::pair<std::uint32_t, std::string>> events;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            events.emplace_back(e->mask, e->len ? std::string(e->name) : std::string());
            p += sizeof(inotify_event) + e->len;
        }
    ::close(watch);
    bool moved_in = false;
    for (const auto& [mask, name] : events) {
        if (name != "doc.txt") continue;
        EXPECT_FALSE(mask & (IN_DELETE | IN_MOVED_FROM)) << "the name went missing: " << mask;
        moved_in = moved_in || (mask & IN_MOVED_TO);
    }
    EXPECT_TRUE(moved_in);
    EXPECT_EQ(names_in(path("swap")), (std::set<std::string>{"doc.txt"}));
}

}  // namespace
}  // namespace vorla::sftp
