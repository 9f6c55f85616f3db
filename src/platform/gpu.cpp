/*
 * Looks for an entry whose name starts with renderD and that passes an access check for both
 * reading and writing; a folder that cannot be listed counts as none.
 */
#include "platform/gpu.hpp"

#include <unistd.h>

#include <string>
#include <system_error>

namespace vorla::platform {

bool has_gpu_render_node(const std::filesystem::path& dri) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

}  // namespace vorla::platform
