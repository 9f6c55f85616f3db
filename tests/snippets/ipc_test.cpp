// Two back ends on one snippet store, as when two windows are open: every change of each
// survives and the file stays whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "fixtures/files.hpp"
#include "fixtures/ipc_driver.hpp"

namespace vorla::snippets {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Ipc = vorla::test::IpcDriver;

TEST(SnippetsIpc, TwoBackEndsLoseNoChangeAndLeaveOneWholeFile) {
    vorla::test::ScratchDir dir("vorla-snip-ipc");
    const std::map<std::string, std::string> env = {
        {"HOME", dir.path().string()},
        {"XDG_DATA_HOME", (dir.path() / "data").string()},
        {"XDG_CACHE_HOME", (dir.path() / "cache").string()}};
    constexpr int kEach = 60;
    Ipc a({}, env), b({}, env);
    // Both queues are sent before any reply is read, so the two processes work at once.
    for (int i = 0; i < kEach; ++i) {
        for (auto [ipc, who] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
            std::string name = std::string(who) + "-" + std::to_string(i);
            ipc->send("snippets_upsert",
                      {{"payload",
                        {{"title", name}, {"body", "echo " + name}, {"tags", json::array()}}}});
            ipc->send(
                "snippets_history_add",
                {{"payload", {{"command", name}, {"source", "terminal"}, {"snippetId", nullptr}}}});
        }
    }
    ASSERT_TRUE(a.collect(2 * kEach));
    ASSERT_TRUE(b.collect(2 * kEach));
    for (const auto* ipc : {&a, &b})
        for (const auto& r : ipc->others) EXPECT_TRUE(r.contains("ok")) << r;

    json list = a.call("snippets_list", json::object());
    ASSERT_TRUE(list.contains("ok")) << list;
    std::set<std::string> titles, ids;
    for (const auto& s : list["ok"]) {
        titles.insert(s["title"].get<std::string>());
        ids.insert(s["id"].get<std::string>());
    }
    EXPECT_EQ(titles.size(), 2u * kEach);
    EXPECT_EQ(ids.size(), 2u * kEach);
    json history = b.call("snippets_history_list", json::object());
    ASSERT_TRUE(history.contains("ok")) << history;
    std::set<std::string> commands;
    for (const auto& h : history["ok"]) commands.insert(h["command"].get<std::string>());
    EXPECT_EQ(commands.size(), 2u * kEach);

    // Nothing but the store and its lock stays behind.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "data/net.vorla"))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"snippets.json", "snippets.json.lock"}));
}

}  // namespace
}  // namespace vorla::snippets
