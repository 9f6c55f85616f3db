// Argument decoding: one argument at a time by key, failures wrapped with key and command.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/values.hpp"

namespace vorla::lib {

using json::Json;
using Bytes = std::vector<std::uint8_t>;

// What the page sent: a JSON value (normally an object of arguments) or raw bytes.
struct Payload {
    // Starts as an empty object, so a payload left unset answers a lookup with the missing-key
    // error and not the bytes one.
    std::variant<Json, Bytes> value = Json::object();
    bool is_bytes() const { return std::holds_alternative<Bytes>(value); }
};

// Either the decoded value or an error text. The public readers of Args return that text already
// wrapped.
template <class T>
using Decoded = std::expected<T, std::string>;

// Owns the command name and the payload. The readers are const and return values of their own, so
// arguments can be read in any order and more than once.
class Args {
  public:
    Args(std::string command, Payload payload)
        : command_(std::move(command)), payload_(std::move(payload)) {}

    const std::string& command() const { return command_; }

    Decoded<std::string> text(std::string_view key) const { return scalar(key, json::read_text); }
    Decoded<std::optional<std::string>> optional_text(std::string_view key) const;
    Decoded<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    Decoded<bool> boolean(std::string_view key) const { return scalar(key, json::read_bool); }
    Decoded<std::uint16_t> u16(std::string_view key) const { return scalar(key, json::read_u16); }
    Decoded<std::uint64_t> u64(std::string_view key) const { return scalar(key, json::read_u64); }
    Decoded<std::vector<std::string>> texts(std::string_view key) const {
        return scalar(key, json::read_text_list);
    }
    Decoded<Bytes> bytes(std::string_view key) const { return scalar(key, json::read_bytes); }

    template <class T>
    Decoded<T> record(std::string_view key, const json::RecordSpec<Json, T>& spec) const {
        auto v = member(key);
        if (!v) return std::unexpected(wrap(key, v.error()));
        // Filled in place by read_record, whose empty result means success; after an error the
        // partly filled record is dropped.
        T out{};
        if (auto e = json::read_record(**v, out, spec)) return std::unexpected(wrap(key, *e));
        return out;
    }

    // "invalid args `KEY` for command `NAME`: reason"
    std::string wrap(std::string_view key, std::string_view reason) const;

  private:
    // The pointer leads into payload_ and is good only as long as this Args lives. The error is
    // still bare, so callers have to wrap it.
    Decoded<const Json*> member(std::string_view key) const;

    // Shared path of the single-value readers: look up, read, and wrap the error of whichever step
    // failed. The result type follows the reader, which has to return an expected: one holding
    // std::uint16_t makes this a Decoded<std::uint16_t>.
    template <class Reader>
    auto scalar(std::string_view key, Reader reader) const
        -> Decoded<typename std::invoke_result_t<Reader, const Json&>::value_type> {
        auto v = member(key);
        if (!v) return std::unexpected(wrap(key, v.error()));
        auto r = reader(**v);
        if (!r) return std::unexpected(wrap(key, r.error()));
        return std::move(*r);
    }

    std::string command_;
    Payload payload_;
};

}  // namespace vorla::lib

// Declares `var` from an expected-returning expression or returns its error.
#define VORLA_TRY(var, expr)                                                      \
    auto var##_result_ = (expr);                                                  \
    if (!var##_result_) return std::unexpected(std::move(var##_result_.error())); \
    auto var = std::move(*var##_result_)
