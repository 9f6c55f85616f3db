// Server-to-client rewriting of legacy bitmap updates whose source bitmap is wider (or taller)
// than its destination rectangle.
//
// Servers pad a bitmap's width (xrdp to a multiple of four pixels) and leave the destination
// rectangle at the true size; the in-page client takes the rectangle's width as the row stride
// and draws such bitmaps sheared. Each such bitmap is passed on cropped to its rectangle, as
// uncompressed data (Interleaved RLE is decoded first), so every client draws what the server
// meant.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorla::rdp {

using Bytes = std::vector<std::uint8_t>;

// One whole server frame (a TPKT packet) carrying a slow-path bitmap update: the frames to send
// instead, or none when the frame is something else or needs no change.
std::optional<std::vector<Bytes>> rewrite_bitmap_update_frame(std::span<const std::uint8_t> frame);

// The server's byte stream after the TLS upgrade, cut into frames (TPKT, fast-path, CredSSP's
// DER messages). Frames are forwarded once complete; a byte that fits none of these turns the
// rewriter into a plain relay for the rest of the session.
class ServerUpdateRewriter {
  public:
    // The bytes to forward for `data` (possibly none while a frame is incomplete).
    Bytes feed(std::span<const std::uint8_t> data);
    bool relaying() const { return relay_; }

  private:
    Bytes pending_;
    bool relay_ = false;
};

}  // namespace vorla::rdp
