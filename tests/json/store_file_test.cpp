#include "json/store_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "json/pretty.hpp"

namespace vorla::json {
namespace {

namespace fs = std::filesystem;

class StoreFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vorla-store-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(StoreFile, MissingFileReadsAsNone) {
    auto r = read_store_file(dir_ / "nope.json");
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
}

TEST_F(StoreFile, WriteCreatesParentsAndLeavesNoTemporary) {
    fs::path p = dir_ / "a" / "b" / "store.json";
    ASSERT_TRUE(write_store_file(p, "{}").has_value());
    ASSERT_TRUE(write_store_file(p, "{\n  \"x\": 1\n}").has_value());
    EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "store.tmp"));
    EXPECT_EQ(read_store_file(p).value().value(), "{\n  \"x\": 1\n}");
    EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), {}), 1);
    // A store is private, also after a save over a file someone opened up.
    ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
    ASSERT_TRUE(write_store_file(p, "{}").has_value());
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreFile, InvalidUtf8IsRefused) {
    fs::path p = dir_ / "bad.json";
    std::ofstream(p) << "{\"a\": \"\xff\"}";
    EXPECT_EQ(read_store_file(p).error(), "stream did not contain valid UTF-8");
}

// A save that fails keeps the file as it was and leaves no temporary beside it.
TEST_F(StoreFile, FailedSaveKeepsTheOldFileAndNoTemporary) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> break_save;
        std::function<void()> restore;
    } cases[] = {
        {"a folder in the way of the rename",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directories(p / "child");
         },
         [] {}},
        {"a write cut short by the file size limit",
         [](const fs::path&) {
             ::signal(SIGXFSZ, SIG_IGN);
             struct rlimit small {
                 4, RLIM_INFINITY
             };
             ::setrlimit(RLIMIT_FSIZE, &small);
         },
         [] {
             struct rlimit none {
                 RLIM_INFINITY, RLIM_INFINITY
             };
             ::setrlimit(RLIMIT_FSIZE, &none);
             ::signal(SIGXFSZ, SIG_DFL);
         }},
    };
    for (const auto& c : cases) {
        fs::path p = dir_ / "store.json";
        fs::remove_all(p);
        ASSERT_TRUE(write_store_file(p, "old").has_value());
        c.break_save(p);
        auto r = write_store_file(p, "new text that is longer");
        c.restore();
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_NE(r.error().find("(os error "), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "store.tmp")) << c.name;
        if (fs::is_regular_file(p)) {
            EXPECT_EQ(read_store_file(p).value().value(), "old") << c.name;
        }
    }
}

// The lock shuts out every other holder, also one in this process on its own descriptor,
// and clears what a save that died left behind.
TEST_F(StoreFile, LockShutsOutOthersAndClearsDeadTemporaries) {
    fs::path p = dir_ / "store.json";
    ASSERT_TRUE(write_store_file(p, "kept").has_value());
    const char* dead[] = {"store.tmp", "store.Ab12Cd.tmp", "store.0123456789ab.tmp"};
    for (const char* left : dead) std::ofstream(dir_ / left) << "x";
    for (const char* other : {"store.other.tmp", "store.index.0123456789ab.tmp"})
        std::ofstream(dir_ / other) << "not ours";
    {
        auto held = lock_store_file(p);
        ASSERT_TRUE(held.has_value()) << held.error();
        for (const char* left : dead) EXPECT_FALSE(fs::exists(dir_ / left)) << left;
        EXPECT_TRUE(fs::exists(dir_ / "store.other.tmp"));
        EXPECT_TRUE(fs::exists(dir_ / "store.index.0123456789ab.tmp"));
        auto second = platform::FileLock::acquire((dir_ / "store.json.lock").string(),
                                                  std::chrono::milliseconds(0), "busy");
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), "busy");
    }
    EXPECT_TRUE(platform::FileLock::acquire((dir_ / "store.json.lock").string(),
                                            std::chrono::milliseconds(0), "busy")
                    .has_value());
    EXPECT_EQ(read_store_file(p).value().value(), "kept");
}

TEST(Pretty, LayoutOfStoreFiles) {
    Out v = Out::object();
    v["version"] = 1;
    v["entries"] = Out::array();
    v["name"] = "中文";
    EXPECT_EQ(pretty(v), "{\n  \"version\": 1,\n  \"entries\": [],\n  \"name\": \"中文\"\n}");
    Out nested = Out::object();
    nested["list"] = Out::array({Out{{"b", nullptr}, {"a", 2}}});
    EXPECT_EQ(pretty(nested),
              "{\n  \"list\": [\n    {\n      \"b\": null,\n      \"a\": 2\n    }\n  ]\n}");
}

}  // namespace
}  // namespace vorla::json
