/*
 * Carries object members that a reader does not know from a parsed Node tree into an object being
 * written. unknown_members selects them by key and converts each value with to_out; append_members
 * later merges them in, and a key already present keeps its value.
 */
#include "json/extra.hpp"

#include <algorithm>

namespace vorla::json {

Out to_out(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Array: {
            Out a = Out::array();
            for (const auto& item : node.items) a.push_back(to_out(item));
            return a;
        }
        case Node::Kind::Object: {
            Out o = Out::object();
            // A repeated key ends with its last value, whereas member_of returns the first.
            for (const auto& m : node.members) o[m.key] = to_out(m.value);
            return o;
        }
        default:
            // The scalar is a Json and the result an Out, so the value crosses over as JSON text.
            return Out::parse(node.scalar.dump());
    }
}

Out unknown_members(const Node& node, std::span<const std::string_view> known) {
    Out extra = Out::object();
    if (node.kind != Node::Kind::Object) return extra;
    for (const auto& m : node.members) {
        if (std::find(known.begin(), known.end(), m.key) == known.end())
            extra[m.key] = to_out(m.value);
    }
    return extra;
}

const Node* member_of(const Node& node, std::string_view key) {
    if (node.kind != Node::Kind::Object) return nullptr;
    for (const auto& m : node.members)
        if (m.key == key) return &m.value;
    return nullptr;
}

void append_members(Out& object, const Out& extra) {
    if (!extra.is_object()) return;
    for (const auto& [key, value] : extra.items())
        if (!object.contains(key)) object[key] = value;
}

}  // namespace vorla::json
