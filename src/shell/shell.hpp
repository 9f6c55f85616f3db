// The desktop shell: one GTK window with a WebKit view showing the embedded front end.
#pragma once

#include <memory>

#include "lib/command_table.hpp"

namespace vorla::shell {

// Builds the shell, the shared state and the dispatcher over `commands`, builds the
// application context on its own 8 MiB thread, opens the window and runs the event loop.
// Returns the exit code.
int run_application(int argc, char** argv, std::shared_ptr<const lib::CommandTable> commands);

}  // namespace vorla::shell
