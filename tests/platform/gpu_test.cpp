/*
 * Fills a scratch folder with fake device entries and checks that `has_gpu_render_node` answers
 * true for a `renderD128` entry, and false for a lone `card0`, an empty folder or one that does
 * not exist.
 */
#include "platform/gpu.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace vorla::platform {
namespace {

namespace fs = std::filesystem;

TEST(GpuRenderNode, FoundOnlyAsARenderNode) {
    struct Case {
        const char* what;
        std::vector<const char*> entries;
        bool expected;
    };
    const Case cases[] = {
        {"no devices", {}, false},
        {"display card only", {"card0"}, false},
        {"render node", {"card0", "renderD128"}, true},
    };
    for (const auto& c : cases) {
        // The process id keeps test processes that run side by side out of each other's folder.
        fs::path dir = fs::path(::testing::TempDir()) / ("dri-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Plain files are enough here; no real device is opened.
        for (const char* e : c.entries) std::ofstream(dir / e).put('\0');
        EXPECT_EQ(has_gpu_render_node(dir), c.expected) << c.what;
        fs::remove_all(dir);
    }
}

TEST(GpuRenderNode, MissingFolderMeansNone) {
    EXPECT_FALSE(has_gpu_render_node(fs::path(::testing::TempDir()) / "no-such-dri"));
}

}  // namespace
}  // namespace vorla::platform
