/*
 * Reads JSON text in one forward pass into a tree of Nodes that record where each value begins and
 * ends. parse_located runs a Parser, whose value method dispatches on the first byte and recurses
 * through array and object. Each parsing method returns false once an error is stored, and callers
 * return at once, so the first failure is the one reported. Grammar errors name either the last
 * consumed byte or the one about to be read. to_json then reduces a tree to a plain Json value
 * without positions.
 */
#include "json/located.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace vorla::json {

std::string located(std::string message, Pos at) {
    return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

Pos Node::error_pos() const {
    switch (kind) {
        case Kind::Array:
        case Kind::Object:
            return begin;
        default:  // a scalar is reported where it ends, numbers at their last digit
            return end;
    }
}

namespace {

// The outermost container has depth 1, so 128 nested containers are accepted and the 129th fails.
// This bounds the recursion of the parser, and of to_json on the trees it yields.
constexpr int kMaxDepth = 128;

struct Failure {
    std::string text;
};

// Holds only a view of the text, which must stay alive while parsing runs. The cursor and position
// start at the beginning and never go back, so one object parses one document.
class Parser {
  public:
    explicit Parser(std::string_view t) : text_(t) {}

    std::expected<Node, std::string> document() {
        skip_ws();
        // Empty or all-blank input stops here, because value reads a byte without checking for the
        // end.
        if (at_end()) return std::unexpected(located("EOF while parsing a value", pos_));
        Node n;
        if (!value(n, 0)) return std::unexpected(error_);
        skip_ws();
        if (!at_end()) return std::unexpected(located("trailing characters", peek_pos()));
        return n;
    }

  private:
    std::string_view text_;
    std::size_t i_ = 0;
    Pos pos_;  // position after the last consumed character
    std::string error_;

    bool at_end() const { return i_ >= text_.size(); }
    // The caller must have ruled out the end of the text first.
    unsigned char peek() const { return static_cast<unsigned char>(text_[i_]); }
    // The position of the next unread byte, used when that byte is the one at fault.
    Pos peek_pos() const { return Pos{pos_.line, pos_.column + 1}; }
    // The only place where the cursor moves, which keeps i_ and pos_ in step. After a newline the
    // column is 0, so the first byte of the new line becomes column 1.
    void bump() {
        unsigned char c = peek();
        ++i_;
        if (c == '\n') {
            ++pos_.line;
            pos_.column = 0;
        } else {
            ++pos_.column;  // columns count bytes
        }
    }
    // Returns false so that a parsing method can store the error and leave in one statement.
    bool fail(const char* msg, Pos at) {
        error_ = located(msg, at);
        return false;
    }
    bool fail_eof(const char* msg) { return fail(msg, pos_); }
    void skip_ws() {
        while (!at_end()) {
            char c = text_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                bump();
            else
                break;
        }
    }

    // Expects the cursor on a non-blank byte. depth is the number of containers around this value,
    // so only array and object receive a larger one.
    bool value(Node& n, int depth) {
        unsigned char c = peek();
        n.begin = peek_pos();
        switch (c) {
            case 'n':
                return literal(n, "null", Json(nullptr), Node::Kind::Null);
            case 't':
                return literal(n, "true", Json(true), Node::Kind::Bool);
            case 'f':
                return literal(n, "false", Json(false), Node::Kind::Bool);
            case '"': {
                n.kind = Node::Kind::String;
                std::string s;
                if (!string(s)) return false;
                n.scalar = std::move(s);
                n.end = pos_;
                return true;
            }
            case '[':
                return array(n, depth + 1);
            case '{':
                return object(n, depth + 1);
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number(n);
                return fail("expected value", peek_pos());
        }
    }

    // value has already matched the first letter, so comparison starts at the second. "nul" fails
    // as an early end, "nulx" at column 4. Whatever follows a complete word is left for the caller
    // to judge.
    bool literal(Node& n, std::string_view word, Json v, Node::Kind kind) {
        bump();
        for (std::size_t k = 1; k < word.size(); ++k) {
            if (at_end()) return fail_eof("EOF while parsing a value");
            if (text_[i_] != word[k]) return fail("expected ident", peek_pos());
            bump();
        }
        n.kind = kind;
        n.scalar = std::move(v);
        n.end = pos_;
        return true;
    }

    bool number(Node& n) {
        std::size_t start = i_;
        bool neg = false, is_float = false;
        if (peek() == '-') {
            neg = true;
            bump();
        }
        if (at_end()) return fail_eof("EOF while parsing a value");
        if (peek() == '0') {
            bump();
            // A leading zero must stand alone: "01" fails at column 2.
            if (!at_end() && peek() >= '0' && peek() <= '9')
                return fail("invalid number", peek_pos());
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') bump();
        } else {
            return fail("invalid number", peek_pos());
        }
        if (!at_end() && peek() == '.') {
            is_float = true;
            bump();
            if (at_end()) return fail_eof("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return fail("invalid number", peek_pos());
            while (!at_end() && peek() >= '0' && peek() <= '9') bump();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            bump();
            if (!at_end() && (peek() == '+' || peek() == '-')) bump();
            if (at_end()) return fail_eof("EOF while parsing a value");
            if (!(peek() >= '0' && peek() <= '9')) return fail("invalid number", peek_pos());
            while (!at_end() && peek() >= '0' && peek() <= '9') bump();
        }
        std::string_view digits = text_.substr(start, i_ - start);
        n.kind = Node::Kind::Number;
        n.end = pos_;
        // Integers stay exact where they fit: negative ones in int64, others in uint64. One that
        // fits neither falls through and becomes a double, so 18446744073709551616 is accepted
        // with rounding.
        if (!is_float) {
            if (neg) {
                std::int64_t v = 0;
                auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (r.ec == std::errc{}) {
                    n.scalar = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (r.ec == std::errc{}) {
                    n.scalar = v;
                    return true;
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars leaves the value untouched here, so overflow and underflow look alike;
            // strtod in the C locale tells them apart (infinite vs. zero or subnormal).
            static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
            // strtod_l needs a terminating NUL, which a view into the text does not have.
            std::string copy(digits);
            d = ::strtod_l(copy.c_str(), nullptr, c_locale);
            // 1e400 is rejected here, while 1e-400 passes and is stored as zero.
            if (std::isinf(d)) return fail("number out of range", pos_);
        }
        n.scalar = d;
        return true;
    }

    // Reads exactly four hex digits, most significant first: "00e9" accumulates 0, 0, 14 and then
    // 14 * 16 + 9 = 233. A wrong digit is not consumed, so the error points at it.
    bool hex4(std::uint32_t& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) return fail_eof("EOF while parsing a string");
            unsigned char c = peek();
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return fail("invalid escape", peek_pos());
            bump();
            out = out * 16 + static_cast<std::uint32_t>(d);
        }
        return true;
    }

    // Encodes one code point in one to four bytes: U+00E9 becomes C3 A9. The caller has already
    // rejected lone surrogates and joined pairs, so the value is at most 0x10FFFF and four bytes
    // are enough.
    static void put_utf8(std::string& s, std::uint32_t cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Expects the cursor on the opening quote and appends the decoded text to out, so callers pass
    // an empty string. On failure out may hold a partial result.
    bool string(std::string& out) {
        bump();  // opening quote
        for (;;) {
            if (at_end()) return fail_eof("EOF while parsing a string");
            unsigned char c = peek();
            if (c == '"') {
                bump();
                return true;
            }
            // Control characters must be escaped, so a raw newline or tab inside a string is an
            // error.
            if (c < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string",
                            peek_pos());
            if (c != '\\') {
                out += static_cast<char>(c);
                bump();
                continue;
            }
            bump();
            if (at_end()) return fail_eof("EOF while parsing a string");
            char e = text_[i_];
            // The escape letter is consumed before it is judged, which is why the default case
            // reports pos_ and not the next byte.
            bump();
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t cp;
                    if (!hex4(cp)) return false;
                    // A low surrogate is valid only as the second half of a pair, which the next
                    // branch reads itself.
                    if (cp >= 0xDC00 && cp <= 0xDFFF)
                        return fail("lone leading surrogate in hex escape", pos_);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (at_end() || peek() != '\\')
                            return fail("unexpected end of hex escape", peek_pos());
                        bump();
                        if (at_end() || peek() != 'u')
                            return fail("unexpected end of hex escape", peek_pos());
                        bump();
                        std::uint32_t lo;
                        if (!hex4(lo)) return false;
                        if (lo < 0xDC00 || lo > 0xDFFF)
                            return fail("lone leading surrogate in hex escape", pos_);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default:
                    return fail("invalid escape", pos_);
            }
        }
    }

    bool array(Node& n, int depth) {
        // Checked before the bracket is consumed, so the error names the bracket that goes too
        // deep.
        if (depth > kMaxDepth) return fail("recursion limit exceeded", peek_pos());
        n.kind = Node::Kind::Array;
        bump();
        skip_ws();
        if (at_end()) return fail_eof("EOF while parsing a list");
        if (peek() == ']') {
            bump();
            n.end = pos_;
            return true;
        }
        // Each pass starts on a non-blank byte, as value requires: the checks before the loop and
        // after each comma see to that.
        for (;;) {
            Node item;
            if (!value(item, depth)) return false;
            n.items.push_back(std::move(item));
            skip_ws();
            if (at_end()) return fail_eof("EOF while parsing a list");
            if (peek() == ']') {
                bump();
                n.end = pos_;
                return true;
            }
            if (peek() != ',') return fail("expected `,` or `]`", peek_pos());
            bump();
            skip_ws();
            if (at_end()) return fail_eof("EOF while parsing a value");
            // Without this check value would report "expected value" for the bracket. "[1,]" fails
            // at column 4.
            if (peek() == ']') return fail("trailing comma", peek_pos());
        }
    }

    bool object(Node& n, int depth) {
        if (depth > kMaxDepth) return fail("recursion limit exceeded", peek_pos());
        n.kind = Node::Kind::Object;
        bump();
        skip_ws();
        if (at_end()) return fail_eof("EOF while parsing an object");
        if (peek() == '}') {
            bump();
            n.end = pos_;
            return true;
        }
        for (;;) {
            // The end of the text is already ruled out here, on the first pass and after each
            // comma.
            if (peek() != '"') return fail("key must be a string", peek_pos());
            Member m;
            if (!string(m.key)) return false;
            // Taken right after the closing quote, before white space and the colon move the
            // position on.
            m.key_end = pos_;
            skip_ws();
            if (at_end()) return fail_eof("EOF while parsing an object");
            if (peek() != ':') return fail("expected `:`", peek_pos());
            bump();
            skip_ws();
            if (at_end()) return fail_eof("EOF while parsing a value");
            if (!value(m.value, depth)) return false;
            // Appended without looking for an equal key, so a reader can still notice repeats.
            n.members.push_back(std::move(m));
            skip_ws();
            if (at_end()) return fail_eof("EOF while parsing an object");
            if (peek() == '}') {
                bump();
                n.end = pos_;
                return true;
            }
            if (peek() != ',') return fail("expected `,` or `}`", peek_pos());
            bump();
            skip_ws();
            if (at_end()) return fail_eof("EOF while parsing a value");
            if (peek() == '}') return fail("trailing comma", peek_pos());
        }
    }
};

}  // namespace

// The returned tree owns its strings, so the text may be released afterwards.
std::expected<Node, std::string> parse_located(std::string_view text) {
    return Parser(text).document();
}

}  // namespace vorla::json

#include "json/record.hpp"

namespace vorla::json {

// Drops positions and the order of members, since Json keeps its keys sorted. Scalars are copied
// as they are.
Json to_json(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Array: {
            Json a = Json::array();
            for (const auto& i : n.items) a.push_back(to_json(i));
            return a;
        }
        case Node::Kind::Object: {
            Json o = Json::object();
            // Assignment by key lets the last of several repeated members win.
            for (const auto& m : n.members) o[m.key] = to_json(m.value);
            return o;
        }
        default:
            return n.scalar;
    }
}

}  // namespace vorla::json
