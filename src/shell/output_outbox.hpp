// Terminal output on its way from the sessions' reader threads to the UI thread.
//
// The page pays for every event it is handed, far more than for its length, and a pty gives a
// few KiB per read. During a flood, chunks of a session that arrive while an earlier one still
// waits for the UI thread therefore join it and go out as one event. Only then: before a login
// completes the page reads each chunk on its own (two password prompts in one event would count
// as one). Any other event closes every waiting box, so nothing overtakes what was emitted
// before it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorla::shell {

class OutputOutbox {
  public:
    using Box = std::shared_ptr<std::string>;

    // The page is this far behind with the session's output: it is drawing a flood.
    static constexpr std::uint64_t kJoinWhenBehind = 64u << 10;

    // Reader thread: the chunk joins the session's open box when `may_join`. Returns a new box
    // when it did not join one: the caller posts its delivery to the UI thread.
    Box add(const std::string& session_id, std::string_view data, bool may_join);
    // Any other event is about to be posted: output after it goes in new boxes.
    void close_all();
    // UI thread, delivering `box`: its output, all of it; later chunks open a new box.
    std::string take(const std::string& session_id, const Box& box);

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, Box> open_;
};

}  // namespace vorla::shell
