#include "json/describe.hpp"

#include <gtest/gtest.h>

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
