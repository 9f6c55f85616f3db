#include "json/payload.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorla::json {

namespace {

// A long string literal taken out of the text before the library reads it: the library reads
// a string one character at a time, which for a staged upload's megabytes of base64 costs
// far more than the rest of the request. `token` counts the string tokens (keys and values)
// before it in the text, which is the order the parser reports them in.
struct CutString {
    std::size_t token;
    std::string_view text;
};

constexpr std::size_t kCutAtLeast = 4096;

// Printable ASCII without quote or backslash: a string literal's text exactly as it reads.
bool plain_ascii(std::string_view s) {
    unsigned bad = 0;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        bad |= static_cast<unsigned>(u < 0x20 || u > 0x7e || u == '\\');
    }
    return bad == 0;
}

// The text with every long plain string literal replaced by "", and what was cut, in order;
// nothing cut when there is none. Outside a string a quote always opens one, inside a
// backslash escapes the next character, so this walk splits the text into tokens as the
// parser does as far as the text is valid; where it is not, the parser fails in the part
// both texts share.
std::vector<CutString> cut_long_strings(std::string_view text, std::string& rest) {
    std::vector<CutString> cuts;
    std::size_t at = 0, copied = 0, token = 0;
    for (;;) {
        std::size_t open = text.find('"', at);
        if (open == std::string_view::npos) break;
        // The closing quote is the first one not escaped. Each quote and backslash is
        // looked for once, by memchr: a piece is megabytes long.
        std::size_t close = open + 1, quote = text.find('"', close);
        while (quote != std::string_view::npos) {
            std::size_t escape = text.substr(0, quote).find('\\', close);
            if (escape == std::string_view::npos) break;
            close = escape + 2;  // past the escaped character
            if (close > quote) quote = text.find('"', close);
        }
        close = quote;
        if (close == std::string_view::npos) break;
        std::string_view inside = text.substr(open + 1, close - open - 1);
        if (inside.size() >= kCutAtLeast && plain_ascii(inside)) {
            if (cuts.empty()) rest.reserve(text.size() / 8 + 64);
            rest.append(text.substr(copied, open + 1 - copied));
            copied = close;
            cuts.push_back({token, inside});
        }
        ++token;
        at = close + 1;
    }
    if (!cuts.empty()) rest.append(text.substr(copied));
    return cuts;
}

// Builds the tree like the library's own DOM builder, except that an array of small unsigned
// integers is collected straight into bytes, and the strings cut out of the text are put
// back whole.
class PayloadBuilder : public nlohmann::json_sax<Json> {
  public:
    PayloadBuilder(Json& root, const std::vector<CutString>& cuts) : root_(root), cuts_(cuts) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override {
        if (!stack_.empty() && stack_.back().bytes_only && v <= 255) {
            stack_.back().bytes.push_back(static_cast<std::uint8_t>(v));
            return true;
        }
        return put(Json(v));
    }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override {
        restore(v);
        return put(Json(std::move(v)));
    }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        Json* node = put_container(Json::object());
        stack_.push_back(Frame{node, false, {}});
        return true;
    }
    bool key(string_t& k) override {
        restore(k);
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Json* node = put_container(Json::array());
        stack_.push_back(Frame{node, true, {}});
        return true;
    }
    bool end_array() override {
        Frame& f = stack_.back();
        if (f.bytes_only && !f.bytes.empty()) *f.node = Json::binary(std::move(f.bytes));
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }

  private:
    // Counts a string token, and puts back the text cut out in its place.
    void restore(string_t& s) {
        if (next_cut_ < cuts_.size() && cuts_[next_cut_].token == tokens_)
            s.assign(cuts_[next_cut_++].text);
        ++tokens_;
    }

    struct Frame {
        Json* node;
        bool bytes_only;
        std::vector<std::uint8_t> bytes;
    };

    // An element that is not a small integer turns a byte-collecting array back into a plain one.
    void spill(Frame& f) {
        if (!f.bytes_only) return;
        f.bytes_only = false;
        for (std::uint8_t b : f.bytes) f.node->push_back(Json(static_cast<std::uint64_t>(b)));
        f.bytes.clear();
        f.bytes.shrink_to_fit();
    }

    Json* place(Json&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Frame& f = stack_.back();
        if (f.node->is_object()) return &((*f.node)[key_] = std::move(v));
        spill(f);
        f.node->push_back(std::move(v));
        return &f.node->back();
    }
    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }
    Json* put_container(Json&& v) { return place(std::move(v)); }

    Json& root_;
    const std::vector<CutString>& cuts_;
    std::size_t next_cut_ = 0, tokens_ = 0;
    std::vector<Frame> stack_;
    std::string key_;
    std::string error_;
};

}  // namespace

std::expected<Json, std::string> parse_payload(std::string_view text) {
    // The library reads a NUL byte as the end of the text, which would accept what precedes it.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return std::unexpected("NUL byte at offset " + std::to_string(nul));
    std::string rest;
    auto cuts = cut_long_strings(text, rest);
    if (!cuts.empty()) {
        Json root;
        PayloadBuilder builder(root, cuts);
        if (Json::sax_parse(rest, &builder)) return root;
        // Failures are told with the places in the text as sent.
    }
    const std::vector<CutString> none;
    Json root;
    PayloadBuilder builder(root, none);
    bool ok = Json::sax_parse(text, &builder);
    if (!ok)
        return std::unexpected(builder.error().empty() ? std::string("invalid JSON")
                                                       : builder.error());
    return root;
}

Json binary_as_array(const Json& v) {
    Json a = Json::array();
    for (std::uint8_t b : v.get_binary()) a.push_back(static_cast<std::uint64_t>(b));
    return a;
}

}  // namespace vorla::json
