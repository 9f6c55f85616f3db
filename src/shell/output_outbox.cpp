/*
 * Gathers session output into shared text boxes and releases them to the page in rounds. A new box
 * is recorded in both open_ and untaken_, and due() either hands its text out or parks it in
 * pending_ until finished() or drain() collects it. These maps share pointers to the same box, so
 * each way out goes through take_locked(), which unlinks the box before its text leaves. One mutex
 * guards the three maps; the kept texts have their own.
 */
#include "shell/output_outbox.hpp"

#include <algorithm>

namespace vorla::shell {

namespace {

struct KeptTexts {
    std::mutex mutex;
    std::vector<std::string> texts;
};

// Never destroyed: a text may be let go while the process exits.
KeptTexts& kept() {
    static auto* texts = new KeptTexts;
    return *texts;
}

}  // namespace

std::string OutputOutbox::flood_text() {
    {
        auto& k = kept();
        std::lock_guard lock(k.mutex);
        if (!k.texts.empty()) {
            std::string text = std::move(k.texts.back());
            k.texts.pop_back();
            return text;
        }
    }
    std::string text;
    text.reserve(kMaxBox);
    return text;
}

void OutputOutbox::let_go(std::string text) {
    // Only storage of 1 to 2 MiB is kept: smaller would have to grow again for a full box, larger
    // would tie up memory. A 4 KiB text is simply freed.
    if (text.capacity() < kMaxBox || text.capacity() > 2 * kMaxBox) return;
    text.clear();
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    if (k.texts.size() < kKeptTexts) k.texts.push_back(std::move(text));
}

OutputOutbox::Box OutputOutbox::add(const std::string& session_id, std::string_view data,
                                    bool may_join) {
    std::lock_guard lock(mutex_);
    auto& open = open_[session_id];
    // The entry is null for a session without an open box. With 1,048,000 bytes held, a 4,096-byte
    // chunk would pass 1,048,576 and starts a new box; a chunk above the limit still goes whole
    // into its own.
    if (open && may_join && open->size() + data.size() <= kMaxBox) {
        // A box that is joined is a flood's: it fills up, so it grows once, not by doubling.
        if (open->capacity() < kMaxBox) open->reserve(kMaxBox);
        open->append(data);
        return nullptr;
    }
    // A flood's box fills up: it starts with room for all of it.
    open = std::make_shared<std::string>(may_join ? flood_text() : std::string());
    open->append(data);
    untaken_[session_id].push_back(open);
    return open;
}

void OutputOutbox::close_all() {
    std::lock_guard lock(mutex_);
    open_.clear();
}

std::vector<std::string> OutputOutbox::drop(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> dropped;
    open_.erase(session_id);
    auto it = untaken_.find(session_id);
    if (it == untaken_.end()) return dropped;
    for (auto& box : it->second) {
        if (!box->empty()) dropped.push_back(std::move(*box));
        // The box stays in untaken_, emptied in place, because a due() call or the waiting queue
        // may still hold it and must find it empty. A moved-from string has no guaranteed content,
        // hence the clear.
        box->clear();
    }
    return dropped;
}

std::string OutputOutbox::take_locked(const std::string& session_id, const Box& box) {
    // A box left open after its text is taken would swallow later chunks, since add() returns no
    // new box to post for them. The comparison spares a newer open box.
    if (auto it = open_.find(session_id); it != open_.end() && it->second == box) open_.erase(it);
    if (auto it = untaken_.find(session_id); it != untaken_.end()) {
        auto& boxes = it->second;
        // Boxes are taken in the order they were made: the one taken is at the front.
        if (auto at = std::find(boxes.begin(), boxes.end(), box); at != boxes.end())
            boxes.erase(at);
        if (boxes.empty()) untaken_.erase(it);
    }
    return std::move(*box);
}

std::optional<std::string> OutputOutbox::due(const std::string& session_id, const Box& box) {
    std::lock_guard lock(mutex_);
    if (box->empty()) {
        // Dropped (or never held anything): nothing goes to the page for it.
        take_locked(session_id, box);
        return std::nullopt;
    }
    auto& pending = pending_[session_id];
    if (pending.in_page > 0 || !pending.waiting.empty()) {
        // A parked box stays open, so chunks can go on joining it until it is taken.
        pending.waiting.push_back(box);
        return std::nullopt;
    }
    ++pending.in_page;
    return take_locked(session_id, box);
}

std::vector<std::string> OutputOutbox::finished(const std::string& session_id) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    auto it = pending_.find(session_id);
    if (it == pending_.end() || it->second.in_page == 0) return out;
    auto& pending = it->second;
    if (--pending.in_page > 0) return out;
    for (auto& box : pending.waiting) take_into(out, take_locked(session_id, box));
    pending.waiting.clear();
    // Three texts returned here need three more finished() calls before the next round.
    pending.in_page = static_cast<int>(out.size());
    if (out.empty()) pending_.erase(it);
    return out;
}

std::vector<std::pair<std::string, std::string>> OutputOutbox::drain() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [id, pending] : pending_) {
        for (auto& box : pending.waiting) {
            std::string text = take_locked(id, box);
            if (text.empty()) continue;
            out.emplace_back(id, std::move(text));
            // Counted on top of deliveries still running: one running plus two drained makes
            // three.
            ++pending.in_page;
        }
        pending.waiting.clear();
    }
    return out;
}

void OutputOutbox::page_gone() {
    std::lock_guard lock(mutex_);
    // The texts are discarded, but taking them also closes the boxes, so later output gets a fresh
    // box.
    for (auto& [id, pending] : pending_)
        for (auto& box : pending.waiting) take_locked(id, box);
    pending_.clear();
}

}  // namespace vorla::shell
