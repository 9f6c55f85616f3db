#include "json/pretty.hpp"

namespace vorla::json {

std::string pretty(const Out& value) {
    return value.dump(2, ' ', false, Out::error_handler_t::replace);
}
std::string compact(const Out& value) {
    return value.dump(-1, ' ', false, Out::error_handler_t::replace);
}

}  // namespace vorla::json
