#include "shell/ui_queue.hpp"

#include <glib.h>

namespace vorla::shell {

void UiQueue::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        if (scheduled_) return;
        scheduled_ = true;
    }
    // Always a new idle source, also from the UI thread itself: a reply is never sent from
    // inside the handler that received the request.
    g_idle_add(reinterpret_cast<GSourceFunc>(&UiQueue::drain), this);
}

int UiQueue::drain(void* p) {
    auto* self = static_cast<UiQueue*>(p);
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(self->mutex_);
            if (self->queue_.empty()) {
                self->scheduled_ = false;
                return G_SOURCE_REMOVE;
            }
            batch.swap(self->queue_);
        }
        for (auto& fn : batch) fn();
    }
}

}  // namespace vorla::shell
