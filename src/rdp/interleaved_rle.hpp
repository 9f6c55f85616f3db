// The decoder of RDP's Interleaved RLE bitmap stream (the compression of legacy bitmap updates
// below 32 bits per pixel).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorla::rdp {

// Decodes `width` x `height` pixels of `bpp` bits (8, 15, 16 or 24). The rows come out in the
// stream's order (bottom row first, as uncompressed bitmap data), each `width` pixels of
// little-endian pixel bytes without padding. None when the stream is malformed, ends early or
// would write past the bitmap.
std::optional<std::vector<std::uint8_t>> decode_interleaved_rle(std::span<const std::uint8_t> src,
                                                                int width, int height, int bpp);

}  // namespace vorla::rdp
