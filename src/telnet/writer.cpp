/*
 * Queues a Telnet session's outgoing bytes and passes them to the socket as it takes them. A send
 * to an empty queue tries the socket at once; what is left over wakes the reader, which flushes
 * when there is room. The first socket error is kept and fails every later send. The queue does no
 * locking itself, so callers reach it through the control stream's lock.
 */
#include "telnet/writer.hpp"

#include <cerrno>

#include "platform/net.hpp"
#include "platform/os_error.hpp"
#include "telnet/engine.hpp"

namespace vorla::telnet {

namespace {
constexpr const char* kWriterLockError = "failed to lock telnet stream";
}

OutputQueue::~OutputQueue() { platform::close_descriptor(wake_); }

std::expected<void, std::string> OutputQueue::open(platform::TcpSocket socket) {
    socket_ = std::move(socket);
    wake_ = platform::make_wake_descriptor();
    // Without it the reader would not learn of bytes left waiting: every send fails instead.
    if (wake_ < 0) failure_ = platform::os_error_text(errno);
    if (!failure_.empty()) return std::unexpected(failure_);
    return {};
}

std::expected<void, std::string> OutputQueue::send_pending() {
    std::size_t done = 0;
    while (done < pending_.size()) {
        long n = platform::send_now(socket_.fd(), pending_.data() + done, pending_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // Dropping the bytes also makes `waiting` false, so the reader stops watching for room
            // on a broken connection.
            failure_ = platform::os_error_text(errno);
            pending_.clear();
            pending_.shrink_to_fit();
            return std::unexpected(failure_);
        }
        done += static_cast<std::size_t>(n);
    }
    // Keeps the unsent tail in order: if 6 of 10 bytes were taken before EAGAIN, the last 4 move
    // to the front.
    pending_.erase(0, done);
    return {};
}

std::expected<void, std::string> OutputQueue::send(std::span<const std::uint8_t> bytes) {
    if (closed_) return std::unexpected(std::string("the connection has ended"));
    if (!failure_.empty()) return std::unexpected(failure_);
    // Refused as a whole before anything is appended, so no part of a command is queued.
    if (pending_.size() + bytes.size() > kPendingLimit)
        return std::unexpected(std::string("the server is not reading what this session sends"));
    bool was_empty = pending_.empty();
    pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!was_empty) return {};  // earlier bytes go first; the reader is on it
    if (auto sent = send_pending(); !sent) return sent;
    // Reached only when the queue was empty before, so the reader is woken when bytes start to
    // wait, not for each send.
    if (!pending_.empty() && wake_ >= 0) platform::signal_wake(wake_);
    return {};
}

void OutputQueue::flush() { (void)send_pending(); }

void OutputQueue::close() {
    closed_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
}

std::shared_ptr<ControlStream> make_control_stream(platform::TcpSocket socket) {
    auto stream = std::make_shared<ControlStream>(kControlStreamLockError);
    (void)stream->with([&](OutputQueue& q) { return q.open(std::move(socket)); });
    return stream;
}

std::expected<void, std::string> send_raw(ControlStream& stream,
                                          std::span<const std::uint8_t> bytes) {
    auto r = stream.with([&](OutputQueue& q) { return q.send(bytes); });
    // The outer result is the lock's, the inner one the queue's.
    if (!r) return std::unexpected(r.error());
    return *r;
}

std::expected<std::size_t, std::string> TelnetWriter::write(std::span<const std::uint8_t> bytes) {
    // Works on a copy, so the CR state is unchanged when the lock cannot be taken.
    bool last_was_cr = last_was_cr_;
    Bytes wire = encode_for_wire(bytes, last_was_cr);
    auto r = stream_->with([&](OutputQueue& q) { return q.send(wire); });
    if (!r) return std::unexpected(std::string(kWriterLockError));
    last_was_cr_ = last_was_cr;
    if (!*r) return std::unexpected(r->error());
    return bytes.size();
}

std::expected<void, std::string> TelnetWriter::flush() {
    auto r = stream_->with([](OutputQueue&) {});
    if (!r) return std::unexpected(std::string(kWriterLockError));
    return {};
}

}  // namespace vorla::telnet
