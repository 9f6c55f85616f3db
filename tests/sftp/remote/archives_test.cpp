/*
 * Tests compressing and extracting on a remote host, where a shell reads each command line and
 * names must survive quoting. The first test compares the built lines as text. The SftpArchives
 * tests lay out files, send sftp_compress_entry or sftp_extract_entry through the session, and
 * then check the resulting files or the error text. The last test also drives run_remote_command
 * directly to pin down how exit status and error output become a message.
 */
#include <future>

#include "remote_test_base.hpp"

namespace vorla::sftp {
namespace {

TEST(RemoteCommandLines, QuotingAndOptionSafety) {
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added, and the text reopened. Everything else, newline included, is literal there.
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_quote("$HOME `x` \"y\"\n"), "'$HOME `x` \"y\"\n'");
    struct Case {
        const char* path;
        const char* line;
    };
    // set -C makes the > redirection fail when the archive already exists, and the && chain stops
    // at the first failing step, so tar never runs in the wrong folder after a failed cd.
    const Case compress[] = {
        {"/srv/data/logs", "cd -- '/srv/data' && set -C && tar -czf - -- 'logs' > './logs.tar.gz'"},
        {"/srv/data/logs/",
         "cd -- '/srv/data' && set -C && tar -czf - -- 'logs' > './logs.tar.gz'"},
        {"/top", "cd -- '/' && set -C && tar -czf - -- 'top' > './top.tar.gz'"},
        {"/", "cd -- '/' && set -C && tar -czf - -- '' > './.tar.gz'"},
        {"/d/--checkpoint-action=exec=x",
         "cd -- '/d' && set -C && tar -czf - -- '--checkpoint-action=exec=x' > "
         "'./--checkpoint-action=exec=x.tar.gz'"},
        {"/-p/a'b", "cd -- '/-p' && set -C && tar -czf - -- 'a'\\''b' > './a'\\''b.tar.gz'"},
    };
    for (const auto& c : compress) EXPECT_EQ(compress_command_line(c.path), c.line) << c.path;

    // The k in -xzkf keeps tar from replacing existing files, and f comes last because the archive
    // name is its value.
    const Case extract[] = {
        {"/d/a.zip", "cd -- '/d' && unzip './a.zip'"},
        {"/d/a.tar.gz", "cd -- '/d' && tar -xzkf './a.tar.gz'"},
        {"/d/a.tgz", "cd -- '/d' && tar -xzkf './a.tgz'"},
        {"/d/.zip", "cd -- '/d' && unzip './.zip'"},
        {"/d/-x.zip", "cd -- '/d' && unzip './-x.zip'"},
        {"/d/a[1]*?.zip", "cd -- '/d' && unzip './a[[]1][*][?].zip'"},
    };
    for (const auto& c : extract) {
        auto line = extract_command_line(c.path);
        ASSERT_TRUE(line.has_value()) << c.path;
        EXPECT_EQ(*line, c.line);
    }
    // Suffixes are matched by exact case, and an unknown one gives an error instead of falling
    // back to tar as the local extract_command does.
    for (const char* bad :
         {"/d/X.ZIP", "/d/a.tar", "/d/a.gz", "/d/a.rar", "/d/zip", "/", "/d/a.TGZ"}) {
        auto line = extract_command_line(bad);
        ASSERT_FALSE(line.has_value()) << bad;
        EXPECT_EQ(line.error(), kUnsupportedArchive);
    }
}

class SftpArchives : public SftpRemote {};

TEST_F(SftpArchives, CompressAndExtractNamesThatAShellWouldRead) {
    const std::string name = "it's $HOME `date` x";
    write(name + "/inner.txt", "inside");
    auto r = call("sftp_compress_entry", {{"path", at(name)}});
    ASSERT_TRUE(r.has_value()) << r.error();
    std::string listing;
    ASSERT_EQ(vorla::test::run_program({"tar", "-tzf", at(name + ".tar.gz")}, &listing), 0);
    EXPECT_NE(listing.find(name + "/inner.txt"), std::string::npos) << listing;

    // .tgz and .zip unpack into the archive's own folder.
    fs::create_directories(path("x"));
    // Moving the archive away from where it was made shows that extraction follows the archive's
    // present folder.
    fs::rename(path(name + ".tar.gz"), path("x/a.tgz"));
    // The words after the script arrive as $0 and $1, so the shell never parses the awkward name
    // as code.
    vorla::test::run_program(
        {"/bin/sh", "-c", "cd \"$0\" && zip -qr x/b.zip \"$1\"", ws_.work().string(), name});
    fs::remove_all(path(name));
    ws_.give_to_user(ws_.work());
    ASSERT_TRUE(call("sftp_extract_entry", {{"path", at("x/a.tgz")}}));
    EXPECT_EQ(read("x/" + name + "/inner.txt"), "inside");
    fs::create_directories(path("y"));
    // x already holds the files unpacked from a.tgz, so the zip needs a folder without them to
    // avoid a clash.
    fs::rename(path("x/b.zip"), path("y/b.zip"));
    ws_.give_to_user(ws_.work());
    ASSERT_TRUE(call("sftp_extract_entry", {{"path", at("y/b.zip")}}));
    EXPECT_EQ(read("y/" + name + "/inner.txt"), "inside");
}

TEST_F(SftpArchives, ANameThatLooksLikeAnOptionStaysAName) {
    // Read as an option, this name would have GNU tar run "touch PWNED" at a checkpoint.
    const std::string name = "--checkpoint-action=exec=touch PWNED";
    write("opt/" + name, "data");
    auto r = call("sftp_compress_entry", {{"path", at("opt/" + name)}});
    ASSERT_TRUE(r.has_value()) << r.error();
    std::string listing;
    ASSERT_EQ(vorla::test::run_program({"tar", "-tzf", at("opt/" + name + ".tar.gz")}, &listing),
              0);
    EXPECT_EQ(listing, name + "\n");
    // Both places a stray touch could write to are checked: the folder the command changes into
    // and the user's home.
    EXPECT_FALSE(fs::exists(path("opt/PWNED")));
    EXPECT_FALSE(fs::exists(peer_->sshd().user().home / "PWNED"));
}

// Existing files and archives survive: extract and compress are refused, naming the first
// clash, and nothing is written; folders are still merged into.
TEST_F(SftpArchives, ExtractAndCompressNeverReplaceWhatExists) {
    write("src/keep/a.txt", "archived a");
    write("src/keep/b.txt", "archived b");
    write("t/keep/b.txt", "mine");
    ASSERT_EQ(
        vorla::test::run_program({"tar", "-czf", at("t/pack.tar.gz"), "-C", at("src"), "keep"}), 0);
    // Compressing pack.tar.gz appends another .tar.gz, so this is the file that the compress
    // request below would hit.
    write("t/pack.tar.gz.tar.gz", "an older archive");
    ws_.give_to_user(ws_.work());

    EXPECT_EQ(error_of("sftp_extract_entry", {{"path", at("t/pack.tar.gz")}}),
              "'keep/b.txt' already exists in " + at("t"));
    EXPECT_EQ(read("t/keep/b.txt"), "mine");
    // Only b.txt clashes, yet a.txt must stay out too, so the clash has to be found before
    // unpacking starts.
    EXPECT_FALSE(fs::exists(path("t/keep/a.txt"))) << "nothing is extracted";
    EXPECT_EQ(error_of("sftp_compress_entry", {{"path", at("t/pack.tar.gz")}}),
              "'pack.tar.gz.tar.gz' already exists in " + at("t"));
    EXPECT_EQ(read("t/pack.tar.gz.tar.gz"), "an older archive");

    // A link in an archive member's place is a clash too.
    fs::remove(path("t/keep/b.txt"));
    // The link's target does not exist, so a check that follows links would miss the clash.
    fs::create_symlink(path("elsewhere"), path("t/keep/b.txt"));
    EXPECT_EQ(error_of("sftp_extract_entry", {{"path", at("t/pack.tar.gz")}}),
              "'keep/b.txt' already exists in " + at("t"));
    EXPECT_FALSE(fs::exists(path("elsewhere")));

    fs::remove(path("t/keep/b.txt"));
    ASSERT_TRUE(call("sftp_extract_entry", {{"path", at("t/pack.tar.gz")}}));
    EXPECT_EQ(read("t/keep/a.txt"), "archived a");
    EXPECT_EQ(read("t/keep/b.txt"), "archived b");
}

TEST_F(SftpArchives, AZipNameWithWildcardsOpensThatArchiveOnly) {
    // unzip would read "w[1].zip" as a pattern and open "w1.zip" instead.
    write("w/src1/one.txt", "one");
    write("w/src2/two.txt", "two");
    vorla::test::run_program({"/bin/sh", "-c",
                              "cd \"$0\"/src1 && zip -q '../w[1].zip' one.txt && "
                              "cd ../src2 && zip -q ../w1.zip two.txt",
                              at("w")});
    ws_.give_to_user(ws_.work());
    ASSERT_TRUE(call("sftp_extract_entry", {{"path", at("w/w[1].zip")}}));
    EXPECT_EQ(read("w/one.txt"), "one");
    EXPECT_FALSE(fs::exists(path("w/two.txt")));
}

TEST_F(SftpArchives, AZipOverExistingFilesFailsInsteadOfWaitingForAnAnswer) {
    write("z/a.txt", "original");
    // The second zip run replaces the stored entry, so the archive holds "changed" while the disk
    // again holds "original", and an overwrite would show.
    vorla::test::run_program({"/bin/sh", "-c",
                              "cd \"$0\" && zip -q new.zip a.txt && echo changed > a.txt && zip -q "
                              "new.zip a.txt && echo original > a.txt",
                              at("z")});
    ws_.give_to_user(ws_.work());
    // Extraction runs on its own thread so that the listing below can be requested without waiting
    // for it. If unzip waited for an answer about replacing a.txt, get() would not return.
    auto extract = std::async(std::launch::async, [&] {
        return call("sftp_extract_entry", {{"path", at("z/new.zip")}});
    });
    // The session keeps answering while the tool runs.
    auto listing = call("sftp_list_directory", {{"path", at("z")}});
    ASSERT_TRUE(listing.has_value()) << listing.error();
    auto r = extract.get();
    ASSERT_FALSE(r.has_value());
    // A zip clash surfaces as unzip's own exit status and output, not as the "already exists"
    // message seen for tar archives.
    EXPECT_TRUE(r.error().starts_with("Command failed with status 1: ")) << r.error();
    // The newline comes from the last echo in the setup, not from write().
    EXPECT_EQ(read("z/a.txt"), "original\n");
}

TEST_F(SftpArchives, FailuresOfTheCommandAndTheLookup) {
    EXPECT_EQ(error_of("sftp_extract_entry", {{"path", at("X.ZIP")}}), kUnsupportedArchive);
    // The same unsupported path now reports the session, so the session lookup comes before the
    // check of the archive name.
    EXPECT_EQ(error_of("sftp_extract_entry", {{"sessionId", "term-0"}, {"path", at("X.ZIP")}}),
              "session not found");
    std::string error = error_of("sftp_compress_entry", {{"path", at("missing/thing")}});
    // The failure comes from cd, as the parent folder is absent, so the exact status is left open.
    EXPECT_TRUE(error.starts_with("Command failed with status ")) << error;
    EXPECT_NE(error.find("missing"), std::string::npos) << "the host's error output: " << error;

    auto s = session();
    // Error output alone is no failure; the exit status decides.
    EXPECT_TRUE(run_remote_command(s, "echo warning >&2; exit 0").has_value());
    // Byte \377 is not valid UTF-8 and leaves nothing after the prefix.
    auto two = run_remote_command(s, "printf '\\377' >&2; exit 2");
    ASSERT_FALSE(two.has_value());
    EXPECT_EQ(two.error(), "Command failed with status 2: ");
    // Both streams carry far more than a pipe buffer holds, so each must be drained or the command
    // would block before exit 3. Only the 3000000 bytes of error output join the message.
    auto big =
        run_remote_command(s, "head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero; exit 3");
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().size(), std::string("Command failed with status 3: ").size() + 3000000);
    // cat ends only at end of input, so reaching exit 4 shows that the command's input is closed
    // rather than left waiting.
    auto reads_input = run_remote_command(s, "cat; read x; exit 4");
    ASSERT_FALSE(reads_input.has_value());
    EXPECT_EQ(reads_input.error(), "Command failed with status 4: ");
}

}  // namespace
}  // namespace vorla::sftp
