// Table-driven readers for records given as an object (by key) or as an array (by position).
//
// The same record table reads IPC payloads (parsed JSON: keys come sorted, a repeated key has
// already replaced the earlier one) and store files (located nodes: document order, a repeated
// key is refused, every message ends in " at line L column C").
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/describe.hpp"
#include "json/located.hpp"
#include "json/payload.hpp"
#include "json/values.hpp"

namespace vorla::json {

using Error = std::optional<std::string>;  // empty when the value was read

// What the readers below need from a value type: kind tests, items, members and the way a message
// gets its position. The primary template has no definition, so a value type without a
// specialization does not compile.
template <class V>
struct Access;

template <>
struct Access<Json> {
    static constexpr bool refuses_repeats = false;
    static bool is_object(const Json& v) { return v.is_object(); }
    static bool is_array(const Json& v) { return v.is_array(); }
    static const Json& value(const Json& v) { return v; }
    static std::size_t size(const Json& v) { return v.size(); }
    static const Json& item(const Json& v, std::size_t i) { return v[i]; }
    template <class F>
    static Error each_member(const Json& v, F&& f) {
        // The first error ends the walk. Parsed JSON carries no positions, so the callback gets a
        // function that returns its message unchanged.
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (auto e = f(it.key(), it.value(), [](std::string m) { return m; })) return e;
        }
        return {};
    }
    static std::string at_value(const Json&, std::string m) { return m; }
    static std::string at_end(const Json&, std::string m) { return m; }
    // Reports the array's real length; the field count passed in matters only to the Node version.
    static std::string too_long(const Json& v, std::size_t) {
        return invalid_length(v.size(), "fewer elements in array");
    }
};

Json to_json(const Node& n);

template <>
struct Access<Node> {
    static constexpr bool refuses_repeats = true;
    static bool is_object(const Node& v) { return v.kind == Node::Kind::Object; }
    static bool is_array(const Node& v) { return v.kind == Node::Kind::Array; }
    // Builds a new Json from the whole subtree on each call, so that the scalar readers written
    // for Json serve nodes too.
    static Json value(const Node& v) { return to_json(v); }
    static std::size_t size(const Node& v) { return v.items.size(); }
    static const Node& item(const Node& v, std::size_t i) { return v.items[i]; }
    template <class F>
    static Error each_member(const Node& v, F&& f) {
        for (const auto& m : v.members) {
            // The position is copied into the function handed on, so a repeated key is reported at
            // the end of that key and not at its value.
            Pos at = m.key_end;
            if (auto e = f(m.key, m.value,
                           [at](std::string msg) { return located(std::move(msg), at); }))
                return e;
        }
        return {};
    }
    static std::string at_value(const Node& v, std::string m) {
        return located(std::move(m), v.error_pos());
    }
    static std::string at_end(const Node& v, std::string m) { return located(std::move(m), v.end); }
    // n must be below the item count. read_record passes its field count once it has found more
    // items than fields, so items[n] is the first surplus one.
    static std::string too_long(const Node& v, std::size_t n) {
        return located("trailing characters", v.items[n].begin);
    }
};

// Decides what a missing object key does: Required fails, Optional leaves the member as it was,
// Defaulted runs set_default. In the array form a missing Optional item fails like a Required one.
enum class Presence { Required, Optional, Defaulted };

template <class V, class T>
struct Field {
    std::string_view key;
    Presence presence;
    Error (*read)(const V&, T&);
    // Must be set for a Defaulted field, since read_record calls it without a null test.
    void (*set_default)(T&) = nullptr;
};

template <class V, class T>
struct RecordSpec {
    std::string_view name;  // "SshConnectionConfig": texts say "struct SshConnectionConfig"
    // A view only: the field array must outlive the spec, which is why the tables are static.
    std::span<const Field<V, T>> fields;
};

// A field that one scalar reader reads into one member:
//   VORLA_JSON_FIELD(Node, Snippet, "title", title, Presence::Required, json::read_text)
#define VORLA_JSON_FIELD(V, T, key, member, presence, reader)         \
    ::vorla::json::Field<V, T> {                                      \
        key, presence, [](const V& v, T& o) -> ::vorla::json::Error { \
            return ::vorla::json::read_into(v, o.member, reader);     \
        }                                                             \
    }

// Reads a scalar with `reader` into `target`, locating its failure.
template <class V, class Target, class Reader>
Error read_into(const V& v, Target& target, Reader reader) {
    // With a Node the converted Json is a temporary that dies at the end of this statement, so a
    // reader must return a value that owns its data.
    auto r = reader(Access<V>::value(v));
    if (!r) return Access<V>::at_value(v, r.error());
    target = std::move(*r);
    return {};
}

// Fields are written straight into out, so after an error it may be partly filled and should be
// dropped.
template <class V, class T>
Error read_record(const V& v, T& out, const RecordSpec<V, T>& spec) {
    using A = Access<V>;
    if constexpr (std::is_same_v<V, Json>) {
        // Bytes are expanded again, because a record given by position may consist of small
        // integers alone and then arrives as a binary value.
        if (v.is_binary()) return read_record(binary_as_array(v), out, spec);
    }
    const auto& fields = spec.fields;
    if (A::is_object(v)) {
        std::vector<bool> seen(fields.size(), false);
        Error e = A::each_member(v, [&](std::string_view key, const V& val, auto at_key) -> Error {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                // A key that matches no field falls through to the empty return below: unknown
                // members are skipped, not refused.
                if (fields[i].key != key) continue;
                // Must come before seen[i] is set, or the first occurrence would count as a
                // repeat.
                if (A::refuses_repeats && seen[i]) return at_key(duplicate_field(key));
                seen[i] = true;
                return fields[i].read(val, out);
            }
            return {};
        });
        if (e) return e;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (seen[i]) continue;
            if (fields[i].presence == Presence::Required)
                return A::at_end(v, missing_field(fields[i].key));
            if (fields[i].presence == Presence::Defaulted) fields[i].set_default(out);
        }
        return {};
    }
    if (A::is_array(v)) {
        std::size_t n = A::size(v);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // With three fields and two items, i = 2 fails with length 2 against "3 elements",
            // unless that field is Defaulted.
            if (i >= n) {
                if (fields[i].presence == Presence::Defaulted) {
                    fields[i].set_default(out);
                    continue;
                }
                return A::at_end(
                    v, invalid_length(i, "struct " + std::string(spec.name) + " with " +
                                             std::to_string(fields.size()) + " elements"));
            }
            if (auto err = fields[i].read(A::item(v, i), out)) return err;
        }
        // Tested after the fields, so a bad item is reported before a surplus one.
        if (n > fields.size()) return A::too_long(v, fields.size());
        return {};
    }
    return A::at_value(v,
                       invalid_type(unexpected(A::value(v)), "struct " + std::string(spec.name)));
}

// A list of records ("a sequence" when not an array).
template <class V, class T>
Error read_record_list(const V& v, std::vector<T>& out, const RecordSpec<V, T>& spec) {
    using A = Access<V>;
    if constexpr (std::is_same_v<V, Json>) {
        if (v.is_binary()) return read_record_list(binary_as_array(v), out, spec);
    }
    if (!A::is_array(v)) return A::at_value(v, invalid_type(unexpected(A::value(v)), "a sequence"));
    // Cleared only once the value is known to be an array. A failing item later on leaves the ones
    // read before it in out.
    out.clear();
    for (std::size_t i = 0; i < A::size(v); ++i) {
        // A fresh item each time, so an Optional field that is left out cannot keep the previous
        // record's value.
        T item{};
        if (auto e = read_record(A::item(v, i), item, spec)) return e;
        out.push_back(std::move(item));
    }
    return {};
}

}  // namespace vorla::json
