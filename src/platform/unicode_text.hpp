// Text helpers that follow the Unicode character properties (ICU).
#pragma once

#include <string_view>

namespace vorla::platform {

// `text` without the characters with the White_Space property at either end (tab, LF, CR,
// space, no-break space, ideographic space, ...). Bytes that are not valid UTF-8 stop the trim.
std::string_view trim_white_space(std::string_view text);

}  // namespace vorla::platform
