/*
 * Fixes the exact JSON text of the listing, file content, download and size records, along with
 * the wording of SFTP and session errors. Each test builds a record, serializes it and compares
 * the compact text as a whole, so a change in key order, number format or null handling shows up.
 * The error texts are plain functions of a status code, with one common text for codes that have
 * no own wording.
 */
#include "sftp/shared/records.hpp"

#include <gtest/gtest.h>

#include "json/pretty.hpp"
#include "sftp/shared/frame.hpp"

namespace vorla::sftp {
namespace {

TEST(Records, CompactJsonWithEveryKeyInOrder) {
    DirectoryListing listing{"/d", "/home/u", {}};
    // Missing time and permissions are written as null; the keys are not left out.
    listing.entries.push_back(
        {"Tool.app", "/d/Tool.app", true, true, 0, std::nullopt, std::nullopt});
    // The size is 5 × 2^30, more than 32 bits hold, and octal 0100644 appears as decimal 33188.
    listing.entries.push_back(
        {"a \"q\"", "/d/a \"q\"", false, false, 5368709120ull, 1700000000ull, 0100644u});
    EXPECT_EQ(
        json::compact(serialize_directory_listing(listing)),
        R"({"currentPath":"/d","homePath":"/home/u","entries":[)"
        R"({"name":"Tool.app","path":"/d/Tool.app","isDirectory":true,"isPackage":true,"size":0,"modified":null,"permissions":null},)"
        R"({"name":"a \"q\"","path":"/d/a \"q\"","isDirectory":false,"isPackage":false,"size":5368709120,"modified":1700000000,"permissions":33188}]})");
    EXPECT_EQ(json::compact(serialize_directory_listing({"/e", "/h", {}})),
              R"({"currentPath":"/e","homePath":"/h","entries":[]})");
}

TEST(Records, TextDownloadAndSizes) {
    // The length 6 covers three bytes of byte order mark, "x", a zero byte and "y". The mark is
    // kept and the zero byte is escaped, so the content reaches the reader unaltered.
    EXPECT_EQ(json::compact(serialize_text_file_content({"p", std::string("\xEF\xBB\xBFx\0y", 6)})),
              "{\"path\":\"p\",\"content\":\"\xEF\xBB\xBFx\\u0000y\"}");
    // Bytes are written as numbers from 0 to 255; a signed char would turn 255 into -1.
    EXPECT_EQ(json::compact(serialize_file_download({"f.bin", {0, 255, 7}})),
              R"({"fileName":"f.bin","data":[0,255,7]})");
    EXPECT_EQ(json::compact(serialize_file_download({"e", {}})), R"({"fileName":"e","data":[]})");
    // Input order and repeated paths are kept, so the caller can match results to its request by
    // position.
    EXPECT_EQ(json::compact(serialize_entry_sizes({{"/a", 1}, {"/b", 0}, {"/a", 1}})),
              R"([{"path":"/a","size":1},{"path":"/b","size":0},{"path":"/a","size":1}])");
    EXPECT_EQ(json::compact(serialize_entry_sizes({})), "[]");
}

TEST(FrameTexts, SftpStatusTexts) {
    struct Case {
        std::uint64_t status;
        const char* text;
    };
    // 21 is the last status here with a text of its own; 22 and 0 both get the common one.
    const Case cases[] = {
        {1, "[SFTP(1)] end of file"},           {2, "[SFTP(2)] no such file"},
        {3, "[SFTP(3)] permission denied"},     {11, "[SFTP(11)] file already exists"},
        {18, "[SFTP(18)] directory not empty"}, {21, "[SFTP(21)] link loop"},
        {22, "[SFTP(22)] unknown error"},       {0, "[SFTP(0)] unknown error"}};
    for (const auto& c : cases) EXPECT_EQ(sftp_status_error_text(c.status), c.text);
    EXPECT_EQ(ssh_library_error_text(-34, "path provided contains a 0 byte"),
              "[Session(-34)] path provided contains a 0 byte");
}

}  // namespace
}  // namespace vorla::sftp
