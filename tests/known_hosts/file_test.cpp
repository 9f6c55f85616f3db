/*
 * Runs the known_hosts commands and file functions against real files in a throwaway home folder.
 * The fixture points HOME at that folder before a test and restores it afterwards, so the
 * commands, which are given no path, work on the same file that the tests reach through file_.
 * Listing and removal are called by name through a newly built command table and answer with JSON
 * or an error text, while appending is called directly with a path. HOME belongs to the whole
 * process, so these tests must not run side by side in threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "known_hosts/commands.hpp"
#include "known_hosts/known_hosts.hpp"

namespace vorla::known_hosts {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps carriage returns visible to the comparisons. A file that can't be opened reads
// as an empty string, so absence has to be checked with fs::exists.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// HOME points at a fresh folder for each test and is restored afterwards.
class KnownHostsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stays empty when HOME was unset, which lets TearDown tell that apart from a HOME set to
        // an empty string.
        if (const char* h = std::getenv("HOME")) saved_home_ = h;
        char tmpl[] = "/tmp/vorla-known-hosts-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        ::setenv("HOME", home_.c_str(), 1);
        // Only the path is set: .ssh does not exist yet, and the tests for a missing file and for
        // folder creation depend on that.
        file_ = home_ / ".ssh" / "known_hosts";
    }
    void TearDown() override {
        if (saved_home_)
            ::setenv("HOME", saved_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // Calls the handler directly on this thread, so it suits only commands that are not tasks.
    // Arguments are a JSON object keyed by parameter name.
    lib::CommandResult run(const std::string& name, json::Json args = json::Json::object()) {
        lib::CommandTable table;
        register_known_hosts_commands(table);
        auto* entry = table.find(name);
        EXPECT_NE(entry, nullptr);
        auto app = std::make_shared<state::App>(nullptr);
        auto st = std::make_shared<state::TerminalState>();
        lib::Args a(name, lib::Payload{std::move(args)});
        lib::CommandContext ctx{app, st, a};
        return entry->immediate(ctx);
    }

    std::optional<std::string> saved_home_;
    fs::path home_;
    fs::path file_;
};

TEST_F(KnownHostsFile, PathFollowsHome) {
    // A trailing slash in HOME is not doubled, and an empty HOME still counts as set, giving a
    // relative path instead of the fallback.
    struct Case {
        const char* home;
        std::string path;
    } cases[] = {
        {"/h", "/h/.ssh/known_hosts"},
        {"/h/", "/h/.ssh/known_hosts"},
        {"", ".ssh/known_hosts"},
    };
    for (const auto& c : cases) {
        ::setenv("HOME", c.home, 1);
        auto p = known_hosts_path();
        ASSERT_TRUE(p) << c.home;
        EXPECT_EQ(p->string(), c.path) << c.home;
    }
}

TEST_F(KnownHostsFile, PathFallsBackToThePasswordDatabase) {
    ::unsetenv("HOME");
    auto p = known_hosts_path();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->is_absolute());
    EXPECT_TRUE(p->string().ends_with("/.ssh/known_hosts"));
}

TEST_F(KnownHostsFile, ListingOfAMissingFileIsEmpty) {
    auto r = run("list_known_hosts");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(),
              json::Out({{"path", file_.string()}, {"entries", json::Out::array()}}).dump());
}

// Skipped lines still count: the comment, the blank line and the two-field line are 1, 2 and 5, so
// the entries are numbered 3, 4 and 6. The 12-character key is shown whole, while the longer one
// is cut after 16 characters and gets an ellipsis.
TEST_F(KnownHostsFile, ListsAMixedFileExactly) {
    write_file(file_,
               "# written by hand\r\n"
               "\r\n"
               "[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG\r\n"
               "|1|AAECAwQFBgcICQoLDA0ODxAREhM=|zKYaAqmSav3Qxr2sffNqWFIcbe4= "
               "ecdsa-sha2-nistp256 AAAAE2VjZHNh laptop  key\r\n"
               "onlytwo ssh-rsa\r\n"
               "h ssh-rsa shortkey");
    auto r = run("list_known_hosts");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        r->dump(),
        R"({"path":")" + file_.string() +
            R"(","entries":[)"
            R"({"lineNumber":3,"hostPattern":"[127.0.0.1]:2222","keyType":"ssh-ed25519",)"
            R"("keyPreview":"AAAAC3NzaC1lZDI1…","hashed":false,"comment":null},)"
            R"({"lineNumber":4,"hostPattern":"|1|AAECAwQFBgcICQoLDA0ODxAREhM=|zKYaAqmSav3Qxr2sffNqWFIcbe4=",)"
            R"("keyType":"ecdsa-sha2-nistp256","keyPreview":"AAAAE2VjZHNh","hashed":true,)"
            R"("comment":"laptop key"},)"
            R"({"lineNumber":6,"hostPattern":"h","keyType":"ssh-rsa","keyPreview":"shortkey",)"
            R"("hashed":false,"comment":null}]})");
}

TEST_F(KnownHostsFile, ReadFailuresAreReported) {
    write_file(file_, "h t \xff\xfe\n");
    EXPECT_EQ(run("list_known_hosts").error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(run("remove_known_host_entry", {{"lineNumber", 1}}).error(),
              "stream did not contain valid UTF-8");
    EXPECT_EQ(read_file(file_), "h t \xff\xfe\n");
}

TEST_F(KnownHostsFile, RemovingFromAMissingFileFails) {
    EXPECT_EQ(run("remove_known_host_entry", {{"lineNumber", 1}}).error(),
              "No such file or directory (os error 2)");
    // A failed removal must not create the file it was looking for.
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(KnownHostsFile, RemovesByListedNumberAndRewritesWithLineFeeds) {
    write_file(file_, "# keep\r\na t k1\r\nb t k2\r\nc t k3");
    // 0640 differs from both the 0600 of a private temporary file and the 0644 usual under umask
    // 022, so finding it afterwards shows that the mode was carried over.
    ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
    auto r = run("remove_known_host_entry", {{"lineNumber", 3}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(read_file(file_), "# keep\na t k1\nc t k3\n");
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), {}), 1);
}

TEST_F(KnownHostsFile, OutOfRangeLineLeavesTheFileAlone) {
    write_file(file_, "a t k1\r\nb t k2\r\n");
    for (int line : {0, 3}) {
        EXPECT_EQ(run("remove_known_host_entry", {{"lineNumber", line}}).error(),
                  "known_hosts entry not found");
        EXPECT_EQ(read_file(file_), "a t k1\r\nb t k2\r\n");
    }
}

TEST_F(KnownHostsFile, RemovingTheOnlyLineLeavesAnEmptyFile) {
    write_file(file_, "a t k1\n");
    ASSERT_TRUE(run("remove_known_host_entry", {{"lineNumber", 1}}));
    EXPECT_EQ(read_file(file_), "");
}

// Also to a file whose name leaves no room for a suffix: the sibling has a short name.
TEST_F(KnownHostsFile, RemovalThroughALinkChangesTheTarget) {
    // Common Linux file systems allow 255 bytes in a name, so only five are left after 250.
    for (std::string name : {std::string("elsewhere"), std::string(250, 'k')}) {
        fs::path real = home_ / name;
        write_file(real, "a t k1\nb t k2\n");
        fs::create_directories(file_.parent_path());
        // create_symlink fails if the name exists, and the second round still finds the link of
        // the first.
        fs::remove(file_);
        fs::create_symlink(real, file_);
        auto r = run("remove_known_host_entry", {{"lineNumber", 1}});
        ASSERT_TRUE(r) << name.size() << ": " << r.error();
        // Renaming a new file over the link itself would leave a regular file here and the target
        // unchanged.
        EXPECT_TRUE(fs::is_symlink(file_));
        EXPECT_EQ(read_file(real), "b t k2\n");
        // The two entries are .ssh and the target; a leftover sibling would be a third.
        EXPECT_EQ(std::distance(fs::directory_iterator(home_), {}), 2) << name.size();
        fs::remove(real);
    }
}

TEST_F(KnownHostsFile, RejectsABadLineNumberArgument) {
    // Unlike 0, which is looked up and not found, -1 already fails as an argument. Only the start
    // of the message is compared.
    EXPECT_EQ(run("remove_known_host_entry", {{"lineNumber", -1}})
                  .error()
                  .rfind("invalid args `lineNumber` for command `remove_known_host_entry`: ", 0),
              0u);
}

// Unlike removal, appending leaves existing CR LF endings as they are. It adds a line feed first
// only where the last line lacks one, so the new entry never joins old text.
TEST_F(KnownHostsFile, AppendingKeepsEverythingElse) {
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"", "new t k\n"},
        {"# mine\n\nx,y t k0\n", "# mine\n\nx,y t k0\nnew t k\n"},
        {"# no final line feed", "# no final line feed\nnew t k\n"},
        {"a t k\r\n", "a t k\r\nnew t k\n"},
    };
    for (const auto& c : cases) {
        write_file(file_, c.before);
        ASSERT_TRUE(append_known_hosts_line(file_, "new t k"));
        EXPECT_EQ(read_file(file_), c.after);
    }
}

TEST_F(KnownHostsFile, AppendingCreatesAPrivateSshFolder) {
    ASSERT_TRUE(append_known_hosts_line(file_, "new t k"));
    EXPECT_EQ(read_file(file_), "new t k\n");
    struct stat st {};
    ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vorla::known_hosts
