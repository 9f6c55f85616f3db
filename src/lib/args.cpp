/*
 * Looks arguments up by key in the payload and builds the error texts for those that can't be had.
 * member finds the raw value or gives a bare reason, and the typed readers put wrap around that
 * reason once.
 */
#include "lib/args.hpp"

namespace vorla::lib {

std::string Args::wrap(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ +
           "`: " + std::string(reason);
}

Decoded<const Json*> Args::member(std::string_view key) const {
    if (payload_.is_bytes()) {
        return std::unexpected("command " + command_ + " expected a value for key " +
                               std::string(key) + " but the IPC call used a bytes payload");
    }
    const Json& obj = std::get<Json>(payload_.value);
    // Any other JSON value, such as an array, falls through to the missing-key error.
    if (obj.is_object()) {
        auto it = obj.find(key);
        if (it != obj.end()) return &*it;
    }
    return std::unexpected("command " + command_ + " missing required key " + std::string(key));
}

Decoded<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    // Only a JSON payload may lack the key quietly; a bytes payload goes on to scalar, where the
    // lookup fails.
    if (!payload_.is_bytes()) {
        const Json& obj = std::get<Json>(payload_.value);
        if (!obj.is_object() || !obj.contains(key)) return std::optional<std::string>{};
    }
    return scalar(key, json::read_optional_text);
}

Decoded<std::optional<std::uint64_t>> Args::optional_u64(std::string_view key) const {
    if (!payload_.is_bytes()) {
        const Json& obj = std::get<Json>(payload_.value);
        if (!obj.is_object() || !obj.contains(key)) return std::optional<std::uint64_t>{};
    }
    auto v = u64(key);
    // u64 has already wrapped this error, so it is passed on as it is.
    if (!v) return std::unexpected(v.error());
    return std::optional<std::uint64_t>(*v);
}

}  // namespace vorla::lib
