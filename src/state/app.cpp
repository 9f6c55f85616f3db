/*
 * Gives App's default folders from the platform layer; a subclass such as PromptAnsweringApp can
 * forward to another App.
 */
#include "state/app.hpp"

#include "platform/directories.hpp"

namespace vorla::state {

std::expected<std::filesystem::path, std::string> App::app_data_dir() const {
    return platform::app_data_dir();
}
std::expected<std::filesystem::path, std::string> App::app_cache_dir() const {
    return platform::app_cache_dir();
}

}  // namespace vorla::state
