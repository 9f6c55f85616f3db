#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorla::state {

// prefix + nanoseconds since the Unix epoch; never the same number twice in one process.
std::string new_session_id(std::string_view prefix);

// Milliseconds since the Unix epoch, 0 before it.
std::uint64_t now_millis();

}  // namespace vorla::state
