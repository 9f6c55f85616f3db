#include "json/describe.hpp"

#include <gtest/gtest.h>

#include "json/payload.hpp"
#include "json/pretty.hpp"
#include "json/values.hpp"

namespace vorla::json {
namespace {

TEST(Describe, NamesEveryKindOfValue) {
    struct Case {
        const char* json;
        const char* found;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"5", "integer `5`"},
        {"-1", "integer `-1`"},
        {"22.0", "floating point `22.0`"},
        {"80.5", "floating point `80.5`"},
        {"1e20", "floating point `100000000000000000000.0`"},
        {"1e-7", "floating point `0.0000001`"},
        {"\"80\"", "string \"80\""},
        {"\"a\\\"b\\n\"", "string \"a\\\"b\\n\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(unexpected(Json::parse(c.json)), c.found) << c.json;
}

TEST(Values, UnsignedSixteenBit) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: reads
    } cases[] = {
        {"0", nullptr},
        {"65535", nullptr},
        {"65536", "invalid value: integer `65536`, expected u16"},
        {"-1", "invalid value: integer `-1`, expected u16"},
        {"22.0", "invalid type: floating point `22.0`, expected u16"},
        {"\"22\"", "invalid type: string \"22\", expected u16"},
        {"null", "invalid type: null, expected u16"},
    };
    for (const auto& c : cases) {
        auto r = read_u16(Json::parse(c.json));
        if (c.error == nullptr)
            EXPECT_TRUE(r.has_value()) << c.json;
        else
            EXPECT_EQ(r.error(), c.error) << c.json;
    }
}

TEST(Values, BytesAndLists) {
    EXPECT_EQ(read_bytes(Json::parse("[0,255]")).value(), (std::vector<std::uint8_t>{0, 255}));
    EXPECT_EQ(read_bytes(Json::parse("[256]")).error(),
              "invalid value: integer `256`, expected u8");
    EXPECT_EQ(read_bytes(Json::parse("\"ab\"")).error(),
              "invalid type: string \"ab\", expected a sequence");
    EXPECT_EQ(read_text_list(Json::parse("[\"a\", 1]")).error(),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(read_u64(Json::parse("18446744073709551615")).value(), UINT64_MAX);
    EXPECT_EQ(read_optional_text(Json::parse("null")).value(), std::nullopt);
    EXPECT_EQ(read_bool(Json::parse("1")).error(), "invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace vorla::json

namespace vorla::json {
namespace {

TEST(Payload, ByteArraysAreHeldCompactlyAndReadLikeArrays) {
    auto p =
        parse_payload(R"({"data": [0, 1, 255], "mixed": [1, 256], "texts": [1, "a"], "empty": [],
                              "nested": [[1, 2], {"a": [3]}], "neg": [-1, 2]})");
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_TRUE((*p)["data"].is_binary());
    EXPECT_EQ(read_bytes((*p)["data"]).value(), (std::vector<std::uint8_t>{0, 1, 255}));
    EXPECT_TRUE((*p)["mixed"].is_array());
    EXPECT_EQ(read_bytes((*p)["mixed"]).error(), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(read_text_list((*p)["data"]).error(), "invalid type: integer `0`, expected a string");
    EXPECT_EQ(read_text_list((*p)["texts"]).error(),
              "invalid type: integer `1`, expected a string");
    EXPECT_TRUE((*p)["empty"].is_array());
    EXPECT_EQ(read_u16((*p)["data"]).error(), "invalid type: sequence, expected u16");
    EXPECT_EQ(Json::parse(compact(Out((*p)["nested"]))), Json::parse("[[1,2],{\"a\":[3]}]"));
    EXPECT_EQ(compact(Out((*p)["neg"])), "[-1,2]");
    EXPECT_FALSE(parse_payload("{\"a\": [1,").has_value());
}

TEST(Payload, ANulByteAnywhereIsRefused) {
    using namespace std::string_literals;
    for (std::string text : {"{\"a\": 1}\0{\"b\": 2}"s, "{\"a\": \0 1}"s, "\0{}"s, "{}\0"s}) {
        auto p = parse_payload(text);
        ASSERT_FALSE(p.has_value()) << text.size();
        EXPECT_EQ(p.error().rfind("NUL byte at offset ", 0), 0u) << p.error();
    }
}

// Long strings (a staged upload's base64 pieces) take a shorter way through the parser: every
// text still reads as the library reads it, and fails with the library's own message.
TEST(Payload, LongStringsReadAsTheLibraryReadsThem) {
    std::string plain(5000, 'A'), base64;
    for (int i = 0; i < 300000; ++i)
        base64 += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i * 7 % 64];
    std::string q = "\"";
    std::string texts[] = {
        R"({"cmd":"append","args":{"stagingId":"abc","data":")" + base64 + R"("},"call":1})",
        "{" + q + plain + R"(":[1,2,3],"b":")" + plain + "\"}",   // a long key
        R"(["a\"b",")" + plain + R"(","c\\",")" + plain + "\"]",  // escaped quote and backslash
        R"(["\")" + plain + "\"]",                                // the quote is escaped
        "[\"" + plain + "\\n" + plain + "\"]",                    // an escape inside: not cut
        "[\"" + plain + "\u00e9\"]",                              // not ASCII: not cut
        "[\"" + plain + "\", [0, 1, 255], \"" + plain + "\"]",
        "[\"" + plain + "\"",                     // unclosed array
        "[\"" + plain,                            // unclosed string
        "[\"" + plain + "\t\"]",                  // a control character in a string
        "[\"" + plain + "\" \"x\"]",              // two values without a comma
        "[1 \"" + plain + "\"]",                  // a failure before the long string
        "{\"a\":\"" + plain + "\",}",             // a trailing comma after it
        "[\"" + plain + "\"] \"" + plain + "\"",  // text after the end
        "\"" + plain + "\\",                      // ends in an escape
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 40) + "…" +
                     text.substr(text.size() - std::min<std::size_t>(text.size(), 20)));
        auto got = parse_payload(text);
        std::string expected_error;
        Json expected;
        try {
            expected = Json::parse(text);
        } catch (const Json::parse_error& e) {
            expected_error = e.what();
        }
        if (expected_error.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error();
            // Byte arrays come back as binary values; compared as the arrays they stand for.
            EXPECT_EQ(Json::parse(compact(Out(*got))), expected);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), expected_error);
        }
    }
}

TEST(Payload, CompactWritesBytesAsNumbers) {
    Out o = Out::object();
    o["fileName"] = "f";
    o["data"] = Out::binary({0, 9, 10, 99, 100, 255});
    o["list"] = Out::array({Out::binary({}), "é\"x"});
    EXPECT_EQ(compact(o),
              "{\"fileName\":\"f\",\"data\":[0,9,10,99,100,255],\"list\":[[],\"é\\\"x\"]}");
}

}  // namespace
}  // namespace vorla::json
