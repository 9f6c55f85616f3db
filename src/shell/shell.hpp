// The desktop shell: one GTK window with a WebKit view showing the embedded front end.
#pragma once

namespace vorla::shell {

// Builds the shell, the shared state and the dispatcher, builds the application context on
// its own 8 MiB thread, opens the window and runs the event loop. Returns the exit code.
int run_application(int argc, char** argv);

}  // namespace vorla::shell
