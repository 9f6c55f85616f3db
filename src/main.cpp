/*
 * Passes the arguments and the command table to the shell, whose result is the exit code.
 */
#include "commands.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    return vorla::shell::run_application(argc, argv, vorla::build_command_table());
}
