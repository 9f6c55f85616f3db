#include "json/payload.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vorla::json {

namespace {

// Builds the tree like the library's own DOM builder, except that an array of small unsigned
// integers is collected straight into bytes.
class PayloadBuilder : public nlohmann::json_sax<Json> {
  public:
    explicit PayloadBuilder(Json& root) : root_(root) {}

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
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        Json* node = put_container(Json::object());
        stack_.push_back(Frame{node, false, {}});
        return true;
    }
    bool key(string_t& k) override {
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
    std::vector<Frame> stack_;
    std::string key_;
    std::string error_;
};

}  // namespace

std::expected<Json, std::string> parse_payload(std::string_view text) {
    // The library reads a NUL byte as the end of the text, which would accept what precedes it.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return std::unexpected("NUL byte at offset " + std::to_string(nul));
    Json root;
    PayloadBuilder builder(root);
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
