// Terminal output on its way from the sessions' reader threads to the UI thread and the page.
//
// The page pays for every event it is handed, far more than for its length, and a pty gives a
// few KiB per read. During a flood, chunks of a session that arrive while an earlier one still
// waits therefore join it and go out as one event. A box waits for the UI thread, and also
// while the page is still running the session's previous delivery: a busy page then takes a
// few large events instead of a queue of small ones, and an idle page gets each chunk at once.
// Chunks join only during a flood: before a login completes the page reads each chunk on its
// own (two password prompts in one event would count as one). Any other event closes every
// open box and goes out after the boxes that wait, so nothing overtakes what came before it.
// An interrupt that flushes the terminal's queued output drops the boxes of its session that
// have not gone to the page yet, as the terminal drops what it still holds.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorla::shell {

class OutputOutbox {
  public:
    using Box = std::shared_ptr<std::string>;

    // The page is this far behind with the session's output: it is drawing a flood.
    static constexpr std::uint64_t kJoinWhenBehind = 64u << 10;
    // A box holds at most this much; more goes in the next box. The page's engine copies each
    // delivery twice on its way in, into fresh memory when it is megabytes long: a few boxes of
    // one MiB cost it far less than one of many.
    static constexpr std::size_t kMaxBox = 1u << 20;
    // Texts of flood boxes let go after the page took them, kept for the next boxes: fresh
    // memory costs a page fault per 4 KiB written to it, far more than the copy itself.
    static constexpr std::size_t kKeptTexts = 4;

    // Reader thread: the chunk joins the session's open box when `may_join`. Returns a new box
    // when it did not join one: the caller posts `due` for it to the UI thread.
    Box add(const std::string& session_id, std::string_view data, bool may_join);
    // Any other event is about to be posted: output after it goes in new boxes.
    void close_all();
    // Every box of the session not handed to the page yet is emptied and goes out as nothing.
    // Returns the output dropped, one text per box, in order.
    std::vector<std::string> drop(const std::string& session_id);

    // UI thread, `box` is due: its output, all of it, to hand to the page now; or nothing
    // while the page still runs a delivery of the session, and the box goes out after it.
    std::optional<std::string> due(const std::string& session_id, const Box& box);
    // UI thread: the page finished a delivery of the session. Returns the output that waited
    // for it, one text per box, in order, to hand to the page now.
    std::vector<std::string> finished(const std::string& session_id);
    // UI thread, before another event goes to the page: every box that waits, in order.
    std::vector<std::pair<std::string, std::string>> drain();
    // UI thread: the page is gone; deliveries it was running will not be reported.
    void page_gone();

    // Any thread: a box's text that is no longer needed. Its storage serves a later box.
    static void let_go(std::string text);

  private:
    struct Pending {
        int in_page = 0;  // deliveries handed to the page and not yet finished
        std::deque<Box> waiting;
    };

    // Texts of the boxes that go out as something, in order; dropped ones are empty.
    static void take_into(std::vector<std::string>& out, std::string text) {
        if (!text.empty()) out.push_back(std::move(text));
    }

    std::string take_locked(const std::string& session_id, const Box& box);
    // An empty text able to hold a whole box, kept from an earlier one where there is one.
    static std::string flood_text();

    std::mutex mutex_;
    std::unordered_map<std::string, Box> open_;
    std::unordered_map<std::string, Pending> pending_;
    // Per session, every box made and not yet taken, in order.
    std::unordered_map<std::string, std::deque<Box>> untaken_;
};

}  // namespace vorla::shell
