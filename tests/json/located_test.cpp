#include "json/located.hpp"

#include <gtest/gtest.h>

#include <array>

#include "json/record.hpp"

namespace vorla::json {
namespace {

TEST(Located, SyntaxErrorsNameTheirPlace) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}x", "trailing characters at line 1 column 3"},
        {"{}\n \n", nullptr},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":\n  tru}", "expected ident at line 2 column 6"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"[01]", "invalid number at line 1 column 3"},
        {"{\"a\": [", "EOF while parsing a list at line 1 column 7"},
    };
    for (const auto& c : cases) {
        auto r = parse_located(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(r.has_value()) << c.text;
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

TEST(Located, DepthLimit) {
    std::string deep(128, '[');
    deep += std::string(128, ']');
    EXPECT_TRUE(parse_located(deep).has_value());
    std::string deeper(129, '[');
    deeper += std::string(129, ']');
    EXPECT_EQ(parse_located(deeper).error(), "recursion limit exceeded at line 1 column 129");
}

TEST(Located, NumbersBeyondDoubleFailAtTheirEnd) {
    struct Case {
        const char* text;
        const char* error;
        double value;
    } cases[] = {
        {"1e400", "number out of range at line 1 column 5", 0},
        {"[1e309]", "number out of range at line 1 column 6", 0},
        {"{\"a\": -1.5e999}", "number out of range at line 1 column 14", 0},
        {"184467440737095516160000", nullptr, 1.8446744073709552e23},
        {"1e-400", nullptr, 0.0},
        {"1.7976931348623157e308", nullptr, 1.7976931348623157e308},
    };
    for (const auto& c : cases) {
        auto r = parse_located(c.text);
        if (c.error != nullptr) {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        } else {
            ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
            EXPECT_EQ(r->scalar.get<double>(), c.value) << c.text;
        }
    }
}

TEST(Located, StringsAndNumbers) {
    auto r = parse_located(R"(["\u00e9\ud83d\ude00", -5, 18446744073709551615, 1.5])");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->items[0].scalar.get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_TRUE(r->items[1].scalar.is_number_integer());
    EXPECT_TRUE(r->items[2].scalar.is_number_unsigned());
    EXPECT_TRUE(r->items[3].scalar.is_number_float());
}

struct Pair {
    std::string name;
    std::uint64_t at = 0;
};

const RecordSpec<Node, Pair>& pair_spec() {
    static const std::array<Field<Node, Pair>, 2> fields = {{
        {"name", Presence::Required,
         [](const Node& v, Pair& p) -> Error { return read_into(v, p.name, read_text); }},
        {"at", Presence::Required,
         [](const Node& v, Pair& p) -> Error { return read_into(v, p.at, read_u64); }},
    }};
    static const RecordSpec<Node, Pair> spec{"Pair", fields};
    return spec;
}

TEST(Located, RecordMessagesCarryPositions) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"{\"name\": \"a\", \"at\": 1}", nullptr},
        {"{\"name\": \"a\", \"at\": 1, \"other\": [1, {}]}", nullptr},
        {"{\"name\": \"a\"}", "missing field `at` at line 1 column 13"},
        {"{\"name\": \"a\", \"name\": \"b\", \"at\": 1}",
         "duplicate field `name` at line 1 column 20"},
        {"{\"name\": 5, \"at\": 1}",
         "invalid type: integer `5`, expected a string at line 1 column 10"},
        {"{\"name\": null}", "invalid type: null, expected a string at line 1 column 13"},
        {"{\"name\": \"a\", \"at\": -1}",
         "invalid value: integer `-1`, expected u64 at line 1 column 22"},
        {"[\"a\"]", "invalid length 1, expected struct Pair with 2 elements at line 1 column 5"},
        {"[\"a\", 1, 2]", "trailing characters at line 1 column 10"},
        {"\"x\"", "invalid type: string \"x\", expected struct Pair at line 1 column 3"},
        {"[[1]]", "invalid type: sequence, expected a string at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto node = parse_located(c.text);
        ASSERT_TRUE(node.has_value()) << c.text;
        Pair p;
        auto e = read_record(*node, p, pair_spec());
        if (c.error == nullptr) {
            EXPECT_FALSE(e.has_value()) << c.text << ": " << e.value_or("");
        } else {
            ASSERT_TRUE(e.has_value()) << c.text;
            EXPECT_EQ(*e, c.error) << c.text;
        }
    }
}

}  // namespace
}  // namespace vorla::json
