// Members a record reader does not know, kept so that a file written by a newer version keeps
// them when this version writes it back.
#pragma once

#include <span>
#include <string_view>

#include "json/located.hpp"
#include "json/pretty.hpp"
#include "json/record.hpp"

namespace vorla::json {

// The node as written, objects in file order.
Out to_out(const Node& node);
// The members of an object node whose keys `known` does not hold, in file order; an empty
// object for anything but an object.
Out unknown_members(const Node& node, std::span<const std::string_view> known);
template <class T>
Out unknown_members(const Node& node, const RecordSpec<Node, T>& spec) {
    std::vector<std::string_view> known;
    for (const auto& f : spec.fields) known.push_back(f.key);
    return unknown_members(node, known);
}
// The value of the first member `key` of an object node; none when it has none.
const Node* member_of(const Node& node, std::string_view key);
// Appends `extra`'s members to `object` after the ones already there.
void append_members(Out& object, const Out& extra);

}  // namespace vorla::json
