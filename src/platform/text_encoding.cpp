/*
 * Converts bytes in a named encoding to UTF-8 and back. A label is trimmed, lowered and searched
 * in a sorted table, which leads to a static EncodingEntry; its method then picks the path: UTF-8
 * checked directly, an ICU converter, a 128-entry table for the upper byte half, or a lone U+FFFD.
 * The ICU and table encoders take their text by way of UTF-16. TextEncoding handles whole inputs,
 * while TextDecoder takes chunks, keeps a character cut at a chunk's end for the next call, and
 * needs finish() once the input is over.
 */
#include "platform/text_encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/utf8.hpp"

namespace vorla::platform {

enum class Method { Utf8, Icu, SingleByte, Replacement };

// One row per encoding. TextEncoding keeps a bare pointer to its row, so rows must live as long as
// the program. Icu rows use the converter names, SingleByte rows use `high_half`, and the fields a
// method does not use stay null.
struct EncodingEntry {
    const char* name;
    Method method;
    const char* decoder = nullptr;  // ICU converter names
    const char* encoder = nullptr;
    const char16_t* high_half = nullptr;  // bytes 0x80..0xFF of a table of our own
    // Makes encode() write UTF-8 although decoding uses another method; such rows need no encoder
    // name.
    bool encodes_as_utf8 = false;
};

namespace {

// ICU has no ISO-8859-16 table; the 0x80..0x9F half is the C1 controls as in the standard.
constexpr std::array<char16_t, 128> kIso8859_16 = [] {
    std::array<char16_t, 128> t{};
    for (int i = 0; i < 32; ++i) t[i] = static_cast<char16_t>(0x80 + i);
    // Index 0 stands for byte 0xA0. Byte 0xA4, for example, is upper[4], stored at t[36], and
    // reads as U+20AC.
    const char16_t upper[96] = {
        0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218,
        0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D,
        0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0,
        0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB,
        0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6,
        0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1,
        0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC,
        0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,
        0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};
    for (int i = 0; i < 96; ++i) t[32 + i] = upper[i];
    return t;
}();

// Maps byte 0x80 to U+F780 and so on up to 0xFF at U+F7FF, in the private use area, so every high
// byte has a distinct character and survives decoding and encoding.
constexpr std::array<char16_t, 128> kUserDefined = [] {
    std::array<char16_t, 128> t{};
    for (int i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(0xF780 + i);
    return t;
}();

// ICU's aliases are not the standard's ("latin1" is windows-1252 there, "gb2312" is GBK), so
// every label goes through this table and ICU is opened by exact converter name.
const EncodingEntry kUtf8{"UTF-8", Method::Utf8};
const EncodingEntry kIbm866{"IBM866", Method::Icu, "ibm-866_P100-1995", "ibm-866_P100-1995"};
const EncodingEntry kIso2{"ISO-8859-2", Method::Icu, "ibm-912_P100-1995", "ibm-912_P100-1995"};
const EncodingEntry kIso3{"ISO-8859-3", Method::Icu, "ibm-913_P100-2000", "ibm-913_P100-2000"};
const EncodingEntry kIso4{"ISO-8859-4", Method::Icu, "ibm-914_P100-1995", "ibm-914_P100-1995"};
const EncodingEntry kIso5{"ISO-8859-5", Method::Icu, "ibm-915_P100-1995", "ibm-915_P100-1995"};
const EncodingEntry kIso6{"ISO-8859-6", Method::Icu, "ibm-1089_P100-1995", "ibm-1089_P100-1995"};
const EncodingEntry kIso7{"ISO-8859-7", Method::Icu, "ibm-9005_X110-2007", "ibm-9005_X110-2007"};
const EncodingEntry kIso8{"ISO-8859-8", Method::Icu, "ibm-5012_P100-1999", "ibm-5012_P100-1999"};
// Shares its converter with ISO-8859-8; only the name reported to the caller differs.
const EncodingEntry kIso8i{"ISO-8859-8-I", Method::Icu, "ibm-5012_P100-1999", "ibm-5012_P100-1999"};
const EncodingEntry kIso10{"ISO-8859-10", Method::Icu, "iso-8859_10-1998", "iso-8859_10-1998"};
const EncodingEntry kIso13{"ISO-8859-13", Method::Icu, "ibm-921_P100-1995", "ibm-921_P100-1995"};
const EncodingEntry kIso14{"ISO-8859-14", Method::Icu, "iso-8859_14-1998", "iso-8859_14-1998"};
const EncodingEntry kIso15{"ISO-8859-15", Method::Icu, "ibm-923_P100-1998", "ibm-923_P100-1998"};
const EncodingEntry kIso16{"ISO-8859-16", Method::SingleByte, nullptr, nullptr, kIso8859_16.data()};
const EncodingEntry kKoi8r{"KOI8-R", Method::Icu, "ibm-878_P100-1996", "ibm-878_P100-1996"};
const EncodingEntry kKoi8u{"KOI8-U", Method::Icu, "ibm-1168_P100-2002", "ibm-1168_P100-2002"};
const EncodingEntry kMac{"macintosh", Method::Icu, "macos-0_2-10.2", "macos-0_2-10.2"};
const EncodingEntry kMacCyr{"x-mac-cyrillic", Method::Icu, "macos-7_3-10.2", "macos-7_3-10.2"};
const EncodingEntry kWin874{"windows-874", Method::Icu, "windows-874-2000", "windows-874-2000"};
const EncodingEntry kWin1250{"windows-1250", Method::Icu, "ibm-5346_P100-1998",
                             "ibm-5346_P100-1998"};
const EncodingEntry kWin1251{"windows-1251", Method::Icu, "ibm-5347_P100-1998",
                             "ibm-5347_P100-1998"};
const EncodingEntry kWin1252{"windows-1252", Method::Icu, "ibm-5348_P100-1997",
                             "ibm-5348_P100-1997"};
const EncodingEntry kWin1253{"windows-1253", Method::Icu, "ibm-5349_P100-1998",
                             "ibm-5349_P100-1998"};
const EncodingEntry kWin1254{"windows-1254", Method::Icu, "ibm-5350_P100-1998",
                             "ibm-5350_P100-1998"};
const EncodingEntry kWin1255{"windows-1255", Method::Icu, "ibm-9447_P100-2002",
                             "ibm-9447_P100-2002"};
const EncodingEntry kWin1256{"windows-1256", Method::Icu, "ibm-9448_X100-2005",
                             "ibm-9448_X100-2005"};
const EncodingEntry kWin1257{"windows-1257", Method::Icu, "ibm-9449_P100-2002",
                             "ibm-9449_P100-2002"};
const EncodingEntry kWin1258{"windows-1258", Method::Icu, "ibm-5354_P100-1998",
                             "ibm-5354_P100-1998"};
// GBK decodes with the GB18030 decoder and encodes without four-byte sequences.
const EncodingEntry kGbk{"GBK", Method::Icu, "gb18030", "windows-936-2000"};
const EncodingEntry kGb18030{"gb18030", Method::Icu, "gb18030", "gb18030"};
const EncodingEntry kBig5{"Big5", Method::Icu, "ibm-1375_P100-2008", "ibm-1375_P100-2008"};
const EncodingEntry kEucJp{"EUC-JP", Method::Icu, "euc-jp-2007", "euc-jp-2007"};
const EncodingEntry kIso2022Jp{"ISO-2022-JP", Method::Icu, "ISO_2022,locale=ja,version=0",
                               "ISO_2022,locale=ja,version=0"};
const EncodingEntry kShiftJis{"Shift_JIS", Method::Icu, "ibm-943_P15A-2003", "ibm-943_P15A-2003"};
const EncodingEntry kEucKr{"EUC-KR", Method::Icu, "windows-949-2000", "windows-949-2000"};
// Has no converter and no table: decoding non-empty input gives a single U+FFFD, whatever the
// bytes are.
const EncodingEntry kReplacement{"replacement", Method::Replacement, nullptr, nullptr, nullptr,
                                 true};
// The encoder may be null only because encodes_as_utf8 is set: encode() tests that flag first.
// Without it the null would reach ucnv_open, which then opens ICU's default converter.
const EncodingEntry kUtf16be{"UTF-16BE", Method::Icu, "UTF-16BE", nullptr, nullptr, true};
const EncodingEntry kUtf16le{"UTF-16LE", Method::Icu, "UTF-16LE", nullptr, nullptr, true};
const EncodingEntry kUserDefinedEntry{"x-user-defined", Method::SingleByte, nullptr, nullptr,
                                      kUserDefined.data()};

// The view points into a string literal and the entry at a static row, so neither is owned here.
struct Label {
    std::string_view label;
    const EncodingEntry* entry;
};

// The standard's label table, sorted for binary search.
std::vector<Label> build_labels() {
    std::vector<Label> labels;
    // Labels must be written in lower case, because for_label lowers its input before it compares.
    auto add = [&](const EncodingEntry& e, std::initializer_list<std::string_view> names) {
        for (auto n : names) labels.push_back({n, &e});
    };
    add(kUtf8, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
                "x-unicode20utf8"});
    add(kIbm866, {"866", "cp866", "csibm866", "ibm866"});
    add(kIso2, {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                "iso_8859-2:1987", "l2", "latin2"});
    add(kIso3, {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                "iso_8859-3:1988", "l3", "latin3"});
    add(kIso4, {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                "iso_8859-4:1988", "l4", "latin4"});
    add(kIso5, {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5",
                "iso88595", "iso_8859-5", "iso_8859-5:1988"});
    add(kIso6, {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
                "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                "iso_8859-6", "iso_8859-6:1987"});
    add(kIso7,
        {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
         "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"});
    add(kIso8, {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e",
                "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"});
    add(kIso8i, {"csiso88598i", "iso-8859-8-i", "logical"});
    add(kIso10,
        {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"});
    add(kIso13, {"iso-8859-13", "iso8859-13", "iso885913"});
    add(kIso14, {"iso-8859-14", "iso8859-14", "iso885914"});
    add(kIso15, {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"});
    add(kIso16, {"iso-8859-16"});
    add(kKoi8r, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"});
    add(kKoi8u, {"koi8-ru", "koi8-u"});
    add(kMac, {"csmacintosh", "mac", "macintosh", "x-mac-roman"});
    add(kWin874, {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"});
    add(kWin1250, {"cp1250", "windows-1250", "x-cp1250"});
    add(kWin1251, {"cp1251", "windows-1251", "x-cp1251"});
    add(kWin1252, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                   "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
                   "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"});
    add(kWin1253, {"cp1253", "windows-1253", "x-cp1253"});
    add(kWin1254, {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599",
                   "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"});
    add(kWin1255, {"cp1255", "windows-1255", "x-cp1255"});
    add(kWin1256, {"cp1256", "windows-1256", "x-cp1256"});
    add(kWin1257, {"cp1257", "windows-1257", "x-cp1257"});
    add(kWin1258, {"cp1258", "windows-1258", "x-cp1258"});
    add(kMacCyr, {"x-mac-cyrillic", "x-mac-ukrainian"});
    add(kGbk, {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
               "iso-ir-58", "x-gbk"});
    add(kGb18030, {"gb18030"});
    add(kBig5, {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"});
    add(kEucJp, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"});
    add(kIso2022Jp, {"csiso2022jp", "iso-2022-jp"});
    add(kShiftJis, {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis",
                    "windows-31j", "x-sjis"});
    add(kEucKr, {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
                 "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"});
    add(kReplacement, {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
                       "replacement"});
    add(kUtf16be, {"unicodefffe", "utf-16be"});
    add(kUtf16le,
        {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"});
    add(kUserDefinedEntry, {"x-user-defined"});
    // This order must match the comparison of the binary search in for_label, or labels in the
    // table would not be found.
    std::sort(labels.begin(), labels.end(),
              [](const Label& a, const Label& b) { return a.label < b.label; });
    return labels;
}

// Built on the first call and shared afterwards; the language makes the initialization of a local
// static happen once even when threads race for it.
const std::vector<Label>& labels() {
    static const std::vector<Label> table = build_labels();
    return table;
}

// Vertical tab is not in the set, so a label with one at its edge is not trimmed and finds no
// match.
bool is_ascii_white_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Null when ICU does not know the name or cannot load its data; callers must test for it.
Converter open_converter(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &err));
    if (U_FAILURE(err)) return nullptr;
    return c;
}

// ICU calls this when it meets bytes it cannot convert. Clearing the error lets the conversion go
// on after the U+FFFD, where it would otherwise stop at the first bad sequence.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err) {
    // Reasons beyond UCNV_IRREGULAR report a reset, close or clone of the converter, not bad
    // input, so nothing may be written for them.
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

// Splits the code point into groups of six bits behind a lead byte. U+20AC takes the three-byte
// branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, which is E2 82 AC. Surrogates are not checked for,
// so the caller must not pass any.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf16_to_utf8(const UChar* text, std::int32_t length) {
    std::string out;
    if (length == 0) return out;
    // One UTF-16 unit needs at most three bytes, and a surrogate pair needs four for its two
    // units, so this room is enough and no retry is needed. An unpaired surrogate becomes U+FFFD,
    // also three bytes.
    out.resize(static_cast<std::size_t>(length) * 3);
    std::int32_t written = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &written, text, length,
                       0xFFFD, nullptr, &err);
    // A buffer filled to its last byte only yields a "not terminated" warning, which U_SUCCESS
    // accepts. A real failure gives an empty string.
    out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(written) : 0);
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    // UTF-8 never has fewer bytes than its UTF-16 form has units, so the byte count is enough; the
    // extra unit leaves room for the terminator ICU writes. Ill-formed bytes become U+FFFD.
    std::u16string out(text.size() + 1, u'\0');
    std::int32_t written = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()),
                         static_cast<std::int32_t>(out.size()), &written, text.data(),
                         static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &err);
    out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(written) : 0);
    return out;
}

Converter open_decoder(const char* converter_name) {
    Converter conv = open_converter(converter_name);
    if (!conv) return nullptr;
    UErrorCode err = U_ZERO_ERROR;
    // Without this, ICU's own default handler would decide what malformed bytes turn into.
    ucnv_setToUCallBack(conv.get(), to_u_replacement, nullptr, nullptr, nullptr, &err);
    return conv;
}

// Runs `bytes` through the converter; with `flush` false a character cut at their end stays
// in the converter for the next call.
std::string convert_to_utf8(UConverter* conv, std::span<const std::uint8_t> bytes, bool flush) {
    // A first guess, enlarged below when it is short. The constant part gives an empty final flush
    // room to write, and keeps the size above zero so that doubling grows it.
    std::vector<UChar> out(bytes.size() * 2 + 16);
    static const char nothing = 0;
    // An empty span may carry a null pointer; this gives ICU a real address, with source equal to
    // source_end.
    const char* source = bytes.empty() ? &nothing : reinterpret_cast<const char*>(bytes.data());
    const char* source_end = source + bytes.size();
    std::size_t used = 0;
    for (;;) {
        // Taken anew in each round, since the resize may have moved the storage. ICU advances
        // `source` itself, so the next round resumes where this one stopped.
        UChar* target = out.data() + used;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(conv, &target, out.data() + out.size(), &source, source_end, nullptr, flush,
                       &err);
        used = static_cast<std::size_t>(target - out.data());
        // Any other result ends the loop, errors included, and what was converted up to then is
        // kept.
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        out.resize(out.size() * 2);
    }
    return utf16_to_utf8(out.data(), static_cast<std::int32_t>(used));
}

// For input that is complete: it opens a converter for this call alone and flushes, so a character
// cut at the end becomes U+FFFD. Gives an empty string when the converter cannot be opened.
std::string decode_with_icu(const char* converter_name, std::span<const std::uint8_t> bytes) {
    Converter conv = open_decoder(converter_name);
    if (!conv) return {};
    return convert_to_utf8(conv.get(), bytes, true);
}

// The length of the UTF-8 sequence a lead byte begins; 0 for a byte that begins none.
std::size_t utf8_sequence_length(unsigned char b) {
    // C0 and C1 could only begin overlong forms and F5 upwards would exceed U+10FFFF, so they give
    // 0, as do ASCII and continuation bytes.
    return b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
}
// Where char is signed, a lead byte such as 0xE2 is negative and would fail every range test
// without the cast.
std::size_t utf8_sequence_length(char b) {
    return utf8_sequence_length(static_cast<unsigned char>(b));
}

// How many bytes at the end of `bytes` begin a UTF-8 character that is not complete yet.
std::size_t incomplete_utf8_tail(std::span<const std::uint8_t> bytes) {
    std::size_t n = bytes.size();
    // Three bytes back are enough, since a sequence has at most four and an incomplete one at most
    // three. For 61 E2 82 the loop passes 82, finds E2 at back = 2, which needs 3, and answers 2.
    // With AC added, E2 is at back = 3 and the answer is 0.
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        std::uint8_t b = bytes[n - back];
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        std::size_t need = utf8_sequence_length(b);
        return need > back ? back : 0;
    }
    return 0;
}

std::string encode_with_icu(const char* converter_name, std::string_view utf8_text) {
    Converter conv = open_converter(converter_name);
    // Without a converter the text goes back unchanged, still in UTF-8.
    if (!conv) return std::string(utf8_text);
    UErrorCode err = U_ZERO_ERROR;
    // A character the target encoding lacks is written as a decimal character reference: U+4E2D in
    // windows-1252 becomes &#20013;.
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr,
                          nullptr, &err);
    std::u16string text = utf8_to_utf16(utf8_text);
    std::string out(text.size() * 4 + 16, '\0');
    const UChar* source = reinterpret_cast<const UChar*>(text.data());
    const UChar* source_end = source + text.size();
    std::size_t used = 0;
    for (;;) {
        char* target = out.data() + used;
        err = U_ZERO_ERROR;
        // The flush lets a stateful encoding finish properly: ISO-2022-JP returns to ASCII with an
        // escape sequence at the end.
        ucnv_fromUnicode(conv.get(), &target, out.data() + out.size(), &source, source_end, nullptr,
                         true, &err);
        used = static_cast<std::size_t>(target - out.data());
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

std::string decode_single_byte(const char16_t* high, std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The table starts at byte 0x80, so 0xA4 reads entry 0x24, which is U+20AC in the
        // ISO-8859-16 table.
        char32_t cp = b < 0x80 ? b : high[b - 0x80];
        // A zero entry in the upper half would mean an unassigned byte and gives U+FFFD; a real
        // 0x00 byte stays U+0000.
        append_utf8(out, cp == 0 && b >= 0x80 ? 0xFFFD : cp);
    }
    return out;
}

// The reverse of decode_single_byte: it searches the table for each character, and the position
// found gives the byte. Characters not in the table become decimal references, as encode_with_icu
// writes them.
std::string encode_single_byte(const char16_t* high, std::string_view utf8_text) {
    std::string out;
    std::u16string text = utf8_to_utf16(utf8_text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // Joins a surrogate pair so that it makes one reference, not two. D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600, written as &#128512;.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        // The table holds 16-bit values, so a code point above 0xFFFF cannot be in it and counts
        // as not found at once.
        const char16_t* hit = cp <= 0xFFFF ? std::find(high, high + 128, cp) : high + 128;
        if (hit != high + 128) {
            out.push_back(static_cast<char>(0x80 + (hit - high)));
        } else {
            out += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
        }
    }
    return out;
}

}  // namespace

// Finds the encoding for a label regardless of ASCII case and surrounding white space: " Latin1\n"
// becomes "latin1" and gives windows-1252. An empty or unknown label gives no value.
std::optional<TextEncoding> TextEncoding::for_label(std::string_view label) {
    while (!label.empty() && is_ascii_white_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_ascii_white_space(label.back())) label.remove_suffix(1);
    std::string lower(label);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto& table = labels();
    auto it =
        std::lower_bound(table.begin(), table.end(), lower,
                         [](const Label& l, const std::string& key) { return l.label < key; });
    // lower_bound yields the first label not less than the key, which may be a different one, so
    // equality must still be tested.
    if (it == table.end() || it->label != lower) return std::nullopt;
    return TextEncoding(it->entry);
}

TextEncoding TextEncoding::utf8() { return TextEncoding(&kUtf8); }
TextEncoding TextEncoding::utf16le() { return TextEncoding(&kUtf16le); }
TextEncoding TextEncoding::utf16be() { return TextEncoding(&kUtf16be); }

std::string_view TextEncoding::name() const { return entry_->name; }

std::string TextEncoding::decode(std::string_view bytes) const {
    return decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Treats `bytes` as the whole input, so a character cut at the end is malformed here. Input that
// comes in pieces belongs in a TextDecoder.
std::string TextEncoding::decode(std::span<const std::uint8_t> bytes) const {
    switch (entry_->method) {
        case Method::Utf8: {
            std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (is_valid_utf8(text)) return std::string(text);  // the common case, no copy pass
            // Only ill-formed text gets here; ICU copies the good parts and puts U+FFFD for the
            // bad ones.
            return decode_with_icu("UTF-8", bytes);
        }
        case Method::Icu:
            return decode_with_icu(entry_->decoder, bytes);
        case Method::SingleByte:
            return decode_single_byte(entry_->high_half, bytes);
        case Method::Replacement:
            return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    }
    return {};
}

void TextDecoder::CloseConverter::operator()(UConverter* c) const { ucnv_close(c); }

// Only ICU encodings need a converter that lives between calls. If it cannot be opened, converter_
// stays null and decode() falls back to converting each chunk by itself.
TextDecoder::TextDecoder(TextEncoding encoding) : encoding_(encoding) {
    if (encoding_.entry_->method == Method::Icu)
        converter_.reset(open_decoder(encoding_.entry_->decoder).release());
}
TextDecoder::~TextDecoder() = default;
TextDecoder::TextDecoder(TextDecoder&&) noexcept = default;
TextDecoder& TextDecoder::operator=(TextDecoder&&) noexcept = default;

// True while the start of a character waits for its remaining bytes: in carry_ for UTF-8, inside
// the converter for ICU encodings.
bool TextDecoder::pending() const { return !carry_.empty() || converter_pending_; }

// Decodes the next chunk and returns the characters that are complete so far, which can be none.
// Chunks must come in stream order, because the state left by one call completes the start of the
// next.
std::string TextDecoder::decode(std::span<const std::uint8_t> bytes) {
    switch (encoding_.entry_->method) {
        case Method::Utf8: {
            std::string text;
            if (!carry_.empty()) {
                // Complete the cut character with the continuation bytes that follow: after
                // them the decoder starts afresh, so the rest needs no joining.
                std::size_t take = 0;
                // With E2 carried and 82 AC 41 arriving, this takes two bytes, carry_ decodes as
                // U+20AC, and 41 is left for the code below.
                while (carry_.size() + take < utf8_sequence_length(carry_[0]) &&
                       take < bytes.size() && (bytes[take] & 0xC0) == 0x80)
                    ++take;
                carry_.append(reinterpret_cast<const char*>(bytes.data()), take);
                bytes = bytes.subspan(take);
                // The chunk ran out before the character was complete, so keep waiting. If other
                // bytes follow instead, the character can no longer be completed, and decoding
                // carry_ as it stands gives U+FFFD.
                if (bytes.empty() && carry_.size() < utf8_sequence_length(carry_[0])) return {};
                text = encoding_.decode(carry_);
                carry_.clear();
            }
            // Hold back an unfinished character at the end; decoded now, it would turn into U+FFFD
            // although its remaining bytes may be in the next chunk.
            std::size_t cut = incomplete_utf8_tail(bytes);
            carry_.assign(reinterpret_cast<const char*>(bytes.data()) + bytes.size() - cut, cut);
            bytes = bytes.first(bytes.size() - cut);
            if (text.empty()) return encoding_.decode(bytes);
            std::string_view plain(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (is_valid_utf8(plain))
                text.append(plain);
            else
                text += encoding_.decode(bytes);
            return text;
        }
        case Method::Icu: {
            if (!converter_) return encoding_.decode(bytes);
            std::string text = convert_to_utf8(converter_.get(), bytes, false);
            UErrorCode err = U_ZERO_ERROR;
            // Asks ICU how many bytes it has taken in without giving a character for them yet, so
            // that pending() can answer without touching the converter.
            converter_pending_ = ucnv_toUCountPending(converter_.get(), &err) > 0;
            return text;
        }
        case Method::SingleByte:
            return encoding_.decode(bytes);
        case Method::Replacement:
            // One U+FFFD stands for the whole stream, not for each chunk, so replaced_ stays set
            // for the life of the decoder.
            if (bytes.empty() || replaced_) return {};
            replaced_ = true;
            return "\xEF\xBF\xBD";
    }
    return {};
}

// Call this after the last chunk: a character still incomplete can no longer be completed and
// comes out as U+FFFD.
std::string TextDecoder::finish() {
    std::string text;
    if (!carry_.empty()) {
        text = encoding_.decode(carry_);
        carry_.clear();
    }
    if (converter_) {
        // An empty flush makes ICU give up the bytes it holds and returns the converter to its
        // initial state.
        text += convert_to_utf8(converter_.get(), {}, true);
        converter_pending_ = false;
    }
    return text;
}

// Ill-formed input never fails: the conversion to UTF-16 puts U+FFFD in its place. The UTF-8 test
// must stay first, since the rows it catches have neither an encoder nor, by their method, a table
// to use.
std::string TextEncoding::encode(std::string_view utf8_text) const {
    if (entry_->method == Method::Utf8 || entry_->encodes_as_utf8) {
        if (is_valid_utf8(utf8_text)) return std::string(utf8_text);
        // Going to UTF-16 and back serves only to replace the ill-formed parts.
        std::u16string text = utf8_to_utf16(utf8_text);
        return utf16_to_utf8(reinterpret_cast<const UChar*>(text.data()),
                             static_cast<std::int32_t>(text.size()));
    }
    if (entry_->method == Method::SingleByte)
        return encode_single_byte(entry_->high_half, utf8_text);
    return encode_with_icu(entry_->encoder, utf8_text);
}

std::string to_lower_utf8(std::string_view text) {
    std::u16string wide = utf8_to_utf16(text);
    // Lower case can be longer than its source, as U+0130 becomes two code points in Unicode's
    // default mapping; the spare room covers a few of these without a second round.
    std::u16string lower(wide.size() + 16, u'\0');
    for (;;) {
        UErrorCode err = U_ZERO_ERROR;
        std::int32_t n = u_strToLower(reinterpret_cast<UChar*>(lower.data()),
                                      static_cast<std::int32_t>(lower.size()),
                                      reinterpret_cast<const UChar*>(wide.data()),
                                      static_cast<std::int32_t>(wide.size()), "", &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU still returns the full length needed, so the second round fits
            // exactly.
            lower.resize(static_cast<std::size_t>(n));
            continue;
        }
        // Text that cannot be converted comes back as it was given.
        if (U_FAILURE(err)) return std::string(text);
        return utf16_to_utf8(reinterpret_cast<const UChar*>(lower.data()), n);
    }
}

}  // namespace vorla::platform
