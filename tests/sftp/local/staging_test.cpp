// Files the page streams in pieces before an upload by path: the staging commands through
// vorla-ipc, in a private cache, and the base64 reader beneath them.
#include "sftp/local/staging.hpp"

#include <sys/mount.h>
#include <sys/stat.h>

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

TEST(UploadStaging, Base64) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"AA==", std::string(1, '\0')},
        {"AA", std::string(1, '\0')},
        {"/w==", std::string("\xff")},
        {"aGk=", std::string("hi")},
        {"aGkh", std::string("hi!")},
        {"AP8A/w==", std::string("\0\xff\0\xff", 4)},
        {"+/+/", std::string("\xfb\xff\xbf")},
        {"A", std::nullopt},         // no whole byte
        {"aGk", std::string("hi")},  // unpadded
        {"aGl=", std::nullopt},      // stray bits past the last byte
        {"aG k", std::nullopt},      // not in the alphabet
        {"aG=k", std::nullopt},      // padding inside
        {"aGk==", std::nullopt},     // padding that does not end a group
        {"YQ==YQ==", std::nullopt},  // two texts run together
    };
    for (const auto& c : cases) {
        auto got = decode_base64(c.text);
        if (!c.bytes) {
            EXPECT_FALSE(got) << c.text;
        } else {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes) << c.text;
        }
    }
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

mode_t mode_bits(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
}

class StagingIpc : public ::testing::Test {
  protected:
    std::map<std::string, std::string> folders(const fs::path& cache) {
        return {{"HOME", tmp / "home"}, {"XDG_DATA_HOME", tmp / "data"}, {"XDG_CACHE_HOME", cache}};
    }
    StagingIpc() : ipc(folders(tmp / "cache")) { fs::create_directories(tmp.path() / "home"); }
    fs::path staging() { return tmp / "cache/net.vorla/upload-staging"; }

    TempDir tmp;
    Ipc ipc;
};

// Pieces of every size (a boundary inside a multi-byte run, a last piece needing padding) come
// out byte for byte, in a private file that has its name only once complete, which then
// uploads by path like any local file; discarding removes it.
TEST_F(StagingIpc, PiecesBecomeOnePrivateFileNamedOnlyWhenComplete) {
    std::string bytes(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    auto id = ipc.call("upload_staging_begin", json::object())["ok"].get<std::string>();
    ASSERT_FALSE(id.empty());
    fs::path folder = staging() / id;
    EXPECT_EQ(mode_bits(staging()), 0700u);
    EXPECT_EQ(mode_bits(folder), 0700u);
    EXPECT_EQ(names_in(folder), std::set<std::string>{".part"});
    EXPECT_EQ(mode_bits(folder / ".part"), 0600u);
    std::size_t at = 0;
    for (std::size_t piece : {1ul, 2ul, 3ul, 1024ul * 1024 + 1, 4ul, 2ul * 1024 * 1024}) {
        piece = std::min(piece, bytes.size() - at);
        auto r = ipc.call("upload_staging_append",
                          {{"stagingId", id}, {"data", base64(bytes.substr(at, piece))}});
        ASSERT_TRUE(r.contains("ok")) << r.dump();
        at += piece;
        EXPECT_EQ(names_in(folder), std::set<std::string>{".part"});
    }
    ASSERT_EQ(at, bytes.size());
    auto path = ipc.call("upload_staging_finish", {{"stagingId", id}, {"fileName", "a b.bin"}});
    ASSERT_EQ(path["ok"], (folder / "a b.bin").string()) << path.dump();
    EXPECT_EQ(names_in(folder), std::set<std::string>{"a b.bin"});
    EXPECT_TRUE(read_file(folder / "a b.bin") == bytes);
    EXPECT_EQ(mode_bits(folder / "a b.bin"), 0600u);
    // Finished, it takes no more pieces.
    EXPECT_EQ(ipc.call("upload_staging_append", {{"stagingId", id}, {"data", "AA=="}})["error"],
              "unknown staged upload");

    fs::create_directories(tmp / "out");
    auto copied = ipc.call("local_download_to_local", {{"sessionId", "__vorla_local_files__"},
                                                       {"remotePath", folder / "a b.bin"},
                                                       {"localPath", tmp / "out/a b.bin"},
                                                       {"transferId", "t1"}});
    ASSERT_TRUE(copied.contains("ok")) << copied.dump();
    EXPECT_TRUE(read_file(tmp / "out/a b.bin") == bytes);

    EXPECT_TRUE(ipc.call("upload_staging_discard", {{"stagingId", id}})["ok"].is_null());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(read_file(tmp / "out/a b.bin") == bytes);
}

// The page keeps several pieces on their way, each with its offset: in whatever order they are
// written the file comes out byte for byte, and one with a gap is never named.
TEST_F(StagingIpc, PiecesAtTheirOffsetsInAnyOrder) {
    std::string bytes(1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 977);
    const std::size_t piece = 300 * 1024;
    struct Case {
        const char* name;
        std::vector<std::size_t> order;  // pieces by index
        bool whole;
    } cases[] = {
        {"reversed", {3, 2, 1, 0}, true},
        {"interleaved", {1, 0, 3, 2}, true},
        {"a gap", {0, 1, 3}, false},
    };
    for (const auto& c : cases) {
        auto id = ipc.call("upload_staging_begin", json::object())["ok"].get<std::string>();
        for (std::size_t i : c.order) {
            std::size_t at = i * piece;
            auto r =
                ipc.call("upload_staging_append",
                         {{"stagingId", id},
                          {"offset", at},
                          {"data", base64(bytes.substr(at, std::min(piece, bytes.size() - at)))}});
            ASSERT_TRUE(r.contains("ok")) << c.name << " " << r.dump();
        }
        auto path = ipc.call("upload_staging_finish", {{"stagingId", id}, {"fileName", "f.bin"}});
        if (c.whole) {
            ASSERT_TRUE(path.contains("ok")) << c.name << " " << path.dump();
            EXPECT_TRUE(read_file(path["ok"].get<std::string>()) == bytes) << c.name;
        } else {
            EXPECT_EQ(path["error"], "staged upload has missing pieces") << c.name;
            EXPECT_EQ(names_in(staging()), std::set<std::string>{}) << c.name;
        }
        EXPECT_TRUE(ipc.call("upload_staging_discard", {{"stagingId", id}})["ok"].is_null());
    }
}

// A staged file named while it is written (its upload follows it) has its name at once and
// takes its bytes under it, but no more than the size it was named with; it is not finished a
// second time, and a discard removes it.
TEST_F(StagingIpc, NamedWhileWritten) {
    auto id = ipc.call("upload_staging_begin", json::object())["ok"].get<std::string>();
    fs::path folder = staging() / id;
    ASSERT_TRUE(ipc.call("upload_staging_append", {{"stagingId", id}, {"data", base64("ab")}})
                    .contains("ok"));
    auto named =
        ipc.call("upload_staging_name", {{"stagingId", id}, {"fileName", "a b.bin"}, {"size", 5}});
    ASSERT_EQ(named["ok"], (folder / "a b.bin").string()) << named.dump();
    EXPECT_EQ(names_in(folder), std::set<std::string>{"a b.bin"});
    EXPECT_EQ(mode_bits(folder / "a b.bin"), 0600u);
    ASSERT_TRUE(ipc.call("upload_staging_append", {{"stagingId", id}, {"data", base64("cde")}})
                    .contains("ok"));
    EXPECT_EQ(read_file(folder / "a b.bin"), "abcde");
    EXPECT_EQ(ipc.call("upload_staging_finish", {{"stagingId", id}, {"fileName", "x"}})["error"],
              "staged upload is already named");
    EXPECT_EQ(ipc.call("upload_staging_name",
                       {{"stagingId", id}, {"fileName", "x"}, {"size", 5}})["error"],
              "staged upload is already named");
    EXPECT_TRUE(ipc.call("upload_staging_discard", {{"stagingId", id}})["ok"].is_null());
    EXPECT_FALSE(fs::exists(folder));

    // A byte past the size given is a file that changed: it goes, and takes no more.
    id = ipc.call("upload_staging_begin", json::object())["ok"].get<std::string>();
    ASSERT_TRUE(ipc.call("upload_staging_name", {{"stagingId", id}, {"fileName", "f"}, {"size", 2}})
                    .contains("ok"));
    EXPECT_EQ(
        ipc.call("upload_staging_append", {{"stagingId", id}, {"data", base64("abc")}})["error"],
        "the file changed while it was read");
    EXPECT_EQ(names_in(staging()), std::set<std::string>{});
    EXPECT_EQ(ipc.call("upload_staging_append", {{"stagingId", id}, {"data", "AA=="}})["error"],
              "unknown staged upload");
}

// Every failure leaves nothing behind, and an id that is not one of ours reaches no path.
TEST_F(StagingIpc, FailuresRemoveTheStagedFile) {
    struct Case {
        const char* cmd;
        json args;  // the staging id is added
        std::string error;
    } cases[] = {
        {"upload_staging_append",
         {{"data", "aGk!"}},
         "invalid args `data` for command `upload_staging_append`: not base64 text"},
        {"upload_staging_finish", {{"fileName", ""}}, "invalid file name"},
        {"upload_staging_finish", {{"fileName", ".."}}, "invalid file name"},
        {"upload_staging_finish", {{"fileName", "../escaped"}}, "invalid file name"},
        {"upload_staging_finish", {{"fileName", "a/b"}}, "invalid file name"},
        {"upload_staging_name", {{"fileName", "../escaped"}, {"size", 2}}, "invalid file name"},
        // Already more bytes than it is to have.
        {"upload_staging_name",
         {{"fileName", "f"}, {"size", 1}},
         "the file changed while it was read"},
    };
    for (const auto& c : cases) {
        auto id = ipc.call("upload_staging_begin", json::object())["ok"].get<std::string>();
        ASSERT_TRUE(ipc.call("upload_staging_append", {{"stagingId", id}, {"data", "aGk="}})
                        .contains("ok"));
        json args = c.args;
        args["stagingId"] = id;
        EXPECT_EQ(ipc.call(c.cmd, args)["error"], c.error) << c.cmd << " " << args.dump();
        EXPECT_EQ(names_in(staging()), std::set<std::string>{}) << c.cmd << " " << args.dump();
        EXPECT_EQ(ipc.call("upload_staging_append", {{"stagingId", id}, {"data", "AA=="}})["error"],
                  "unknown staged upload");
    }
    EXPECT_FALSE(fs::exists(tmp / "cache/net.vorla/escaped"));
    write_file(tmp / "victim", "keep");
    for (std::string id : {"", "..", "../../../victim", "nothing-like-it"}) {
        EXPECT_EQ(ipc.call("upload_staging_append", {{"stagingId", id}, {"data", "AA=="}})["error"],
                  "unknown staged upload");
        EXPECT_EQ(
            ipc.call("upload_staging_finish", {{"stagingId", id}, {"fileName", "x"}})["error"],
            "unknown staged upload");
        EXPECT_TRUE(ipc.call("upload_staging_discard", {{"stagingId", id}})["ok"].is_null());
    }
    EXPECT_EQ(read_file(tmp / "victim"), "keep");
    EXPECT_TRUE(fs::exists(tmp / "cache"));
}

// A full disk fails the piece with the system's text and takes the staged file away.
TEST_F(StagingIpc, AFullDiskTakesTheStagedFileAway) {
    fs::path cache = tmp / "small";
    fs::create_directories(cache);
    if (::mount("tmpfs", cache.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "needs root to mount a tmpfs";
    {
        Ipc small(folders(cache));
        auto id = small.call("upload_staging_begin", json::object())["ok"].get<std::string>();
        std::string piece = base64(std::string(200 * 1024, 'x'));
        EXPECT_TRUE(small.call("upload_staging_append", {{"stagingId", id}, {"data", piece}})
                        .contains("ok"));
        EXPECT_EQ(
            small.call("upload_staging_append", {{"stagingId", id}, {"data", piece}})["error"],
            "No space left on device (os error 28)");
        EXPECT_EQ(names_in(cache / "net.vorla/upload-staging"), std::set<std::string>{});
        small.finish();
    }
    ::umount2(cache.c_str(), MNT_DETACH);
}

// What a run that ended mid-upload left is gone once the next one has started.
TEST_F(StagingIpc, StartUpSweepsWhatAnEarlierRunLeft) {
    write_file(staging() / "0123456789abcdef/.part", "half");
    write_file(staging() / "fedcba9876543210/done.bin", "whole");
    vorla::test::IpcDriver next({"--setup-hook"}, folders(tmp / "cache"));
    EXPECT_EQ(next.finish(), 0);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_TRUE(fs::is_directory(staging().parent_path()));
}

}  // namespace
}  // namespace vorla::sftp::local
