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

std::string OutputOutbox::take(const std::string& session_id, const Box& box) {
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(session_id); it != open_.end() && it->second == box) open_.erase(it);
    return std::move(*box);
}

}  // namespace vorla::shell
