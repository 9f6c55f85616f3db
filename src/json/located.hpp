// A strict JSON parser for store files that keeps document order, repeated keys and the
// position of every value, so record readers can report "... at line L column C".
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/describe.hpp"

namespace vorla::json {

// line is 1-based; column counts the bytes consumed on that line (0 before the first).
struct Pos {
    std::size_t line = 1;
    std::size_t column = 0;
};

struct Member;

struct Node {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    Json scalar;                  // the value of a scalar node
    std::vector<Node> items;      // array elements
    std::vector<Member> members;  // object members in document order, repeats kept
    Pos begin;                    // column of the first byte
    Pos end;                      // column of the last byte
    // Where a reader that rejects this value reports it.
    Pos error_pos() const;
};

struct Member {
    std::string key;
    Pos key_end;
    Node value;
};

// Parses one JSON document; only white space may follow it.
std::expected<Node, std::string> parse_located(std::string_view text);

std::string located(std::string message, Pos at);

}  // namespace vorla::json
