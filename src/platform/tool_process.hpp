// Running a local tool (tar, unzip) to its end, without a shell.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace vorla::platform {

// Runs argv[0], found on PATH ("program not found" when it is not), with the arguments as
// they are, in `working_directory`. Its standard input, output and error are /dev/null: our
// own streams may be a protocol channel, and a tool that asks a question then reads end of
// input instead of waiting for ever. Waits without a time limit; answers the exit code (a
// tool ended by a signal counts as code 128 + the signal).
std::expected<int, std::string> run_tool(const std::vector<std::string>& argv,
                                         const std::string& working_directory);

struct ToolOutput {
    int code = 0;
    std::string output;  // everything written to standard output
};
// As run_tool, with the tool's standard output read to its end.
std::expected<ToolOutput, std::string> run_tool_for_output(const std::vector<std::string>& argv,
                                                           const std::string& working_directory);

}  // namespace vorla::platform
