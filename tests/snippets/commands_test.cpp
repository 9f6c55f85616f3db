/*
 * Drives the registered snippet commands end to end: JSON arguments go in by command name, the
 * answer comes back as text, and the store file on disk is read to confirm what was saved. The
 * fixture owns a data folder, an app pointing at it and a command table filled in SetUp, so tests
 * share no state. Most checks go through call(), which yields an "ok:" or "error:" string; ok()
 * builds on it and parses the JSON for tests that need fields. The cases cover reads without a
 * file, edits, imports, damaged content and threads adding at once.
 */
#include "snippets/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "json/pretty.hpp"
#include "support.hpp"

namespace vorla::snippets {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Calls the registered commands the way the dispatcher does, against a throwaway folder.
class Commands : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test and runs this first, so the table and the app
    // must be ready here before call() is used.
    void SetUp() override {
        app_ = std::make_shared<testing::DataDirApp>(folder_.dir());
        register_snippets_commands(table_);
    }

    // "ok:<compact json>" or "error:<text>"
    std::string call(const std::string& name, Json args = Json::object()) {
        const auto* entry = table_.find(name);
        // This answer carries neither prefix, so an unregistered name can't pass for a command
        // that ran and failed.
        if (!entry) return "missing command";
        // The arguments are moved into the payload, which is why call() takes them by value: a
        // caller looping over a table keeps its own copy.
        lib::Args a(name, lib::Payload{std::move(args)});
        lib::CommandContext ctx{app_, state_, a};
        auto r = entry->immediate(ctx);
        return r ? "ok:" + json::compact(*r) : "error:" + r.error();
    }
    // A failed command is recorded as a non-fatal failure and a null value comes back, so the test
    // runs on. Tests that index into the result first assert its size or type where a null would
    // mislead.
    Json ok(const std::string& name, Json args = Json::object()) {
        auto r = call(name, std::move(args));
        EXPECT_EQ(r.rfind("ok:", 0), 0u) << r;
        return r.rfind("ok:", 0) == 0 ? Json::parse(r.substr(3)) : Json();
    }
    static Json upsert(Json payload) { return Json{{"payload", std::move(payload)}}; }
    // The snippetId key is present even when no id is passed; it then holds null, which the
    // command must read as "no snippet".
    static Json history(std::string command, Json snippet_id = nullptr) {
        return Json{
            {"payload", {{"command", command}, {"source", "terminal"}, {"snippetId", snippet_id}}}};
    }

    fs::path file() const { return folder_.file(); }
    std::string file_text() const { return vorla::test::read_file(file()); }
    void write_file(const std::string& text) { vorla::test::write_file(file(), text); }

    // Members are destroyed in reverse order, so the table, state and app are gone before the
    // folder object they were set up around.
    testing::DataFolder folder_;
    std::shared_ptr<state::App> app_;
    std::shared_ptr<state::TerminalState> state_ = std::make_shared<state::TerminalState>();
    lib::CommandTable table_;
};

// Compared byte for byte with the file, so indentation, member order and the lack of a final
// newline are all part of the expectation.
const char* kEmptyStore = "{\n  \"version\": 2,\n  \"snippets\": [],\n  \"history\": []\n}";

// Runs the reads plus three changes that stop early, since none of them has anything to store.
TEST_F(Commands, ReadingWithoutAFileAnswersEmptyAndCreatesNothing) {
    EXPECT_EQ(call("snippets_list"), "ok:[]");
    EXPECT_EQ(call("snippets_history_list"), "ok:[]");
    // The export is the store's text wrapped in a JSON string, and with no file it equals what an
    // empty store would be saved as.
    EXPECT_EQ(call("snippets_export"), "ok:" + json::compact(json::Out(kEmptyStore)));
    // The command is blank once trimmed, so nothing is added and the answer is the current history
    // rather than an error.
    EXPECT_EQ(call("snippets_history_add", history(" \r\n ")), "ok:[]");
    // Title and body are both blank here; the title's message shows it is checked first.
    EXPECT_EQ(
        call("snippets_upsert", upsert({{"title", "  "}, {"body", ""}, {"tags", Json::array()}})),
        "error:title is required");
    EXPECT_EQ(call("snippets_upsert",
                   upsert({{"title", "t"}, {"body", "\r\n "}, {"tags", Json::array()}})),
              "error:body is required");
    // Checks the folder rather than the file, so a lock or temporary file left by a rejected
    // change would be caught too.
    EXPECT_FALSE(fs::exists(folder_.dir()));
}

// Follows one snippet from creation through an update by id, with a second snippet placed ahead of
// it so that the move to the front can be seen.
TEST_F(Commands, UpsertStoresNormalisedSnippetAndUpdateKeepsIdentity) {
    Json first = ok("snippets_upsert", upsert({{"title", " deploy "},
                                               {"description", "  "},
                                               {"body", "make\r\nmake install  "},
                                               {"tags", {" b", "a", "", "b "}},
                                               {"folder", ""}}));
    ASSERT_TRUE(first.is_object());
    std::string id = first["id"];
    EXPECT_EQ(id.rfind("snip-", 0), 0u);
    // The id is built from the creation time. It matches exactly because the store was empty, so
    // no stored id could push the number up.
    EXPECT_EQ(id, "snip-" + std::to_string(first["createdAt"].get<std::uint64_t>()));
    EXPECT_EQ(first["title"], "deploy");
    EXPECT_EQ(first["body"], "make\nmake install  ");
    // " b" and "b " both trim to "b" and merge, the empty tag is dropped, and the rest is sorted:
    // " b", "a", "", "b " becomes "a", "b".
    EXPECT_EQ(first["tags"], Json({"a", "b"}));
    EXPECT_TRUE(first["description"].is_null());
    EXPECT_TRUE(first["folder"].is_null());

    Json other = ok("snippets_upsert",
                    upsert({{"title", "other"}, {"body", "ls"}, {"tags", Json::array()}}));
    EXPECT_NE(other["id"], first["id"]);  // same millisecond or not

    // Put the other one strictly in front, older than any clock reading from now on.
    std::uint64_t stamp = first["updatedAt"];
    Json older_first = first, newer_other = other;
    // With equal stamps a stable sort would keep the input order and the check below would prove
    // nothing. Stamps of stamp - 2 and stamp - 1 force the second entry ahead, and both lie below
    // the time the coming update will get.
    older_first["updatedAt"] = stamp - 2;
    newer_other["updatedAt"] = stamp - 1;
    Json store = {{"version", 2}, {"snippets", {older_first, newer_other}}};
    Json order =
        ok("snippets_import", {{"payload", {{"content", store.dump()}, {"mode", "replace"}}}});
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0]["id"], other["id"]);

    Json updated =
        ok("snippets_upsert",
           upsert({{"id", id}, {"title", "t2"}, {"body", "b2"}, {"tags", Json::array()}}));
    EXPECT_EQ(updated["id"], id);
    EXPECT_EQ(updated["createdAt"], first["createdAt"]);
    // Not strictly greater, because both calls can fall within the same millisecond.
    EXPECT_GE(updated["updatedAt"].get<std::uint64_t>(), first["updatedAt"].get<std::uint64_t>());
    Json list = ok("snippets_list");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], id);  // moved to the front
    EXPECT_EQ(list[0]["title"], "t2");
}

// Wrong arguments must be refused with the exact text, naming the argument and the command, before
// the store is touched. Tags and source are required members, unlike description, folder and the
// snippet id.
TEST_F(Commands, PayloadDecodingFailures) {
    struct Case {
        std::string command;
        Json args;
        std::string message;
    } cases[] = {
        {"snippets_upsert", upsert({{"title", "t"}, {"body", "b"}}),
         "invalid args `payload` for command `snippets_upsert`: missing field `tags`"},
        {"snippets_upsert", Json::object(),
         "invalid args `payload` for command `snippets_upsert`: command snippets_upsert missing "
         "required key payload"},
        {"snippets_history_add", Json{{"payload", {{"command", "ls"}}}},
         "invalid args `payload` for command `snippets_history_add`: missing field `source`"},
        {"snippets_import", Json{{"payload", {{"content", "{}"}}}},
         "invalid args `payload` for command `snippets_import`: missing field `mode`"},
        {"snippets_delete", Json{{"id", 5}},
         "invalid args `id` for command `snippets_delete`: invalid type: integer `5`, expected a "
         "string"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), "error:" + c.message);
    EXPECT_FALSE(fs::exists(folder_.dir()));
}

// Deleting an id that isn't there still succeeds and still saves, so the file appears even though
// no record changed.
TEST_F(Commands, DeleteOfUnknownIdSavesAnEmptyStore) {
    EXPECT_EQ(call("snippets_delete", {{"id", "nope"}}), "ok:null");
    EXPECT_EQ(file_text(), kEmptyStore);
}

// Takes the same content through a merge and then a replace, reading the results back through the
// commands. The stored "mine" clashes with an imported one, and "dup" occurs twice in the import.
TEST_F(Commands, ImportMergeAndReplaceThroughTheFile) {
    ok("snippets_upsert",
       upsert({{"id", "mine"}, {"title", "t"}, {"body", "b"}, {"tags", Json::array()}}));
    ok("snippets_history_add", history("kept"));
    std::string content = R"({"version": 1, "snippets": [
        {"id": "mine", "title": "theirs", "body": "", "tags": [], "createdAt": 1, "updatedAt": 1},
        {"id": "dup", "title": " a ", "body": "x", "tags": ["z", "a"], "createdAt": 1, "updatedAt": 2},
        {"id": "dup", "title": "b", "body": "y", "tags": [], "createdAt": 1, "updatedAt": 2}]})";

    // The capital letter matters: only the exact word "replace" replaces, so this call merges.
    Json merged = ok("snippets_import", {{"payload", {{"content", content}, {"mode", "Replace"}}}});
    // Of three imported records, "mine" loses to the stored one and the second "dup" loses to the
    // first, leaving one stored and one added.
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0]["title"], "t");  // the stored copy wins
    EXPECT_EQ(merged[1]["title"], " a ");
    EXPECT_EQ(ok("snippets_history_list").size(), 1u);

    Json replaced =
        ok("snippets_import", {{"payload", {{"content", content}, {"mode", "replace"}}}});
    // Replace takes the content as it is, duplicates included. Both "dup" records have updatedAt 2
    // and sort ahead of "mine" with 1.
    ASSERT_EQ(replaced.size(), 3u);
    EXPECT_EQ(replaced[0]["id"], "dup");
    // Imported tags stay unsorted, whereas an upsert would have turned them into "a", "z".
    EXPECT_EQ(replaced[0]["tags"], Json({"z", "a"}));
    EXPECT_EQ(ok("snippets_history_list"), Json::array());  // no history imported: emptied
    // The content said version 1; the saved file carries the current number.
    EXPECT_NE(file_text().find("\"version\": 2"), std::string::npos);

    ok("snippets_upsert",
       upsert({{"id", "dup"}, {"title", "changed"}, {"body", "b"}, {"tags", Json::array()}}));
    Json list = ok("snippets_list");
    // Counted separately because an update by a duplicated id changes one record only: two "dup"
    // entries remain, one with the new title.
    int changed = 0, dups = 0;
    for (const auto& s : list) {
        if (s["id"] == "dup") ++dups;
        if (s["title"] == "changed") ++changed;
    }
    EXPECT_EQ(dups, 2);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(call("snippets_delete", {{"id", "dup"}}), "ok:null");
    // Delete removes both "dup" records, unlike the update, so "mine" is left alone.
    EXPECT_EQ(ok("snippets_list").size(), 1u);
}

// An import must parse completely before the stored data is replaced.
TEST_F(Commands, BadImportContentChangesNothing) {
    ok("snippets_upsert",
       upsert({{"id", "mine"}, {"title", "t"}, {"body", "b"}, {"tags", Json::array()}}));
    std::string before = file_text();
    struct Case {
        std::string content, message;
    } cases[] = {
        {"{}", "missing field `version` at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"version\": 2, \"version\": 3}", "duplicate field `version` at line 1 column 24"},
    };
    // Uses replace mode, where emptying the store ahead of a parse error would lose the snippet
    // saved above.
    for (const auto& c : cases) {
        EXPECT_EQ(
            call("snippets_import", {{"payload", {{"content", c.content}, {"mode", "replace"}}}}),
            "error:" + c.message);
    }
    EXPECT_EQ(file_text(), before);
}

// Column 29 is the closing brace that stands where an array element or bracket was expected.
// Clearing the history fails as well, since it must load the store before it can save a changed
// one.
TEST_F(Commands, DamagedFileFailsEveryCommandAndStaysAsItWas) {
    const std::string damaged = "{\"version\": 2, \"snippets\": [}";
    write_file(damaged);
    const std::string message = "error:expected value at line 1 column 29";
    EXPECT_EQ(call("snippets_list"), message);
    EXPECT_EQ(call("snippets_export"), message);
    EXPECT_EQ(call("snippets_delete", {{"id", "x"}}), message);
    EXPECT_EQ(call("snippets_history_add", history("ls")), message);
    EXPECT_EQ(call("snippets_history_clear"), message);
    EXPECT_EQ(
        call("snippets_upsert", upsert({{"title", "t"}, {"body", "b"}, {"tags", Json::array()}})),
        message);
    EXPECT_EQ(file_text(), damaged);
}

TEST_F(Commands, HistoryAddListClear) {
    ok("snippets_upsert",
       upsert({{"id", "s1"}, {"title", "t"}, {"body", "b"}, {"tags", Json::array()}}));
    Json h = ok("snippets_history_add", history("  echo hi\r\n", "s1"));
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0]["command"], "echo hi");
    EXPECT_EQ(h[0]["snippetId"], "s1");
    EXPECT_EQ(h[0]["source"], "terminal");
    EXPECT_EQ(h[0]["id"], "hist-" + std::to_string(h[0]["createdAt"].get<std::uint64_t>()));
    // The same command again gives a second entry, not a merged one, and its id differs even if
    // the clock has not moved.
    h = ok("snippets_history_add", history("echo hi"));
    ASSERT_EQ(h.size(), 2u);
    EXPECT_NE(h[0]["id"], h[1]["id"]);
    EXPECT_TRUE(h[0]["snippetId"].is_null());
    // Adding answers with the whole history, newest first, the same value a separate list call
    // gives.
    EXPECT_EQ(ok("snippets_history_list"), h);

    EXPECT_EQ(call("snippets_history_clear"), "ok:[]");
    EXPECT_EQ(ok("snippets_history_list"), Json::array());
    EXPECT_EQ(ok("snippets_list").size(), 1u);  // the library stays
}

// The terminal's command recorder and the snippets view add at the same time; with one
// load-change-save at a time no entry is lost.
TEST_F(Commands, ConcurrentChangesAreNotLost) {
    // Six threads add 15 entries each, 90 in total, which stays under the 200-entry history cap,
    // so a missing entry can't be blamed on trimming.
    constexpr int kThreads = 6, kEach = 15;
    std::vector<std::thread> threads;
    // Sized up front with one slot per thread, so the threads write without a lock and the vector
    // never reallocates under them.
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto cmd = "cmd-" + std::to_string(t) + "-" + std::to_string(i);
                auto r = call("snippets_history_add", history(cmd));
                if (r.rfind("ok:", 0) != 0) failures[t] = r;
                // Threads 0, 2 and 4 also save snippets, so changes to both lists of the same
                // store interleave.
                if (t % 2 == 0) {
                    r = call("snippets_upsert",
                             upsert({{"title", cmd}, {"body", "b"}, {"tags", Json::array()}}));
                    if (r.rfind("ok:", 0) != 0) failures[t] = r;
                }
            }
        });
    }
    // The slots in failures may only be read once every thread has been joined.
    for (auto& th : threads) th.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    Json h = ok("snippets_history_list");
    ASSERT_EQ(h.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<std::string> commands, ids;
    for (const auto& e : h) {
        commands.insert(e["command"].get<std::string>());
        ids.insert(e["id"].get<std::string>());
    }
    // Each command text is unique by thread and step, so equal sizes mean that no entry was lost
    // or stored twice.
    EXPECT_EQ(commands.size(), h.size());
    EXPECT_EQ(ids.size(), h.size());
    Json list = ok("snippets_list");
    // Three even-numbered threads times 15 gives 45 snippets.
    EXPECT_EQ(list.size(), static_cast<std::size_t>((kThreads / 2) * kEach));
    std::set<std::string> snippet_ids;
    for (const auto& s : list) snippet_ids.insert(s["id"].get<std::string>());
    EXPECT_EQ(snippet_ids.size(), list.size());
}

}  // namespace
}  // namespace vorla::snippets
