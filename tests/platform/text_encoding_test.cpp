#include "platform/text_encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
