// Starting a helper program that must not touch our terminal or streams.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vorla::platform {

// Starts `argv` in a session of its own (no controlling terminal to prompt on) with every
// standard stream on /dev/null, no blocked signals and SIGPIPE at its default (we ignore it,
// the helper expects it). `program` is run as given, or looked up on PATH when it has no
// slash. The caller reaps the process. Fails with the system's text. `output`, when given, is
// the helper's standard output instead of /dev/null.
std::expected<pid_t, std::string> spawn_quiet(const std::string& program,
                                              const std::vector<std::string>& argv,
                                              const std::optional<std::string>& working_directory,
                                              int output = -1);

}  // namespace vorla::platform
