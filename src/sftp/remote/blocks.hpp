// Large files move in blocks over several SSH connections at once: one connection's
// encryption and round trips are what limit a single stream, not the link.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sftp/connection/connection.hpp"
#include "sftp/shared/local_write.hpp"
#include "sftp/shared/progress.hpp"

namespace vorla::sftp {

inline constexpr std::uint64_t kBlockTransferThreshold = 64ull << 20;
inline constexpr std::uint64_t kTransferBlockSize = 64ull << 20;
inline constexpr std::uint64_t kSmallestTransferBlock = 4ull << 20;
inline constexpr std::size_t kBlockHelperStreams = 3;

// Moves [offset, offset + length) and calls `moved` with every piece written to the target;
// stops early at the source's end, or when `stop` is set.
using BlockMover = std::function<std::expected<void, std::string>(
    std::uint64_t offset, std::uint64_t length, const std::atomic<bool>& stop,
    const std::function<void(std::uint64_t)>& moved)>;

// Gets a helper stream ready (its own connection, its handle of the file) on the helper's
// thread; none when it cannot be had, and the others go on without it.
using HelperSetup = std::function<std::optional<BlockMover>()>;

// The length of the next block when `remaining` bytes are left for `streams` streams: large
// while much is left, smaller towards the end, so the streams finish together instead of one
// carrying a last large block alone.
std::uint64_t next_block_length(std::uint64_t remaining, std::size_t streams);

// Moves [0, total) in blocks taken in turn by `own` on the calling thread, which also sends
// the progress, and by each helper on a thread of its own, which joins as soon as it is set
// up. The first failure stops every stream and is the result.
std::expected<void, std::string> move_in_blocks(std::uint64_t total, const BlockMover& own,
                                                const std::vector<HelperSetup>& helpers,
                                                TransferReporter& reporter);

// Counts `bytes` into the reporter in transfer-sized chunks, as a sequential copy would.
void report_chunks(TransferReporter& reporter, std::uint64_t bytes);

// A remote read size that keeps the library's read-ahead (four times the read) inside the
// `remaining` bytes of a block.
std::size_t block_read_size(std::uint64_t remaining, std::size_t largest);

}  // namespace vorla::sftp
