/*
 * Splits a transfer of known length into blocks that the calling thread and the helper threads
 * claim in ascending order from one shared offset, so no range goes to two streams. Helpers do not
 * touch the reporter: they add their byte counts to a shared counter, and the calling thread
 * passes these on along with its own. A failure or a closing reporter sets a shared stop flag, and
 * the first error recorded is the result. All threads are joined before the function returns,
 * because they work on its local variables.
 */
#include "sftp/remote/blocks.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "sftp/shared/frame.hpp"

namespace vorla::sftp {

// Two and a half chunks become two full calls and one of half a chunk; zero bytes make no call.
void report_chunks(TransferReporter& reporter, std::uint64_t bytes) {
    while (bytes > 0) {
        std::uint64_t n = std::min<std::uint64_t>(bytes, kTransferChunkSize);
        reporter.chunk(n);
        bytes -= n;
    }
}

// A quarter of the rest is raised to one transfer chunk, or to the whole rest if that is less, so
// reads near the end do not shrink to a few bytes. `largest` must not be below that minimum, as
// std::clamp needs ordered bounds.
std::size_t block_read_size(std::uint64_t remaining, std::size_t largest) {
    std::uint64_t quarter = remaining / 4;
    std::uint64_t smallest = std::min<std::uint64_t>(remaining, kTransferChunkSize);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(quarter, smallest, largest));
}

// With 4 streams, 1 GiB left gives a share of 128 MiB, cut to 64; 256 MiB left gives 32; 16 MiB
// left gives 2, raised to 4; and 3 MiB left is taken whole.
std::uint64_t next_block_length(std::uint64_t remaining, std::size_t streams) {
    std::uint64_t share = remaining / (2 * std::max<std::size_t>(streams, 1));
    return std::min(remaining, std::clamp(share, kSmallestTransferBlock, kTransferBlockSize));
}

namespace {

// Bytes the helper threads have moved and the reporting thread has not yet counted.
class Pending {
  public:
    void add(std::uint64_t n) {
        std::lock_guard lock(mutex_);
        bytes_ += n;
        changed_.notify_one();
    }
    void helper_ended() {
        std::lock_guard lock(mutex_);
        --helpers_;
        changed_.notify_one();
    }
    // Takes no lock, so it has to be called before the first helper thread starts.
    void set_helpers(std::size_t n) { helpers_ = n; }
    std::uint64_t take() {
        std::lock_guard lock(mutex_);
        return std::exchange(bytes_, 0);
    }
    // Waits for news; false once every helper has ended and nothing is left to count.
    bool wait(std::uint64_t& taken) {
        std::unique_lock lock(mutex_);
        // The timeout lets the caller look for a closing reporter even while no bytes arrive; it
        // then gets zero bytes and true.
        changed_.wait_for(lock, std::chrono::milliseconds(100),
                          [&] { return bytes_ > 0 || helpers_ == 0; });
        taken = std::exchange(bytes_, 0);
        // Both values are read under one lock, so bytes added just before the last helper ended
        // are still handed out before the answer turns false.
        return helpers_ > 0 || taken > 0;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t bytes_ = 0;
    std::size_t helpers_ = 0;
};

}  // namespace

std::expected<void, std::string> move_in_blocks(std::uint64_t total, const BlockMover& own,
                                                const std::vector<HelperSetup>& helpers,
                                                TransferReporter& reporter) {
    std::mutex next_mutex;
    std::uint64_t next_offset = 0;
    std::atomic<bool> stop{false};
    std::mutex failure_mutex;
    std::optional<std::string> failure;
    const std::size_t streams = helpers.size() + 1;

    auto run = [&](const BlockMover& mover, const std::function<void(std::uint64_t)>& moved) {
        while (!stop) {
            std::uint64_t offset, length;
            {
                // Claiming and advancing happen under one lock; the move itself runs outside it,
                // so streams wait for each other just for the claim.
                std::lock_guard lock(next_mutex);
                if (next_offset >= total) return;
                offset = next_offset;
                length = next_block_length(total - offset, streams);
                next_offset += length;
            }
            if (auto r = mover(offset, length, stop, moved); !r) {
                std::lock_guard lock(failure_mutex);
                // Later errors are often a mere result of the stop, so the first one is kept.
                if (!failure) failure = r.error();
                stop = true;
                return;
            }
        }
    };

    auto stop_if_closing = [&] {
        if (stop || !reporter.closing()) return;
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::string(kStoppedByClosing);
        stop = true;
    };

    Pending pending;
    pending.set_helpers(helpers.size());
    std::vector<std::thread> threads;
    threads.reserve(helpers.size());
    for (const auto& setup : helpers)
        threads.emplace_back([&, &setup = setup] {
            // A helper without a mover takes no block, so the others move the whole range between
            // them.
            if (auto mover = stop ? std::nullopt : setup())
                run(*mover, [&](std::uint64_t n) { pending.add(n); });
            // Needed after a failed setup as well: the waiting loop below ends when this count
            // reaches zero.
            pending.helper_ended();
        });
    run(own, [&](std::uint64_t n) {
        report_chunks(reporter, n + pending.take());
        stop_if_closing();
    });
    // The calling thread has no more blocks to take, but helpers may still be moving theirs, so it
    // goes on reporting for them.
    for (std::uint64_t n = 0; pending.wait(n);) {
        report_chunks(reporter, n);
        stop_if_closing();
    }
    // After the joins no other thread can write `failure`, so it is read below without its lock.
    for (auto& t : threads) t.join();
    report_chunks(reporter, pending.take());
    if (failure) return std::unexpected(*failure);
    return {};
}

}  // namespace vorla::sftp
