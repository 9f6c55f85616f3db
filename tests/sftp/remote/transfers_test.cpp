/*
 * Transfers run between a local temporary folder and the suite's server and are judged by three
 * things: the bytes that arrive, the progress events, and what is left over in files and
 * connections. A test sends a command through call() and then reads the events the workspace
 * collected. Those events pile up, so a test clears them before a further transfer whose progress
 * it checks. The transfers share the id "t1", which expect_complete looks for. The block
 * arithmetic is tested apart from these, without a session.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "remote_test_base.hpp"
#include "sftp/remote/blocks.hpp"
#include "sftp/shared/growing_file.hpp"
#include "sftp/shared/progress.hpp"

namespace vorla::sftp {
namespace {

// Adds a local folder that is new for each test, so checks that count its files see just what the
// test and its transfers put there.
class SftpTransfers : public SftpRemote {
  protected:
    // The fields that most checks compare, pulled out with their types; payload keeps the whole
    // event for the remaining keys.
    struct Progress {
        std::string event;
        std::uint64_t bytes, total;
        bool done;
        json::Out payload;
    };
    // Takes the recorded events in order and does not filter by name, so a stray event shows up in
    // expect_complete as a wrong name instead of going unnoticed.
    std::vector<Progress> progress() {
        std::vector<Progress> out;
        for (const auto& e : ws_.events().all())
            out.push_back({e.name, e.payload["bytesTransferred"], e.payload["totalBytes"],
                           e.payload["done"], e.payload});
        return out;
    }
    // Start event, chunk events, exactly one done event at the end with every byte.
    void expect_complete(const std::vector<Progress>& events, std::uint64_t total,
                         const std::string& event, const std::string& kind,
                         const std::string& file_name) {
        // The start and the done event are separate even for an empty transfer. Fewer than two
        // would also make front() and back() unusable; the assertion leaves this helper but not
        // the test that called it.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front().bytes, 0u);
        EXPECT_FALSE(events.front().done);
        EXPECT_EQ(events.front().payload["speedBytesPerSecond"], 0.0);
        std::uint64_t last = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& e = events[i];
            EXPECT_EQ(e.event, event);
            EXPECT_EQ(e.total, total);
            // True for the last index alone: with 4 events, done is expected at i = 3 and at no
            // earlier one.
            EXPECT_EQ(e.done, i + 1 == events.size());
            // Equal counts are allowed, since the done event may repeat the count of the last
            // chunk; a count that falls back is an error.
            EXPECT_GE(e.bytes, last);
            last = e.bytes;
            EXPECT_EQ(e.payload["kind"], kind);
            EXPECT_EQ(e.payload["fileName"], file_name);
            EXPECT_EQ(e.payload["sessionId"], id_);
            EXPECT_EQ(e.payload["transferId"], "t1");
        }
        EXPECT_EQ(events.back().bytes, total);
    }

    vorla::test::TempDir local_{"vorla-sftp-local"};
    std::string local(const std::string& relative) const {
        return (local_.path() / relative).string();
    }
};

TEST_F(SftpTransfers, UploadsATreeWithProgress) {
    auto tree = local_.path() / "tree";
    // Patterned, and larger than what an upload keeps in flight, so a piece sent twice or
    // out of place shows.
    std::string big(9 * 1024 * 1024 + 7, '\0');
    // i * 7 repeats every 256 bytes, so the shift adds one more for each 32 KiB: offset 0 holds 0
    // and offset 32768 holds 1. Neighbouring 32 KiB pieces therefore differ and cannot be swapped
    // unnoticed.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 15));
    test::write_bytes(tree / "big.bin", big);
    test::write_bytes(tree / "small/one.txt", "1");
    test::write_bytes(tree / "small/two.txt", "22");
    fs::create_directories(tree / "empty");
    fs::create_symlink("small/one.txt", tree / "link");
    ::chmod(local_.path().c_str(), 0755);

    auto r =
        call("sftp_upload_local_paths",
             {{"directoryPath", at("up")}, {"localPaths", {tree.string()}}, {"transferId", "t1"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    // The 3 bytes on top are one.txt (1) and two.txt (2); the link and the empty folder add
    // nothing to the total. The events carry the name of the chosen folder, not of the files
    // inside it.
    expect_complete(progress(), big.size() + 3, "sftp-upload-progress", "upload", "tree");
    // The server's work folder is on this machine, so diff can read both trees. It compares links
    // as links here and exits with 0 when nothing differs.
    EXPECT_EQ(
        vorla::test::run_program({"diff", "-r", "--no-dereference", tree.string(), at("up/tree")}),
        0);
    EXPECT_TRUE(fs::is_directory(path("up/tree/empty")));
    ASSERT_TRUE(fs::is_symlink(path("up/tree/link")));
    // The target is kept as the relative text it was, so the uploaded link points into the
    // uploaded tree and not back to the source.
    EXPECT_EQ(fs::read_symlink(path("up/tree/link")), "small/one.txt");
    EXPECT_EQ(ws_.established_connections(), 1u) << "the upload's own connection is closed";
}

TEST_F(SftpTransfers, UploadEdgeCases) {
    auto r =
        call("sftp_upload_local_paths",
             {{"directoryPath", at("none")}, {"localPaths", Json::array()}, {"transferId", "t1"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    auto events = progress();
    // With nothing to send, the target folder is still created and the transfer still reports its
    // start and its end.
    ASSERT_EQ(events.size(), 2u);
    // No path is there to take a name from, so fileName falls back to "upload".
    expect_complete(events, 0, "sftp-upload-progress", "upload", "upload");
    EXPECT_TRUE(fs::is_directory(path("none")));

    ws_.events().clear();
    EXPECT_EQ(error_of("sftp_upload_local_paths", {{"directoryPath", at("x")},
                                                   {"localPaths", {local("missing")}},
                                                   {"transferId", "t1"}}),
              "No such file or directory (os error 2)");
    // The local path is looked up before the start event, so a page is never shown a transfer that
    // could not begin.
    EXPECT_TRUE(progress().empty());

    // A path without a name is refused before its size is taken (for "/", the whole disk).
    EXPECT_EQ(error_of("sftp_upload_local_paths", {{"directoryPath", at("x")},
                                                   {"localPaths", {local("missing"), "/"}},
                                                   {"transferId", "t1"}}),
              "invalid local path");
    // The missing path comes first in the list, yet the error is about "/": the names of the whole
    // list are checked before the first size is taken.
    EXPECT_TRUE(progress().empty());

    // A FIFO fails with a text naming it instead of waiting for a writer.
    fs::create_directories(local_.path() / "withfifo");
    test::write_bytes(local_.path() / "withfifo/a", "a");
    ASSERT_EQ(::mkfifo(local("withfifo/pipe").c_str(), 0644), 0);
    std::string error = error_of(
        "sftp_upload_local_paths",
        {{"directoryPath", at("y")}, {"localPaths", {local("withfifo")}}, {"transferId", "t1"}});
    EXPECT_EQ(error, "failed to open local file " + local("withfifo/pipe") + ": '" +
                         local("withfifo/pipe") + "' is a FIFO, not a regular file");
    // The FIFO is met when its turn to be opened comes, after the start event. The transfer has
    // therefore reported progress, but it must not report an end.
    ASSERT_FALSE(progress().empty());
    EXPECT_FALSE(progress().back().done);
}

TEST_F(SftpTransfers, DownloadsToALocalFile) {
    std::string content;
    // The odd 17 bytes keep the size off a round number, so the last piece is a short one.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) content += static_cast<char>(i * 7);
    write("down.bin", content);
    auto r = call(
        "sftp_download_to_local",
        {{"remotePath", at("down.bin")}, {"localPath", local("got.bin")}, {"transferId", "t1"}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(test::sha256_of(local("got.bin")), test::sha256_of(path("down.bin")));
    expect_complete(progress(), content.size(), "sftp-download-progress", "download", "down.bin");

    ws_.events().clear();
    // Files under /proc report size 0 but have content. The download has to read until the end of
    // the file instead of stopping at the reported size, and the total stays 0 while bytes arrive,
    // which is why expect_complete does not fit here.
    ASSERT_TRUE(call(
        "sftp_download_to_local",
        {{"remotePath", "/proc/cpuinfo"}, {"localPath", local("cpuinfo")}, {"transferId", "t1"}}));
    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().total, 0u);
    EXPECT_TRUE(events.back().done);
    EXPECT_GT(fs::file_size(local("cpuinfo")), 0u);

    ws_.events().clear();
    write("empty", "");
    ASSERT_TRUE(
        call("sftp_download_to_local",
             {{"remotePath", at("empty")}, {"localPath", local("empty")}, {"transferId", "t1"}}));
    events = progress();
    // Here size 0 is the truth: one start and one done event, with no chunk between them.
    ASSERT_EQ(events.size(), 2u);
    expect_complete(events, 0, "sftp-download-progress", "download", "empty");
}

// Large files go in blocks over several connections; every byte must land in its place, the
// progress must read as one transfer, and the extra connections must not outlive it (upload)
// or must go back to the pool (download).
TEST_F(SftpTransfers, LargeFilesMoveInBlocksByteExact) {
    std::string content(64 * 1024 * 1024 + 12345, '\0');
    for (std::size_t i = 0; i + 4 <= content.size(); i += 4) {
        // The multiplier is odd, so different word indexes give different 32-bit values: word 0 is
        // 0, word 1 is 2654435761, word 2 wraps round to 1013904226. A block written at the wrong
        // offset changes the hash. The size is one more than a multiple of 4, so the last byte
        // stays zero.
        auto word = static_cast<std::uint32_t>(i / 4 * 2654435761u);
        std::memcpy(content.data() + i, &word, 4);
    }
    test::write_bytes(local_.path() / "large.bin", content);
    ::chmod(local_.path().c_str(), 0755);

    auto up = call(
        "sftp_upload_local_paths",
        {{"directoryPath", at("up")}, {"localPaths", {local("large.bin")}}, {"transferId", "t1"}});
    ASSERT_TRUE(up.has_value()) << up.error();
    EXPECT_EQ(test::sha256_of(at("up/large.bin")), test::sha256_of(local("large.bin")));
    expect_complete(progress(), content.size(), "sftp-upload-progress", "upload", "large.bin");
    EXPECT_EQ(ws_.established_connections(), 1u) << "the upload's connections are closed";

    ws_.events().clear();
    auto down = call("sftp_download_to_local", {{"remotePath", at("up/large.bin")},
                                                {"localPath", local("back.bin")},
                                                {"transferId", "t1"}});
    ASSERT_TRUE(down.has_value()) << down.error();
    EXPECT_EQ(test::sha256_of(local("back.bin")), test::sha256_of(local("large.bin")));
    expect_complete(progress(), content.size(), "sftp-download-progress", "download", "large.bin");
    EXPECT_EQ(idle_count(), kMaxIdleConnections) << "helpers go back to the pool";
    // The session's own connection plus the pooled ones. A helper the pool has no room for must be
    // closed, not merely left out of the pool.
    EXPECT_EQ(ws_.established_connections(), 1u + kMaxIdleConnections);
}

// A file still being written (a picked file being staged) uploads as it grows: the upload
// reads only bytes written, sends every one of them, and names the remote file only once the
// writer says the file is complete. A writer that fails or stops writing, or the application
// closing, ends the upload with nothing left behind; in blocks too.
TEST_F(SftpTransfers, AFileStillBeingWrittenUploadsAsItGrows) {
    // The ways a writer can end. FailsAfterItsLastByte shows that having all the bytes is not yet
    // completion, and StallsHalfway is the one where no call tells the upload that something went
    // wrong.
    enum class End { Complete, FailsHalfway, FailsAfterItsLastByte, Closing, StallsHalfway };
    struct Case {
        const char* what;
        std::uint64_t size;
        End end;
    } cases[] = {
        {"small, completed", (1ull << 20) + 3, End::Complete},
        {"in blocks, completed", kBlockTransferThreshold + 12345, End::Complete},
        {"in blocks, the writer fails halfway", kBlockTransferThreshold + 12345, End::FailsHalfway},
        {"small, the writer fails after its last byte", (1ull << 20) + 3,
         End::FailsAfterItsLastByte},
        {"in blocks, the writer stops halfway", kBlockTransferThreshold + 12345,
         End::StallsHalfway},
        // Last: the application stays closing.
        {"small, the application closes", (1ull << 20) + 3, End::Closing},
    };
    ::chmod(local_.path().c_str(), 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i + 4 <= content.size(); i += 4) {
            // Adding the size makes the content of small and large cases differ from the first
            // word on, which is the size itself: 1048579 for the small ones. A file left from a
            // case of another size could not pass for this one.
            auto word = static_cast<std::uint32_t>(i / 4 * 2654435761u + c.size);
            std::memcpy(content.data() + i, &word, 4);
        }
        std::string name = "growing.bin";
        test::write_bytes(local_.path() / name, "");
        // The stall case gets a limit of 300 ms so that the test does not wait out the default
        // one.
        auto growing = c.end == End::StallsHalfway
                           ? std::make_shared<GrowingFile>(c.size, std::chrono::milliseconds(300))
                           : std::make_shared<GrowingFile>(c.size);
        // Has to come before the upload starts; otherwise the command would find nothing but an
        // empty file under this path.
        publish_growing_file(local(name), growing);
        ws_.events().clear();

        // The upload thread assigns this and the test reads it after join(), so the two never
        // touch it at the same time.
        lib::CommandResult up = std::unexpected(std::string("not run"));
        std::thread upload([&] {
            up = call(
                "sftp_upload_local_paths",
                {{"directoryPath", at("up")}, {"localPaths", {local(name)}}, {"transferId", "t1"}});
        });
        // The first half, then (unless the writer fails or the application closes there) the
        // rest.
        std::ofstream out(local_.path() / name, std::ios::binary);
        std::uint64_t half = c.size / 2;
        // The flush comes before written_up_to, because that call tells the upload it may read
        // this far. Bytes still in the stream's buffer would not be in the file yet.
        out.write(content.data(), static_cast<std::streamsize>(half)).flush();
        growing->written_up_to(half);
        if (c.end == End::FailsHalfway) {
            growing->fail("the file changed while it was read");
        } else if (c.end == End::Closing) {
            ws_.app()->begin_closing();
        } else if (c.end == End::StallsHalfway) {
            // Nothing more comes, and nothing says so.
        } else {
            out.write(content.data() + half, static_cast<std::streamsize>(c.size - half)).flush();
            growing->written_up_to(c.size);
            // Every byte is sent, and still nothing has the name.
            ASSERT_TRUE(ws_.events().wait([&](const auto& events) {
                // Looks for an event that counts every byte while done is still false. The writer
                // has not called complete() at this point, so the upload is waiting for its
                // verdict.
                return std::ranges::any_of(events, [&](const auto& e) {
                    return e.payload["bytesTransferred"] == c.size && !e.payload["done"];
                });
            }));
            EXPECT_FALSE(fs::exists(path("up/" + name)));
            if (c.end == End::Complete)
                growing->complete();
            else
                growing->fail("the file changed while it was read");
        }
        upload.join();
        // Drops the entry once the upload has ended, since the next case publishes a new one under
        // the same path.
        forget_growing_file(local(name));
        if (c.end == End::Complete) {
            ASSERT_TRUE(up.has_value()) << up.error();
            // Compares inside EXPECT_TRUE, so a mismatch does not print two strings of several
            // megabytes.
            EXPECT_TRUE(vorla::test::read_text_file(path("up/" + name)) == content);
            expect_complete(progress(), c.size, "sftp-upload-progress", "upload", name);
            // Takes the finished target away, so that the check for an empty folder below holds
            // for this case too and the next one starts without it.
            fs::remove(path("up/" + name));
        } else {
            ASSERT_FALSE(up.has_value());
            // The writer's own text reaches the caller unchanged; closing and stalling have fixed
            // texts of their own.
            std::string reason = "the file changed while it was read";
            if (c.end == End::Closing) reason = kStoppedByClosing;
            if (c.end == End::StallsHalfway) reason = kStalledGrowingFile;
            EXPECT_EQ(up.error(), reason);
        }
        // is_empty throws for a folder that does not exist. The first case completes and so leaves
        // "up" in place for those that fail.
        EXPECT_TRUE(fs::is_empty(path("up"))) << "no part file and no target";
        fs::remove(local_.path() / name);
    }
    EXPECT_EQ(ws_.established_connections(), 1u) << "the upload's connections are closed";
}

// The blocks cover the file once, in order of offset, and shrink towards the end so that no
// stream is left carrying a large last block alone.
TEST(TransferBlocks, CoverTheFileAndShrinkTowardsTheEnd) {
    // The range runs from a single byte to just over 5 GiB, which no longer fits in 32 bits, so a
    // length or offset cut to that width would show.
    const std::uint64_t totals[] = {1, kSmallestTransferBlock, (64ull << 20) + 12345, 1ull << 30,
                                    (5ull << 30) + 1};
    for (std::uint64_t total : totals) {
        for (std::size_t streams : {1u, 4u, 6u}) {
            SCOPED_TRACE(std::to_string(total) + " in " + std::to_string(streams));
            std::vector<std::uint64_t> lengths;
            for (std::uint64_t at = 0; at < total;) {
                std::uint64_t n = next_block_length(total - at, streams);
                // A zero length would keep this loop from ever ending, so the test stops at once.
                ASSERT_GT(n, 0u);
                ASSERT_LE(n, kTransferBlockSize);
                lengths.push_back(n);
                at += n;
                // Stepping past the end would make total - at wrap round to a huge number.
                // Together with the loop's condition this means the lengths add up to exactly
                // total.
                ASSERT_LE(at, total);
            }
            // Sorted when read backwards means no block is longer than the one before it; equal
            // neighbours are fine.
            ASSERT_TRUE(std::is_sorted(lengths.rbegin(), lengths.rend()));
            // The last round of blocks is no more than half a stream's share of the rest.
            std::uint64_t left = 0;
            // Walks back over the last blocks, one per stream at most. The index is lowered before
            // the second test, so with 10 blocks and 4 streams it visits 9, 8, 7 and 6 and stops
            // at 5; with fewer blocks than streams it ends at the first block.
            for (std::size_t i = lengths.size(); i-- > 0 && lengths.size() - i <= streams;) {
                left += lengths[i];
                // left sums from block i to the end, which is what was still to go when that block
                // was cut. With 4 streams and 40 MiB left, up to 10 MiB passes. The smallest block
                // size is the floor, as the very last blocks could not meet the share otherwise.
                EXPECT_LE(lengths[i], std::max(kSmallestTransferBlock, left / streams));
            }
        }
    }
}

// Once the application is closing, a transfer stops at its next step: the window may not
// wait for it, and a download leaves neither its part file nor a target behind.
TEST_F(SftpTransfers, TransfersStopWhenTheApplicationCloses) {
    // The large size is 16 MiB above the threshold for block transfers, so stopping is also tested
    // with several connections at work.
    const std::uint64_t small = 8ull << 20, large = kBlockTransferThreshold + (16ull << 20);
    // Set after SetUp has connected and before the first transfer, and it stays set for the rest
    // of the test. Other tests have their own workspace and are not affected.
    ws_.app()->begin_closing();
    for (std::uint64_t size : {small, large}) {
        SCOPED_TRACE(size);
        std::string name = "sparse-" + std::to_string(size) + ".bin";
        write(name, "");
        // Growing an empty file leaves a hole that reads as zeros, so a large source costs next to
        // no time or disk space to make.
        fs::resize_file(path(name), size);
        auto down =
            call("sftp_download_to_local",
                 {{"remotePath", at(name)}, {"localPath", local(name)}, {"transferId", "t1"}});
        ASSERT_FALSE(down.has_value());
        EXPECT_EQ(down.error(), kStoppedByClosing);
        EXPECT_TRUE(fs::is_empty(local_.path())) << "no part file and no target";

        test::write_bytes(local_.path() / name, "");
        fs::resize_file(local_.path() / name, size);
        ::chmod(local_.path().c_str(), 0755);
        auto up = call(
            "sftp_upload_local_paths",
            {{"directoryPath", at("up")}, {"localPaths", {local(name)}}, {"transferId", "t1"}});
        ASSERT_FALSE(up.has_value());
        EXPECT_EQ(up.error(), kStoppedByClosing);
        EXPECT_TRUE(fs::is_empty(path("up"))) << "a stopped upload leaves no part behind";
        // The next round's download check needs an empty local folder, so this round's upload
        // source has to go.
        fs::remove(local_.path() / name);
    }
    EXPECT_EQ(ws_.established_connections(), 1u) << "the transfers' own connections are closed";
}

TEST_F(SftpTransfers, AFailedDownloadLeavesTheLocalFileAlone) {
    write("folder/inside", "x");
    write("new.txt", "new");
    // Content and mode both differ from what a fresh download would leave, so either one shows
    // whether the file was touched.
    test::write_bytes(local_.path() / "keep.txt", "precious");
    ::chmod(local("keep.txt").c_str(), 0600);

    EXPECT_EQ(error_of("sftp_download_to_local", {{"remotePath", at("new.txt")},
                                                  {"localPath", local("missing/dir/x")},
                                                  {"transferId", "t1"}}),
              "No such file or directory (os error 2)");
    // A local folder that does not exist is noticed before the start event.
    EXPECT_TRUE(progress().empty());

    // A folder opens like a file on this server and fails at the first read.
    std::string error = error_of(
        "sftp_download_to_local",
        {{"remotePath", at("folder")}, {"localPath", local("keep.txt")}, {"transferId", "t1"}});
    EXPECT_NE(error, "(succeeded)");
    // The remote read fails after the download was accepted, so the existing file may be replaced
    // only when the new content is complete.
    EXPECT_EQ(vorla::test::read_text_file(local_.path() / "keep.txt"), "precious");
    for (const auto& e : progress()) EXPECT_FALSE(e.done);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(local_.path())) ++files;
    // The one file is keep.txt itself.
    EXPECT_EQ(files, 1u) << "no partial file is left behind";

    EXPECT_EQ(error_of("sftp_download_to_local", {{"remotePath", at("nope")},
                                                  {"localPath", local("keep.txt")},
                                                  {"transferId", "t1"}}),
              "[SFTP(2)] no such file");

    ASSERT_TRUE(call(
        "sftp_download_to_local",
        {{"remotePath", at("new.txt")}, {"localPath", local("keep.txt")}, {"transferId", "t1"}}));
    EXPECT_EQ(vorla::test::read_text_file(local_.path() / "keep.txt"), "new");
    struct stat st {};
    ASSERT_EQ(::stat(local("keep.txt").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits. A newly
    // created file would get its mode from the defaults, so 0600 here means the old mode was
    // carried over.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the replaced file keeps its mode";

    ASSERT_EQ(::mkfifo(local("fifo").c_str(), 0644), 0);
    // Opening a FIFO for writing waits until somebody reads from it, so the target's type has to
    // be checked before it is opened.
    EXPECT_EQ(error_of("sftp_download_to_local", {{"remotePath", at("new.txt")},
                                                  {"localPath", local("fifo")},
                                                  {"transferId", "t1"}}),
              "'" + local("fifo") + "' is a FIFO, not a regular file");
}

// A download over an existing file replaces it as every other replacement does: its bits stay
// but never a set-id bit, a link stays and what it points to gets the new content.
TEST_F(SftpTransfers, ADownloadReplacesAnExistingFileAsEveryReplacementDoes) {
    write("new.txt", "new");
    test::write_bytes(local_.path() / "tool", "old");
    ::chmod(local("tool").c_str(), 04755);
    test::write_bytes(local_.path() / "real", "old");
    ::chmod(local("real").c_str(), 0640);
    fs::create_symlink("real", local_.path() / "link");
    for (const char* name : {"tool", "link"})
        ASSERT_TRUE(
            call("sftp_download_to_local",
                 {{"remotePath", at("new.txt")}, {"localPath", local(name)}, {"transferId", "t1"}}))
            << name;
    struct stat st {};
    ASSERT_EQ(::stat(local("tool").c_str(), &st), 0);
    // 04755 without the set-user-id bit is 0755. New content must not run with the owner's rights
    // just because the old file did.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(vorla::test::read_text_file(local_.path() / "tool"), "new");
    EXPECT_TRUE(fs::is_symlink(local_.path() / "link"));
    // The new content went through the link. Replacing the link itself would leave "old" here and
    // turn "link" into a regular file.
    EXPECT_EQ(vorla::test::read_text_file(local_.path() / "real"), "new");
    ASSERT_EQ(::stat(local("real").c_str(), &st), 0);
    // The mode is taken from the file the link points to, not from the link.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(local_.path())) ++files;
    // The three are tool, real and link.
    EXPECT_EQ(files, 3u) << "no sibling is left behind";
}

}  // namespace
}  // namespace vorla::sftp
