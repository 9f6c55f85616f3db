#include "shell/output_outbox.hpp"

namespace vorla::shell {

OutputOutbox::Box OutputOutbox::add(const std::string& session_id, std::string_view data,
                                    bool may_join) {
    std::lock_guard lock(mutex_);
    auto& open = open_[session_id];
    if (open && may_join) {
        open->append(data);
        return nullptr;
    }
    open = std::make_shared<std::string>(data);
    return open;
}

void OutputOutbox::close_all() {
    std::lock_guard lock(mutex_);
    open_.clear();
}

std::string OutputOutbox::take_locked(const std::string& session_id, const Box& box) {
    if (auto it = open_.find(session_id); it != open_.end() && it->second == box) open_.erase(it);
    return std::move(*box);
}

std::optional<std::string> OutputOutbox::due(const std::string& session_id, const Box& box) {
    std::lock_guard lock(mutex_);
    auto& pending = pending_[session_id];
    if (pending.in_page > 0 || !pending.waiting.empty()) {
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
    for (auto& box : pending.waiting) out.push_back(take_locked(session_id, box));
    pending.in_page = static_cast<int>(out.size());
    if (out.empty())
        pending_.erase(it);
    else
        pending.waiting.clear();
    return out;
}

std::vector<std::pair<std::string, std::string>> OutputOutbox::drain() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [id, pending] : pending_) {
        for (auto& box : pending.waiting) out.emplace_back(id, take_locked(id, box));
        pending.in_page += static_cast<int>(pending.waiting.size());
        pending.waiting.clear();
    }
    return out;
}

void OutputOutbox::page_gone() {
    std::lock_guard lock(mutex_);
    pending_.clear();
}

}  // namespace vorla::shell
