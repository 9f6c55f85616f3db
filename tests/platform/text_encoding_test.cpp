#include "platform/text_encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "platform/utf8.hpp"

namespace vorla::platform {
namespace {

struct LabelCase {
    const char* label;
    const char* expected;  // nullptr: no encoding
};

TEST(TextEncodingLabels, FollowTheStandardTableNotIcuAliases) {
    const LabelCase cases[] = {
        {"utf-8", "UTF-8"},
        {"  GBK \t", "GBK"},
        {"gb2312", "GBK"},           // ICU would pick GB2312 proper
        {"latin1", "windows-1252"},  // ICU would pick ISO-8859-1
        {"ISO-8859-1", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"utf-16", "UTF-16LE"},
        {"iso-8859-16", "ISO-8859-16"},
        {"hz-gb-2312", "replacement"},
        {"sjis", "Shift_JIS"},
        {"x-user-defined", "x-user-defined"},
        {"utf-8\v", nullptr},  // vertical tab is not ASCII white space here
        {"klingon", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto e = TextEncoding::for_label(c.label);
        if (c.expected == nullptr) {
            EXPECT_FALSE(e.has_value());
        } else {
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->name(), c.expected);
        }
    }
}

// Each sequence at every offset inside a run of ASCII, so that it falls before, across and
// after the stretches the check skips at once.
TEST(Utf8Check, FindsEachSequenceWhereverItSits) {
    const struct {
        const char* what;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE4\xBD\xA0", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"a lone continuation byte", "\x80", false},
        {"a byte that never occurs", "\xFF", false},
        {"an overlong form", "\xC0\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"a cut sequence", "\xE4\xBD", false},
        {"a lead byte then ASCII", "\xE4x", false},
        // The edges of each form's ranges.
        {"U+0080", "\xC2\x80", true},
        {"an overlong two-byte form", "\xC1\xBF", false},
        {"U+0800", "\xE0\xA0\x80", true},
        {"an overlong three-byte form", "\xE0\x9F\xBF", false},
        {"U+D7FF", "\xED\x9F\xBF", true},
        {"U+E000", "\xEE\x80\x80", true},
        {"U+FFFF", "\xEF\xBF\xBF", true},
        {"U+10000", "\xF0\x90\x80\x80", true},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", false},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"a lead byte above the range", "\xF5\x80\x80\x80", false},
        {"a four-byte form cut after three", "\xF0\x9F\x98", false},
        {"a four-byte form with ASCII last", "\xF0\x9F\x98x", false},
        {"a three-byte form with ASCII last", "\xE4\xBDx", false},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= 40; ++at) {
            std::string text = std::string(at, 'a') + c.bytes + std::string(40 - at, 'b');
            EXPECT_EQ(is_valid_utf8(text), c.valid) << c.what << " at " << at;
            // At the very end too, where a cut sequence has nothing after it.
            EXPECT_EQ(is_valid_utf8(std::string(at, 'a') + c.bytes), c.valid)
                << c.what << " ending " << at;
        }
    }
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(std::string(1000, 'x')));
}

// A stream cut into reads anywhere decodes as the whole does, in UTF-8's broken forms too.
TEST(TextDecoderUtf8, AnyCutIntoReadsGivesTheWholeText) {
    const std::string inputs[] = {
        "a\xC3\xA9"
        "b\xE4\xBD\xA0"
        "c\xF0\x9F\x98\x80"
        "d",
        "\xE4x\xE0\x80\x80y\xED\xA0\x80z",  // broken, overlong, surrogate
        "\xF4\x90\x80\x80\x80\xFF\xC0\xAF"
        "e\xE4\xBD",                             // above U+10FFFF, strays, cut at the end
        "\xE4\xE4\xBD\xA0\xF0\x9F\xE4\xBD\xA0",  // a lead byte cut short by another
    };
    for (const auto& input : inputs) {
        std::string whole = TextEncoding::utf8().decode(input);
        auto bytes = [&](std::size_t from, std::size_t to) {
            return std::span(reinterpret_cast<const std::uint8_t*>(input.data()) + from, to - from);
        };
        for (std::size_t i = 0; i <= input.size(); ++i) {
            for (std::size_t j = i; j <= input.size(); ++j) {
                TextDecoder decoder(TextEncoding::utf8());
                std::string text = decoder.decode(bytes(0, i));
                text += decoder.decode(bytes(i, j));
                text += decoder.decode(bytes(j, input.size()));
                text += decoder.finish();
                ASSERT_EQ(text, whole) << "cut at " << i << " and " << j;
            }
        }
    }
}

struct DecodeCase {
    const char* label;
    std::string bytes;
    std::string text;
};

TEST(TextEncodingDecode, EachChunkIsACompleteInput) {
    const DecodeCase cases[] = {
        {"utf-8", "plain", "plain"},
        {"utf-8", "a\xE4\xB8", "a\xEF\xBF\xBD"},              // cut at the end
        {"utf-8", "\xAD\x87z", "\xEF\xBF\xBD\xEF\xBF\xBDz"},  // tail of a character
        {"utf-8", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},          // no mark handling here
        {"gbk", "\xD6\xD0\xCE\xC4", "中文"},
        {"gbk", "\xD6", "\xEF\xBF\xBD"},
        {"windows-1252", "\x80\x81", "€\xC2\x81"},
        {"iso-8859-16", "\xA4\xAA", "€Ș"},
        {"koi8-r", "\xF0\xD2", "Пр"},
        {"shift_jis", "\x93\xFA\x96\x7B", "日本"},
        {"utf-16le", std::string("a\0b", 3), "a\xEF\xBF\xBD"},
        {"utf-16be", std::string("\0a", 2), "a"},
        {"x-user-defined", "a\x80", "a\xEF\x9E\x80"},
        {"replacement", "anything", "\xEF\xBF\xBD"},
        {"replacement", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.text);
        EXPECT_EQ(TextEncoding::for_label(c.label)->decode(c.bytes), c.text);
    }
}

TEST(TextEncodingEncode, UnmappableCharactersBecomeCharacterReferences) {
    const DecodeCase cases[] = {
        {"windows-1252", "\x80&#20013;", "€中"},
        {"windows-1252", "&#128512;", "😀"},
        {"gbk", "\xD6\xD0", "中"},
        {"gbk", "\x80", "€"},
        {"gbk", "&#128512;", "😀"},  // no four-byte forms in GBK
        {"gb18030", "\xA2\xE3", "€"},
        {"iso-8859-16", "\xAA&#20013;", "Ș中"},
        {"utf-16le", "中", "中"},  // sent as UTF-8
        {"replacement", "中", "中"},
        {"utf-8", "中", "中"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.text);
        EXPECT_EQ(TextEncoding::for_label(c.label)->encode(c.text), c.bytes);
    }
}

TEST(TextLowerCase, IsFullUnicodeLowerCasing) {
    EXPECT_EQ(to_lower_utf8("Password:"), "password:");
    EXPECT_EQ(to_lower_utf8("ПАРОЛЬ"), "пароль");
    EXPECT_EQ(to_lower_utf8("\xC4\xB0"), "i\xCC\x87");  // İ lowers to two code points
    EXPECT_EQ(to_lower_utf8("A\xFFZ"), "a\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace vorla::platform
