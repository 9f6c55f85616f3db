/*
 * Covers the updater's steps from offer to installed program: comparing versions, reading the
 * manifest, verifying the minisign signature, matching the signed file name to the offer, and
 * replacing the executable. Each step is called directly with its own input, so a failure points
 * at one step. The signature tests run the real minisign tool and are skipped without it; the
 * install test builds its packages with tar. Errors are compared as text, so changing a message in
 * the updater means changing it here too.
 */
#include "shell/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fixtures/peers.hpp"

namespace vorla::shell::update {
namespace {

namespace fs = std::filesystem;
using test::read_text_file;
using test::run_program;
using test::write_text_file;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Parts compare as numbers, so 0.10.0 is later than 0.1.0. A pre-release ranks below its release
// and build data does not count. Text that is not a full version, such as "0.1" or "01.2.3" with
// its leading zero, is not newer than anything.
TEST(UpdateVersions, OnlyALaterVersionIsNewer) {
    struct Case {
        const char* offered;
        bool newer;
    } cases[] = {
        {"0.1.1", true},          {"v0.2.0", true}, {"1.0.0", true},
        {"0.1.0", false},         {"0.0.9", false}, {"0.1.0-beta.1", false},
        {"0.1.0+build.7", false}, {"0.10.0", true}, {"0.1", false},
        {"01.2.3", false},        {"", false},      {"latest", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.offered, "0.1.0"), c.newer) << c.offered;
    EXPECT_TRUE(is_newer_version("1.0.0", "1.0.0-rc.1"));
    // Numeric identifiers compare as numbers, 10 over 2; compared as text, "10" would sort first.
    EXPECT_TRUE(is_newer_version("1.0.0-rc.10", "1.0.0-rc.2"));
    // The first identifier decides, "rc" over "alpha", although the other side has more of them.
    EXPECT_TRUE(is_newer_version("1.0.0-rc", "1.0.0-alpha.1"));
}

TEST(UpdateManifest, ThePackageOfThisPlatform) {
    auto flat = read_manifest(
        R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-01","url":"https://u/p.tar.gz","signature":"c2ln"})");
    ASSERT_TRUE(flat.has_value()) << flat.error();
    EXPECT_EQ(flat->version, "0.2.0");
    EXPECT_EQ(flat->notes, "n");
    EXPECT_EQ(flat->date, "2026-12-01");
    EXPECT_EQ(flat->url, "https://u/p.tar.gz");
    auto platforms = read_manifest(
        R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://w","signature":"w"},"linux-x86_64":{"url":"https://l","signature":"l"}}})");
    ASSERT_TRUE(platforms.has_value()) << platforms.error();
    // Chosen by its platform key: the Windows entry stands first in the manifest and must not win.
    EXPECT_EQ(platforms->url, "https://l");
    EXPECT_EQ(platforms->notes, std::nullopt);
    struct Case {
        const char* text;
        const char* error;
    } bad[] = {
        {"[]", "the update manifest is not a JSON object"},
        {"{\"version\":\"next\",\"url\":\"https://u\",\"signature\":\"s\"}",
         "the update manifest has no valid version"},
        {"{\"version\":\"0.2.0\",\"platforms\":{\"darwin-aarch64\":{}}}",
         "the update manifest offers no package for linux-x86_64"},
        {"{\"version\":\"0.2.0\",\"signature\":\"s\"}", "the update manifest has no package url"},
        {"{\"version\":\"0.2.0\",\"url\":\"https://u\"}",
         "the update manifest has no package signature"},
    };
    for (const auto& c : bad) EXPECT_EQ(read_manifest(c.text).error(), c.error) << c.text;
}

// Key pairs and signatures made by minisign itself.
class UpdateSignature : public ::testing::Test {
  protected:
    // Runs before each test of the fixture, and a skip or fatal failure here keeps the test body
    // from running. -W makes keys without a password, so minisign does not stop to ask for one.
    // Two pairs are made so that a signature can be checked against the wrong key.
    void SetUp() override {
        if (run_program({"sh", "-c", "command -v minisign"}) != 0)
            GTEST_SKIP() << "minisign is not installed";
        for (const char* name : {"a", "b"})
            ASSERT_EQ(run_program(
                          {"minisign", "-G", "-W", "-p", key(name, "pub"), "-s", key(name, "key")}),
                      0);
        write_text_file(dir_.path() / "package", "the package bytes\n");
    }
    std::string key(const char* name, const char* ext) const {
        return (dir_.path() / (std::string(name) + "." + ext)).string();
    }
    // The signature file's text; `legacy` signs the whole file instead of its hash.
    std::string sign(const char* name, bool legacy) const {
        // Each call writes the same package.minisig, so the text is returned instead of the path
        // and an earlier signature survives the next call. The check is an EXPECT because a fatal
        // assertion cannot be used in a function that returns a value.
        std::string file = (dir_.path() / "package").string();
        std::vector<std::string> argv = {"minisign", "-S", "-s", key(name, "key"),
                                         "-m",       file, "-t", "vorla 0.2.0"};
        if (legacy) argv.push_back("-l");
        EXPECT_EQ(run_program(argv), 0);
        return read_text_file(file + ".minisig");
    }
    static std::string base64(const std::string& text) {
        std::string out;
        // The text is passed as the shell's $0 and not pasted into the script, so its quotes and
        // newlines need no escaping. printf %s adds no newline, and -w0 keeps the output on one
        // line.
        run_program({"sh", "-c", "printf %s \"$0\" | base64 -w0", text}, &out);
        return out;
    }
    test::TempDir dir_{"vorla-update-sig"};
};

TEST_F(UpdateSignature, GoodTamperedForeignAndAlteredComment) {
    // Must match what SetUp wrote byte for byte, newline included, since that file is what gets
    // signed.
    Bytes package = bytes_of("the package bytes\n");
    std::string pub_a = base64(read_text_file(key("a", "pub")));
    // Left as plain text while the other key is base64, so the "another key" case also shows that
    // a key file's own text can be read.
    std::string pub_b = read_text_file(key("b", "pub"));
    std::string hashed = sign("a", false);
    std::string legacy = sign("a", true);
    std::string altered = hashed;
    // Only the comment changes, 11 characters for 11. The signature over the package still fits,
    // so the failure has to come from the separate signature that covers the trusted comment.
    altered.replace(altered.find("vorla 0.2.0"), 11, "vorla 9.9.9");
    struct Case {
        const char* name;
        std::string key, signature;
        Bytes data;
        std::string error;  // empty: verifies
    } cases[] = {
        {"prehashed", pub_a, base64(hashed), package, ""},
        {"prehashed, signature as text", pub_a, hashed, package, ""},
        {"legacy", pub_a, base64(legacy), package, ""},
        {"tampered package", pub_a, base64(hashed), bytes_of("the package bytes!\n"),
         "the update's signature does not match the downloaded package"},
        {"tampered legacy package", pub_a, base64(legacy), bytes_of("The package bytes\n"),
         "the update's signature does not match the downloaded package"},
        {"another key", pub_b, base64(hashed), package, "the update is signed with key "},
        {"altered trusted comment", pub_a, base64(altered), package,
         "the update signature's trusted comment does not verify"},
        {"not a signature", pub_a, base64("hello"), package,
         "invalid update signature: not a minisign signature"},
        {"not a key", base64("hello"), base64(hashed), package,
         "the configured update key is not a minisign public key"},
    };
    for (const auto& c : cases) {
        auto r = verify_minisign(c.key, c.signature, c.data);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
            // Success returns the trusted comment, here the text that sign passed with -t.
            EXPECT_EQ(*r, "vorla 0.2.0") << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            // Compares the start only, because some messages go on with details such as the id of
            // a key made for this run.
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
        }
    }
}

TEST_F(UpdateSignature, AFileIsCheckedInPlaceAndTheCommentAloneBeforeADownload) {
    std::string file = (dir_.path() / "package").string();
    // No -t here, so minisign writes its default comment with timestamp and file name, the form
    // check_signed_package reads further down.
    ASSERT_EQ(run_program({"minisign", "-S", "-s", key("a", "key"), "-m", file}), 0);
    std::string signature = read_text_file(file + ".minisig");
    std::string pub = read_text_file(key("a", "pub"));
    // Takes no package, so the comment can be read before there is one to check.
    auto comment = signed_trusted_comment(pub, signature);
    ASSERT_TRUE(comment) << comment.error();
    // The signing tool's default comment names the file it signed.
    EXPECT_NE(comment->find("\tfile:package"), std::string::npos) << *comment;
    auto verified = verify_minisign_file(pub, signature, file);
    ASSERT_TRUE(verified) << verified.error();
    // A decision made on the comment before the download still holds for the verified file only if
    // both calls return the same text.
    EXPECT_EQ(*verified, *comment);
    // Rewrites the same path while the signature text stays as it was, so the new content alone
    // causes the mismatch.
    write_text_file(dir_.path() / "package", "the package bytes?\n");
    EXPECT_EQ(verify_minisign_file(pub, signature, file).error(),
              "the update's signature does not match the downloaded package");
}

TEST(UpdateRelease, WhatIsInstalledIsWhatWasSigned) {
    const std::string comment =
        "timestamp:1765843200\tfile:vorla_0.2.0_linux-x86_64.tar.gz\thashed";
    // The name after "file:" must equal the last part of the address, taken without query and
    // fragment and with escapes decoded: "vorla%200.2.0.tar.gz" gives "vorla 0.2.0.tar.gz". Then
    // the name must carry the offered version, where a leading "v" in the offer does not matter.
    // Names are compared first: with 9.9.9 in both address and offer, the error is about the file
    // and not the version.
    struct Case {
        std::string comment, url, version, error;  // empty: accepted
    } cases[] = {
        {comment, "https://r.example/v/vorla_0.2.0_linux-x86_64.tar.gz", "0.2.0", ""},
        {comment, "https://r.example/vorla_0.2.0_linux-x86_64.tar.gz?x=1#top", "v0.2.0", ""},
        {"timestamp:1\tfile:vorla 0.2.0.tar.gz", "https://r/vorla%200.2.0.tar.gz", "0.2.0", ""},
        {"timestamp:1\tfile:0.2.0", "https://r/0.2.0", "0.2.0", ""},
        {"timestamp:1\tfile:vorla-0.2.0", "https://r/vorla-0.2.0", "0.2.0", ""},
        {"timestamp:1\tfile:vorla_2.0.0-rc1_amd64.tar.gz", "https://r/vorla_2.0.0-rc1_amd64.tar.gz",
         "2.0.0-rc1", ""},
        {comment, "https://r.example/vorla_9.9.9_linux-x86_64.tar.gz", "9.9.9",
         "the update signature is for vorla_0.2.0_linux-x86_64.tar.gz, not for "
         "vorla_9.9.9_linux-x86_64.tar.gz"},
        {comment, "https://r.example/vorla_0.2.0_linux-x86_64.tar.gz", "9.9.9",
         "the signed package vorla_0.2.0_linux-x86_64.tar.gz is not version 9.9.9"},
        {"timestamp:1\tfile:vorla-10.2.0.tar.gz", "https://r/vorla-10.2.0.tar.gz", "0.2.0",
         "the signed package vorla-10.2.0.tar.gz is not version 0.2.0"},
        {"timestamp:1\tfile:vorla-0.2.0.1.tar.gz", "https://r/vorla-0.2.0.1.tar.gz", "0.2.0",
         "the signed package vorla-0.2.0.1.tar.gz is not version 0.2.0"},
        {"vorla 0.2.0", "https://r/vorla-0.2.0.tar.gz", "0.2.0",
         "the update signature names no package file"},
        {"timestamp:1\tfile:", "https://r/vorla-0.2.0.tar.gz", "0.2.0",
         "the update signature names no package file"},
    };
    for (const auto& c : cases) {
        auto r = check_signed_package(c.comment, c.url, c.version);
        if (c.error.empty())
            EXPECT_TRUE(r) << c.url << ": " << r.error();
        else
            EXPECT_EQ(r ? std::string("accepted") : r.error(), c.error) << c.url;
    }
}

// A name only carries the offered version when nothing after it can go on with the version:
// a pre-release, a build or a further number of its own is another version.
TEST(UpdateRelease, TheSignedNameCarriesExactlyTheOfferedVersion) {
    struct Case {
        std::string name;
        bool carries;  // of version 2.0.0
    } cases[] = {
        {"vorla_2.0.0_amd64.tar.gz", true},
        {"vorla-2.0.0.tar.gz", true},
        {"vorla 2.0.0 amd64.tar.gz", true},
        {"v2.0.0", true},
        {"vorla_2.0.0-rc1_amd64.tar.gz", false},
        {"vorla_2.0.0-1_amd64.tar.gz", false},
        {"vorla-2.0.0-linux-x86_64.tar.gz", false},
        {"vorla_2.0.0+b1_amd64.tar.gz", false},
        {"vorla_2.0.0rc1.tar.gz", false},
        {"vorla_2.0.0~rc1.tar.gz", false},
        {"vorla-2.0.0.1.tar.gz", false},
        {"vorla-12.0.0.tar.gz", false},
        {"vorla-1.2.0.0.tar.gz", false},
        {"vorla.tar.gz", false},
    };
    for (const auto& c : cases) {
        // The address is built from the same name, so the file comparison passes and the version
        // alone decides.
        auto r =
            check_signed_package("timestamp:1\tfile:" + c.name, "https://r/" + c.name, "2.0.0");
        if (c.carries)
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        else
            EXPECT_EQ(r ? std::string("accepted") : r.error(),
                      "the signed package " + c.name + " is not version 2.0.0")
                << c.name;
    }
}

TEST(UpdateInstall, ReplacesTheExecutableOrLeavesItAlone) {
    test::TempDir dir("vorla-update-install");
    fs::path exe = dir.path() / "bin" / "vorla";
    fs::create_directories(exe.parent_path());
    // Mode 0750 differs from the 0755 given to packaged files, so the check at the end can tell
    // whose mode the installed program has.
    write_text_file(exe, "old program", 0750);
    // Packs one file under its bare name; -C keeps the directory out of the archive. The source
    // directory is emptied first, so a member of an earlier package cannot slip in. The archive
    // path is reused, which is why the bytes are returned and not the path.
    auto package_of = [&](const std::string& member, const std::string& content) {
        fs::path src = dir.path() / "src";
        fs::remove_all(src);
        fs::create_directories(src);
        write_text_file(src / member, content, 0755);
        fs::path out = dir.path() / "package.tar.gz";
        EXPECT_EQ(run_program({"tar", "-czf", out.string(), "-C", src.string(), member}), 0);
        std::ifstream in(out, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), {});
    };
    // Both failures run before the successful install, because they expect the old program to be
    // still in place.
    struct Case {
        const char* name;
        Bytes package;
        std::string error;
    } failing[] = {
        {"no vorla inside", package_of("other", "x"),
         "the update package holds no vorla executable"},
        {"not an archive", bytes_of("garbage"), "the update package holds no vorla executable"},
    };
    for (const auto& c : failing) {
        auto r = install_package(c.package, exe.string());
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(read_text_file(exe), "old program") << c.name;
        // The executable must be the only entry in its directory, so a failed install may leave no
        // temporary file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(exe.parent_path()), {}), 1) << c.name;
    }
    auto r = install_package(package_of("vorla", "new program"), exe.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(read_text_file(exe), "new program");
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode. The result is the replaced program's mode,
    // not the 0755 from the package.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(std::distance(fs::directory_iterator(exe.parent_path()), {}), 1);
}

TEST(UpdateHttp, OnlyHttpsAddresses) {
    EXPECT_EQ(fetch_text("http://127.0.0.1:1/update", {}).error(),
              "the update address is not an https address: http://127.0.0.1:1/update");
    // An https address passes the scheme check and fails later, in the request itself, since
    // nothing is expected to listen on port 1. Only the prefix is compared, as the rest is the
    // reason for the failed connection.
    auto refused = fetch_text("https://127.0.0.1:1/update", {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().rfind("update request failed: ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace vorla::shell::update
