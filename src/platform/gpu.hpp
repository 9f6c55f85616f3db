// Whether this machine has a GPU the web view can paint through.
#pragma once

#include <filesystem>

namespace vorla::platform {

// True when `dri` holds a DRM render node (renderD*) this process may open.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace vorla::platform
