// An unbounded FIFO between two threads whose ends each side can drop.
#pragma once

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
            s_->queue.push_back(std::move(value));
            return true;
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
            s_.reset();
        }

      private:
        std::shared_ptr<Shared> s_;
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<Shared>();
        return {Sender(s), Receiver(s)};
    }
};

}  // namespace vorla::rdp
