// A FIFO of byte strings between two threads whose ends each side can drop. It counts the
// bytes it holds so the sender can hold back while it is full (the value sent when it has room
// is always taken, so one value may go over the bound).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace vorla::rdp {

enum class Received { Value, Empty, Closed };

template <class T>
class Channel {
    struct Shared {
        std::mutex mutex;
        std::deque<T> queue;
        std::size_t bytes = 0;
        std::size_t limit = 0;
        bool sender_alive = true;
        bool receiver_alive = true;
    };

  public:
    class Sender {
      public:
        explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) = delete;
        ~Sender() { drop(); }

        // False once the receiver is gone; the value is then discarded.
        bool send(T value) {
            std::lock_guard lock(s_->mutex);
            if (!s_->receiver_alive) return false;
            s_->bytes += value.size();
            s_->queue.push_back(std::move(value));
            return true;
        }
        // False while the queue holds its bound or more.
        bool has_room() const {
            std::lock_guard lock(s_->mutex);
            return s_->bytes < s_->limit;
        }
        void drop() {
            if (!s_) return;
            std::shared_ptr<Shared> keep = std::move(s_);
            std::lock_guard lock(keep->mutex);
            keep->sender_alive = false;
        }

      private:
        std::shared_ptr<Shared> s_;
    };

    class Receiver {
      public:
        explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) = delete;
        ~Receiver() { drop(); }

        // Queued values come first; Closed only once the queue is empty and the sender gone.
        Received try_receive(T& out) {
            std::lock_guard lock(s_->mutex);
            if (!s_->queue.empty()) {
                out = std::move(s_->queue.front());
                s_->queue.pop_front();
                s_->bytes -= out.size();
                return Received::Value;
            }
            return s_->sender_alive ? Received::Empty : Received::Closed;
        }
        void drop() {
            if (!s_) return;
            std::shared_ptr<Shared> keep = s_;
            std::lock_guard lock(keep->mutex);
            keep->receiver_alive = false;
            keep->queue.clear();
            keep->bytes = 0;
            s_.reset();
        }

      private:
        std::shared_ptr<Shared> s_;
    };

    static std::pair<Sender, Receiver> make(std::size_t limit_bytes) {
        auto s = std::make_shared<Shared>();
        s->limit = limit_bytes;
        return {Sender(s), Receiver(s)};
    }
};

}  // namespace vorla::rdp
