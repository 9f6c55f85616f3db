#pragma once

#include <string>

namespace vorla::platform {

// "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace vorla::platform
