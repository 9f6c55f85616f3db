#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ssh_terminal/ssh_terminal.hpp"

namespace vorla::ssh_terminal {
namespace {

TEST(SshTerminalEncoding, Label) {
    struct Case {
        std::optional<std::string> encoding;
        std::string label;
    } cases[] = {
        {std::nullopt, "utf-8"},    {"", "utf-8"}, {"   ", "utf-8"}, {" GBK ", "gbk"},
        {"Shift_JIS", "shift_jis"},
    };
    for (const auto& c : cases) EXPECT_EQ(encoding_label(c.encoding), c.label);
}

}  // namespace
}  // namespace vorla::ssh_terminal
