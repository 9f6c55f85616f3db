/*
 * Exercises the in-memory rules of the snippet library, with no file or command layer involved:
 * text and tag clean-up, drafts, upsert, delete, import and history. Time is passed in as a plain
 * number, so ordering and generated ids can be worked out by hand. Small builders make stored
 * records titled "old" and drafts titled "new", which shows at once whether a record was
 * rewritten. Snippets are ordered by update time, newest first, while history is capped at 200
 * entries.
 */
#include "snippets/library.hpp"

#include <gtest/gtest.h>

#include "platform/unicode_text.hpp"

namespace vorla::snippets {
namespace {

using Tags = std::vector<std::string>;

// Trimming works on Unicode characters, not bytes, and touches the ends only: the blank inside "中
// 文" stays, and a text of nothing but white space becomes empty.
TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {" \t\r\n\v\fx y\t", "x y"},
        {"\u00A0a\u3000", "a"},              // no-break space, ideographic space
        {"\u0085\u2028a\u2029\u202F", "a"},  // next line, line/paragraph separators
        {"\u200Ba\u200B", "\u200Ba\u200B"},  // zero-width space is not White_Space
        {"\uFEFFa", "\uFEFFa"},              // nor is the byte-order mark
        {"中 文", "中 文"},
        {" \u3000 ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::trim_white_space(c.in), c.out) << c.in;
}

// Trimming has to come before dropping and deduplicating, or "  " would survive as a tag and " b"
// would count as different from "b".
TEST(NormalizeTags, TrimDropSortDedupe) {
    struct Case {
        Tags in, out;
    } cases[] = {
        {{" b", "a", "", "b "}, {"a", "b"}},
        {{" b", "a", "", "b", "B"}, {"B", "a", "b"}},
        {{"ab", "a", "\u00A0a"}, {"a", "ab"}},
        {{"é", "z", "e"}, {"e", "z", "é"}},  // UTF-8 bytes, not letters
        {{"  ", "\t"}, {}},
        {{}, {}},
    };
    // Sorting compares bytes and keeps case: "B" (0x42) comes before "a" (0x61), and "é", which
    // starts with 0xC3, comes after "z" (0x7A).
    for (const auto& c : cases) EXPECT_EQ(normalize_tags(c.in), c.out);
}

// A draft is either refused with a message or returned cleaned up, ready to be stored by
// upsert_snippet.
TEST(DraftSnippet, ChecksAndNormalises) {
    struct Case {
        std::string title, body, error;
    } errors[] = {
        {"  ", "", "title is required"},  // title checked first
        {"\u3000", "ls", "title is required"},
        {"t", "\r\n \n\t", "body is required"},
        {"t", "", "body is required"},
    };
    for (const auto& c : errors) {
        // Members not named here keep their defaults, so id, tags, description and folder are left
        // out of these failures.
        auto d = draft_snippet({.title = c.title, .body = c.body});
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error(), c.error);
    }

    // Each field has its own rule: the title is trimmed, the body only has its line endings
    // changed, the id is untouched, and blank optional texts become absent.
    auto d = draft_snippet({.id = " keep ",
                            .title = " deploy ",
                            .description = "   ",
                            .body = "make\r\nmake install  ",
                            .tags = {" x"},
                            .folder = ""});
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->id, " keep ");  // ids are used exactly as given
    EXPECT_EQ(d->title, "deploy");
    // The two trailing spaces remain. White space decides whether a body counts as empty, but is
    // not cut from one that is kept.
    EXPECT_EQ(d->body, "make\nmake install  ");
    EXPECT_FALSE(d->description.has_value());
    EXPECT_FALSE(d->folder.has_value());
    EXPECT_EQ(d->tags, Tags{"x"});

    // Optional texts that hold something are trimmed rather than dropped.
    auto kept = draft_snippet({.title = "t", .description = " d ", .body = "b", .folder = " f "});
    EXPECT_EQ(kept->description, "d");
    EXPECT_EQ(kept->folder, "f");
}

// Fills the optional members too, so a test can see whether an update cleared them.
Snippet stored(std::string id, std::uint64_t created, std::uint64_t updated) {
    return Snippet{.id = std::move(id),
                   .title = "old",
                   .description = "d",
                   .body = "b",
                   .tags = {"t"},
                   .folder = "f",
                   .created_at = created,
                   .updated_at = updated};
}

// Leaves description, folder and tags unset, as a payload without them would.
SnippetDraft draft(std::optional<std::string> id, std::string title = "new") {
    return SnippetDraft{.id = std::move(id), .title = std::move(title), .body = "echo"};
}

// An update replaces the whole editable content and keeps only the id and creation time. Stamp 40
// then beats 30 and 20, so "c" moves from last to first while "a" and "b" keep their order.
TEST(UpsertSnippet, UpdateKeepsIdAndCreatedAtAndMovesToFront) {
    SnippetStore store;
    store.snippets = {stored("a", 1, 30), stored("b", 2, 20), stored("c", 3, 10)};
    Snippet s = upsert_snippet(store, draft("c"), 40);
    EXPECT_EQ(s.id, "c");
    EXPECT_EQ(s.created_at, 3u);
    EXPECT_EQ(s.updated_at, 40u);
    EXPECT_EQ(s.title, "new");
    EXPECT_FALSE(s.description.has_value());  // absent in the payload clears it
    EXPECT_FALSE(s.folder.has_value());
    EXPECT_TRUE(s.tags.empty());
    ASSERT_EQ(store.snippets.size(), 3u);
    EXPECT_EQ(store.snippets[0].id, "c");
    EXPECT_EQ(store.snippets[1].id, "a");
    EXPECT_EQ(store.snippets[2].id, "b");
}

// The record is changed where it stands and the list is then sorted by update time. With all
// stamps at 50 nothing moves, which moving the record to the front first would break.
TEST(UpsertSnippet, SortIsStableAndClockMayGoBack) {
    SnippetStore store;
    store.snippets = {stored("a", 1, 50), stored("b", 1, 50), stored("c", 1, 50)};
    upsert_snippet(store, draft("b"), 50);  // same stamp: stays in place
    EXPECT_EQ(store.snippets[0].id, "a");
    EXPECT_EQ(store.snippets[1].id, "b");
    EXPECT_EQ(store.snippets[2].id, "c");
    upsert_snippet(store, draft("a"), 10);  // clock went back: sinks to the end
    // "a" now has stamp 10 against 50 and 50, giving b, c, a. The given time is stored even when
    // it is lower than the old one.
    EXPECT_EQ(store.snippets[2].id, "a");
}

// An id that matches nothing is not an error; it becomes the id of a new record, with both times
// set to now.
TEST(UpsertSnippet, UnknownIdCreatesThatId) {
    SnippetStore store;
    Snippet s = upsert_snippet(store, draft("my-id"), 7);
    EXPECT_EQ(s.id, "my-id");
    EXPECT_EQ(s.created_at, 7u);
    EXPECT_EQ(s.updated_at, 7u);
    ASSERT_EQ(store.snippets.size(), 1u);
}

// A generated id starts from the time and counts up until it is free: 100 and 101 are taken, so
// 102 is used. Without this the new snippet would share an id with a stored one.
TEST(UpsertSnippet, NewIdNeverTakesAStoredOne) {
    SnippetStore store;
    store.snippets = {stored("snip-100", 1, 1), stored("snip-101", 1, 1)};
    Snippet s = upsert_snippet(store, draft(std::nullopt), 100);
    EXPECT_EQ(s.id, "snip-102");
    // Only the id moves on; the creation time remains the real 100.
    EXPECT_EQ(s.created_at, 100u);
    EXPECT_EQ(store.snippets.size(), 3u);
    EXPECT_EQ(store.snippets[0].id, "snip-102");
    EXPECT_EQ(store.snippets[1].title, "old");
    EXPECT_EQ(store.snippets[2].title, "old");
}

// Files may hold the same id twice, so both operations need a defined result: the update rewrites
// the first match, and delete takes out all of them.
TEST(UpsertSnippet, DuplicateIdsChangeOnlyTheFirstAndDeleteRemovesAll) {
    SnippetStore store;
    store.snippets = {stored("x", 1, 5), stored("y", 1, 4), stored("x", 2, 3)};
    upsert_snippet(store, draft("x"), 9);
    EXPECT_EQ(store.snippets[0].title, "new");
    EXPECT_EQ(store.snippets[0].created_at, 1u);
    // After the update the stamps are 9, 4 and 3, so the untouched second "x" is still last.
    EXPECT_EQ(store.snippets[2].title, "old");
    delete_snippet(store, "X");  // case matters
    EXPECT_EQ(store.snippets.size(), 3u);
    delete_snippet(store, "x");
    ASSERT_EQ(store.snippets.size(), 1u);
    EXPECT_EQ(store.snippets[0].id, "y");
}

// The stamps 1, 9, 5 are deliberately out of order: sorting after the delete would put "c" before
// "a". The history entry keeps pointing at the deleted id.
TEST(DeleteSnippet, LeavesHistoryAndOrder) {
    SnippetStore store;
    store.snippets = {stored("a", 1, 1), stored("b", 1, 9), stored("c", 1, 5)};
    store.history = {{.id = "h", .command = "c", .snippet_id = "b", .source = "snippets"}};
    delete_snippet(store, "b");
    ASSERT_EQ(store.snippets.size(), 2u);
    EXPECT_EQ(store.snippets[0].id, "a");  // not re-sorted
    EXPECT_EQ(store.snippets[1].id, "c");
    ASSERT_EQ(store.history.size(), 1u);
    EXPECT_EQ(store.history[0].snippet_id, "b");
}

SnippetHistoryEntry entry(std::string id, std::uint64_t at) {
    return {.id = std::move(id), .command = "cmd", .source = "terminal", .created_at = at};
}

// Reduces a list to its ids, so that content and order are checked in one comparison; the overload
// below does the same for history.
std::vector<std::string> ids(const std::vector<Snippet>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(s.id);
    return out;
}
std::vector<std::string> ids(const std::vector<SnippetHistoryEntry>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(s.id);
    return out;
}

TEST(ImportStore, ModesByTable) {
    using Ids = std::vector<std::string>;
    // The mode is matched exactly. A capital, a trailing space or an empty text all fall back to
    // merge, the choice that discards no stored snippet.
    struct Case {
        std::string mode;
        Ids snippets, history;
    } cases[] = {
        // stored: a(upd 10), b(upd 30); history h1(5), h2(1)
        // imported: b'(upd 99), c(upd 20), c'(upd 40); history h2'(9), h3(3), h3'(4)
        {"replace", {"b", "c", "c"}, {"h2", "h3", "h3"}},
        {"Replace", {"b", "c", "a"}, {"h1", "h3", "h2"}},
        {"merge", {"b", "c", "a"}, {"h1", "h3", "h2"}},
        {"", {"b", "c", "a"}, {"h1", "h3", "h2"}},
        {"replace ", {"b", "c", "a"}, {"h1", "h3", "h2"}},
    };
    // Merge: b' is skipped because b is stored, c is taken and c' then finds its id in use,
    // leaving b 30, c 20, a 10. History gives h1 5, h3 3, h2 1. Replace keeps everything imported:
    // b 99, c 40, c 20, and h2 9, h3 4, h3 3.
    for (const auto& c : cases) {
        SnippetStore store;
        store.snippets = {stored("a", 1, 10), stored("b", 1, 30)};
        store.history = {entry("h1", 5), entry("h2", 1)};
        SnippetStore imported;
        // A number unlike the store's own, to show that the import's version is not carried over.
        imported.version = 9;
        imported.snippets = {stored("b", 1, 99), stored("c", 1, 20), stored("c", 1, 40)};
        imported.snippets[0].title = "newer copy";
        imported.history = {entry("h2", 9), entry("h3", 3), entry("h3", 4)};
        import_store(store, imported, c.mode);
        EXPECT_EQ(store.version, 2u);
        EXPECT_EQ(ids(store.snippets), c.snippets) << c.mode;
        EXPECT_EQ(ids(store.history), c.history) << c.mode;
        if (c.mode != "replace") {
            // a merge never changes a stored record
            EXPECT_EQ(store.snippets[0].title, "old") << c.mode;
            // Position 2 holds h2 with its stored stamp 1; the imported copy with 9 would have
            // sorted to the front.
            EXPECT_EQ(store.history[2].created_at, 1u) << c.mode;
        }
    }
}

// The empty body and unsorted tags would be refused or changed by draft_snippet, but an import
// does not pass through it.
TEST(ImportStore, ImportedRecordsAreNotNormalised) {
    SnippetStore store;
    SnippetStore imported;
    imported.snippets = {Snippet{.id = "s", .title = "  spaced ", .body = "", .tags = {"b", "a"}}};
    import_store(store, imported, "merge");
    ASSERT_EQ(store.snippets.size(), 1u);
    EXPECT_EQ(store.snippets[0].title, "  spaced ");
    EXPECT_EQ(store.snippets[0].tags, (Tags{"b", "a"}));
}

// Stamps run from 0 to 124, two entries each. The newest 200 are h50 to h249, so the oldest stamp
// kept is 25.
TEST(ImportStore, KeepsTheNewest200HistoryEntriesStably) {
    SnippetStore store;
    SnippetStore imported;
    // 250 entries, oldest first, with pairs sharing a stamp to show the sort is stable.
    for (int i = 0; i < 250; ++i)
        imported.history.push_back(
            entry("h" + std::to_string(i), static_cast<std::uint64_t>(i / 2)));
    import_store(store, imported, "replace");
    ASSERT_EQ(store.history.size(), 200u);
    EXPECT_EQ(store.history[0].id, "h248");  // stamp 124, first of its pair in the input
    EXPECT_EQ(store.history[1].id, "h249");
    // h50 and h51 share stamp 25 and keep their input order, which puts h51 last. An unstable sort
    // could swap them.
    EXPECT_EQ(store.history[199].id, "h51");
    for (const auto& h : store.history) EXPECT_GE(h.created_at, 25u);
}

// A default store stands for content with no records. Replacing with it empties both lists, while
// merging still sorts the snippets and cuts the 300 history entries to 200.
TEST(ImportStore, OnlyVersionReplaceEmptiesMergeOnlySortsAndCaps) {
    SnippetStore base;
    base.snippets = {stored("a", 1, 1), stored("b", 1, 2)};
    for (int i = 0; i < 300; ++i) base.history.push_back(entry("h" + std::to_string(i), i));

    // Both modes start from their own copy of the same base, so the replace can't affect the
    // merge.
    SnippetStore replaced = base;
    import_store(replaced, SnippetStore{}, "replace");
    EXPECT_TRUE(replaced.snippets.empty());
    EXPECT_TRUE(replaced.history.empty());

    SnippetStore merged = base;
    import_store(merged, SnippetStore{}, "merge");
    EXPECT_EQ(ids(merged.snippets), (std::vector<std::string>{"b", "a"}));
    ASSERT_EQ(merged.history.size(), 200u);
    EXPECT_EQ(merged.history[0].id, "h299");
}

// No value means there is nothing to record. In "x\r" the lone carriage return is no line ending
// to convert, but it goes as trailing white space.
TEST(HistoryCommand, NormalisedAndTrimmed) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"  ls -la\r\n", "ls -la"}, {"a\r\nb", "a\nb"}, {" \r\n\t\u3000", std::nullopt},
        {"", std::nullopt},         {"x\r", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(history_command(c.in), c.out) << c.in;
}

// A new entry goes in front and the list is cut to 200 from the back, so old199 is the one that
// drops out.
TEST(AddHistoryEntry, NewestFirstCappedAndIdsUnique) {
    SnippetStore store;
    for (int i = 0; i < 200; ++i) store.history.push_back(entry("old" + std::to_string(i), 1));
    add_history_entry(store, "ls", "snip-gone", "", 500);
    ASSERT_EQ(store.history.size(), 200u);
    EXPECT_EQ(store.history[0].id, "hist-500");
    // The snippet id is stored without a look at the library, which is empty here, and an empty
    // source is accepted as well.
    EXPECT_EQ(store.history[0].snippet_id, "snip-gone");
    EXPECT_EQ(store.history[0].source, "");
    EXPECT_EQ(store.history[0].created_at, 500u);
    EXPECT_EQ(store.history[199].id, "old198");

    // Same command, same millisecond: two entries, the second with a free id.
    add_history_entry(store, "ls", std::nullopt, "terminal", 500);
    // hist-500 is taken, so the id counts up to 501 while the time stays 500.
    EXPECT_EQ(store.history[0].id, "hist-501");
    EXPECT_EQ(store.history[0].created_at, 500u);
    EXPECT_EQ(store.history[1].id, "hist-500");

    // No sort: an older clock still goes first.
    add_history_entry(store, "pwd", std::nullopt, "terminal", 3);
    // Position alone decides what is newest here: stamp 3 lands ahead of 500.
    EXPECT_EQ(store.history[0].id, "hist-3");
}

// One add brings a list of any length back under the cap: 300 entries plus the new one leave "x"
// followed by e0 to e198.
TEST(AddHistoryEntry, HandEditedLongHistoryIsCutOnNextAdd) {
    SnippetStore store;
    for (int i = 0; i < 300; ++i) store.history.push_back(entry("e" + std::to_string(i), 1));
    add_history_entry(store, "x", std::nullopt, "terminal", 9);
    ASSERT_EQ(store.history.size(), 200u);
    EXPECT_EQ(store.history[1].id, "e0");
    EXPECT_EQ(store.history[199].id, "e198");
}

}  // namespace
}  // namespace vorla::snippets
