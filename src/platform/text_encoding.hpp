// Text encodings by their WHATWG labels: decode terminal output, encode terminal input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct UConverter;

namespace vorla::platform {

struct EncodingEntry;

class TextEncoding {
  public:
    // The standard's get-an-encoding: ASCII white space around the label and letter case are
    // ignored. None when the label names no encoding.
    static std::optional<TextEncoding> for_label(std::string_view label);
    static TextEncoding utf8();
    static TextEncoding utf16le();
    static TextEncoding utf16be();

    // The encoding's name as the standard writes it ("UTF-8", "windows-1252", "GBK").
    std::string_view name() const;

    // Decodes `bytes` as one complete input without byte-order-mark handling; malformed
    // sequences, a character cut at either end included, become U+FFFD. UTF-8 out.
    std::string decode(std::span<const std::uint8_t> bytes) const;
    std::string decode(std::string_view bytes) const;

    // Encodes UTF-8 text. UTF-16BE/LE and the replacement encoding encode as UTF-8; a
    // character the encoding cannot represent becomes "&#N;" with N its decimal code point.
    std::string encode(std::string_view utf8_text) const;

    bool operator==(const TextEncoding& other) const { return entry_ == other.entry_; }

  private:
    friend class TextDecoder;
    explicit TextEncoding(const EncodingEntry* entry) : entry_(entry) {}
    const EncodingEntry* entry_;
};

// Decodes a stream that arrives in pieces: a character cut by the end of one piece is
// completed by the next instead of becoming U+FFFD, and a stateful encoding keeps its state.
class TextDecoder {
  public:
    explicit TextDecoder(TextEncoding encoding);
    ~TextDecoder();
    TextDecoder(TextDecoder&&) noexcept;
    TextDecoder& operator=(TextDecoder&&) noexcept;

    const TextEncoding& encoding() const { return encoding_; }
    // The text of `bytes`, less an incomplete character at their end, which waits for more.
    std::string decode(std::span<const std::uint8_t> bytes);
    // The stream has ended: what still waits decodes as U+FFFD.
    std::string finish();
    bool pending() const;

  private:
    struct CloseConverter {
        void operator()(UConverter* c) const;
    };
    TextEncoding encoding_;
    std::string carry_;  // UTF-8: the start of a character cut by the last piece's end
    std::unique_ptr<UConverter, CloseConverter> converter_;
    bool converter_pending_ = false;
    bool replaced_ = false;  // the replacement encoding gives one U+FFFD per stream
};

// Full Unicode lower-casing of UTF-8 text; invalid sequences become U+FFFD first.
std::string to_lower_utf8(std::string_view text);

}  // namespace vorla::platform
