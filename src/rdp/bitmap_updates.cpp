/*
 * Rewrites bitmap updates in a server's RDP byte stream so that each bitmap is exactly as large as
 * the rectangle it is drawn to. ServerUpdateRewriter::feed cuts the stream into frames and hands
 * the TPKT ones to rewrite_bitmap_update_frame, which parses the rectangles, has cropped cut those
 * that differ in size, and packs the result into one or more new frames. What is not understood
 * goes through unchanged: a single frame as it came, or, when frame boundaries can no longer be
 * told, the entire rest of the stream. Bytes are held back only until their frame is complete.
 */
#include "rdp/bitmap_updates.hpp"

#include <algorithm>

#include "rdp/interleaved_rle.hpp"

namespace vorla::rdp {

namespace {

constexpr std::uint16_t kBitmapCompression = 0x0001;
constexpr std::uint16_t kNoCompressionHeader = 0x0400;
constexpr std::uint8_t kPacketCompressed = 0x20;
constexpr std::uint8_t kSendDataIndication = 26 << 2;
// The share headers, the update type and the rectangle count.
constexpr std::size_t kUpdateHeader = 18 + 4;
// Nine 16-bit fields: four edges, width, height, colour depth, flags and data length.
constexpr std::size_t kRectHeader = 18;
// Two-octet PER lengths reach 16,383: a rewritten frame stays within what one frame can say.
constexpr std::size_t kMaxUserData = 0x3FFF;
constexpr std::size_t kMaxDerFrame = 0xFFFF;

// Does no bounds check; callers make sure that `at + 1` lies inside the span.
std::uint16_t le16(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A parsed rectangle that owns no pixels: both spans point into the input frame and are valid only
// while it is.
struct Rect {
    std::uint16_t left, top, right, bottom, width, height, bpp, flags;
    std::span<const std::uint8_t> data;   // the bitmap data, any compressed-data header removed
    std::span<const std::uint8_t> whole;  // the rectangle as the server sent it
};

std::size_t bytes_per_pixel(int bpp) {
    return bpp == 15 ? 2 : static_cast<std::size_t>(bpp + 7) / 8;
}
// Rounds a row up to a multiple of four bytes: 5 pixels at 24 bits are 15 bytes and take 16.
std::size_t padded_row(std::size_t width, int bpp) {
    return (width * bytes_per_pixel(bpp) + 3) & ~std::size_t(3);
}

// Unpadded rows, bottom row first, `width` pixels each; none when the data is not complete.
std::optional<Bytes> source_rows(const Rect& r) {
    int bpp = r.bpp;
    if (r.flags & kBitmapCompression) {
        if (bpp == 32) return std::nullopt;  // RDP 6.0 planar streams are passed on as they came
        return decode_interleaved_rle(r.data, r.width, r.height, bpp);
    }
    if (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
    std::size_t row = r.width * bytes_per_pixel(bpp);
    std::size_t stride = padded_row(r.width, bpp);
    // The last row needs its padding as well. Extra bytes after it are ignored.
    if (r.data.size() < stride * r.height) return std::nullopt;
    Bytes rows;
    rows.reserve(row * r.height);
    for (std::size_t y = 0; y < r.height; ++y)
        rows.insert(rows.end(), r.data.begin() + y * stride, r.data.begin() + y * stride + row);
    return rows;
}

// The rectangle cropped to its destination, as uncompressed bands that each fit one frame;
// none when it needs no change or cannot be decoded.
std::optional<std::vector<Bytes>> cropped(const Rect& r) {
    // The edges are inclusive, so equal edges mean one pixel; only inverted edges or an empty
    // bitmap are turned away.
    if (r.right < r.left || r.bottom < r.top || r.width == 0 || r.height == 0) return std::nullopt;
    std::size_t dest_w = r.right - r.left + 1u, dest_h = r.bottom - r.top + 1u;
    // Most of the work is avoided here: a bitmap that already fits is not decoded and goes out as
    // it came.
    if (dest_w == r.width && dest_h == r.height) return std::nullopt;
    auto rows = source_rows(r);
    if (!rows) return std::nullopt;
    // The bitmap's top-left pixel lands on the rectangle's; what lies outside is cut off.
    std::size_t w = std::min<std::size_t>(dest_w, r.width),
                h = std::min<std::size_t>(dest_h, r.height);
    std::size_t src_row = r.width * bytes_per_pixel(r.bpp);
    std::size_t row = w * bytes_per_pixel(r.bpp), stride = padded_row(w, r.bpp);
    // Uncompressed data can be far larger than what arrived, hence the bands. At 1000 pixels of 32
    // bits a row is 4000 bytes, and (16383 - 22 - 18) / 4000 gives 4 rows per band.
    std::size_t per_band = (kMaxUserData - kUpdateHeader - kRectHeader) / stride;
    // Not even one row fits into a frame, so the rectangle stays as it is; going on would also
    // leave the loop below without progress.
    if (per_band == 0) return std::nullopt;
    std::vector<Bytes> bands;
    // Screen rows [a, b) are source rows [height - b, height - a): the data runs bottom-up.
    for (std::size_t a = 0; a < h; a += per_band) {
        std::size_t b = std::min(h, a + per_band);
        Bytes out;
        out.reserve(kRectHeader + stride * (b - a));
        put16(out, r.left);
        put16(out, static_cast<std::uint16_t>(r.top + a));
        // Inclusive again, hence the minus one here and for the bottom edge.
        put16(out, static_cast<std::uint16_t>(r.left + w - 1));
        put16(out, static_cast<std::uint16_t>(r.top + b - 1));
        put16(out, static_cast<std::uint16_t>(w));
        put16(out, static_cast<std::uint16_t>(b - a));
        put16(out, r.bpp);
        // The pixels are raw now, so both compression flags must go, or the client would try to
        // decompress them; other flags are kept.
        put16(out,
              static_cast<std::uint16_t>(r.flags & ~(kBitmapCompression | kNoCompressionHeader)));
        put16(out, static_cast<std::uint16_t>(stride * (b - a)));
        // Counting upwards keeps the bottom-up order inside the band. Each row loses its cut
        // pixels on the right and gets zero bytes up to the stride.
        for (std::size_t y = r.height - b; y < r.height - a; ++y) {
            auto from = rows->begin() + static_cast<std::ptrdiff_t>(y * src_row);
            out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(row));
            out.insert(out.end(), stride - row, 0);
        }
        bands.push_back(std::move(out));
    }
    return bands;
}

}  // namespace

// Gives the frames that replace `f`, or none when `f` should be forwarded untouched, be it another
// kind of message, malformed or already fitting. Each check returns before anything is produced,
// so there is never a half-rewritten result.
std::optional<std::vector<Bytes>> rewrite_bitmap_update_frame(std::span<const std::uint8_t> f) {
    // TPKT, X.224 Data, MCS Send Data Indication.
    if (f.size() < 15 || f[0] != 3 || static_cast<std::size_t>((f[2] << 8) | f[3]) != f.size())
        return std::nullopt;
    if (f[4] != 2 || f[5] != 0xF0 || f[6] != 0x80 || f[7] != kSendDataIndication)
        return std::nullopt;
    std::size_t at = 13, length = 0;
    if (f[at] & 0x80) {
        if ((f[at] & 0xC0) != 0x80) return std::nullopt;  // a fragmented length
        // The two-octet form keeps 14 bits: 81 23 means 0x123, or 291 bytes.
        length = ((f[at] & 0x3F) << 8) | f[at + 1];
        at += 2;
    } else {
        length = f[at];
        at += 1;
    }
    // The user data must fill the frame exactly and hold the fixed headers, which makes the reads
    // up to offset 21 below valid.
    if (at + length != f.size() || length < kUpdateHeader) return std::nullopt;
    auto user = f.subspan(at);
    // A Share Data PDU without a security header (the session runs under TLS), an update,
    // not bulk-compressed, of bitmaps.
    std::uint16_t total = le16(user, 0), pdu_type = le16(user, 2);
    if (total != user.size() || pdu_type != 0x17) return std::nullopt;
    if (user[14] != 2 || (user[15] & kPacketCompressed) || le16(user, 18) != 1) return std::nullopt;
    std::size_t count = le16(user, 20);

    std::vector<Rect> rects;
    std::size_t p = kUpdateHeader;
    for (std::size_t i = 0; i < count; ++i) {
        // The header is checked before its fields are read, and the data length before the spans
        // are cut, so a wrong count or size ends the parse instead of reading past the frame.
        if (p + kRectHeader > user.size()) return std::nullopt;
        Rect r{le16(user, p),
               le16(user, p + 2),
               le16(user, p + 4),
               le16(user, p + 6),
               le16(user, p + 8),
               le16(user, p + 10),
               le16(user, p + 12),
               le16(user, p + 14),
               {},
               {}};
        std::size_t size = le16(user, p + 16);
        if (p + kRectHeader + size > user.size()) return std::nullopt;
        r.whole = user.subspan(p, kRectHeader + size);
        r.data = user.subspan(p + kRectHeader, size);
        // The extra 8-byte header is skipped for decoding only. It is part of `size` and stays in
        // `whole`, so an unchanged rectangle is forwarded complete.
        if ((r.flags & kBitmapCompression) && !(r.flags & kNoCompressionHeader)) {
            if (size < 8) return std::nullopt;
            r.data = r.data.subspan(8);
        }
        rects.push_back(r);
        p += kRectHeader + size;
    }
    // Left-over bytes mean that the layout was not what the parser assumed, so the frame is left
    // alone.
    if (p != user.size()) return std::nullopt;

    // A piece is one complete rectangle with its header, either a new band or a verbatim copy.
    // Their order is kept, because later rectangles may draw over earlier ones.
    std::vector<Bytes> pieces;
    bool changed = false;
    for (const auto& r : rects) {
        if (auto bands = cropped(r)) {
            changed = true;
            for (auto& b : *bands) pieces.push_back(std::move(b));
        } else {
            pieces.emplace_back(r.whole.begin(), r.whole.end());
        }
    }
    if (!changed) return std::nullopt;

    // The headers as the server wrote them; the lengths follow the new size.
    auto frame = [&](std::size_t first, std::size_t last, std::size_t size) {
        std::size_t user_len = kUpdateHeader + size;
        std::size_t mcs_len = user_len < 0x80 ? 1 : 2;
        std::size_t frame_len = 13 + mcs_len + user_len;
        Bytes out;
        out.reserve(frame_len);
        out.push_back(3);
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(frame_len >> 8));
        out.push_back(static_cast<std::uint8_t>(frame_len));
        out.insert(out.end(), f.begin() + 4, f.begin() + 13);
        if (mcs_len == 1) {
            out.push_back(static_cast<std::uint8_t>(user_len));
        } else {
            out.push_back(static_cast<std::uint8_t>(0x80 | (user_len >> 8)));
            out.push_back(static_cast<std::uint8_t>(user_len));
        }
        // Moves a length field by as much as the user data grew or shrank: 982 in a PDU of 1000
        // bytes becomes 582 in one of 600. The unsigned sum may wrap on the way, but the cast to
        // 16 bits still gives the right difference.
        auto shifted = [&](std::size_t offset) {
            return static_cast<std::uint16_t>(le16(user, offset) + user_len - user.size());
        };
        put16(out, static_cast<std::uint16_t>(user_len));
        out.insert(out.end(), user.begin() + 2, user.begin() + 12);
        put16(out, shifted(12));  // uncompressed length
        out.insert(out.end(), user.begin() + 14, user.begin() + 16);
        put16(out, shifted(16));  // compressed length
        put16(out, 1);
        // Counts the pieces in this frame, which can differ from the server's count once a
        // rectangle was split or the update spread over several frames.
        put16(out, static_cast<std::uint16_t>(last - first));
        for (std::size_t i = first; i < last; ++i)
            out.insert(out.end(), pieces[i].begin(), pieces[i].end());
        return out;
    };
    std::vector<Bytes> frames;
    std::size_t first = 0, size = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Fills frames greedily. `i > first` keeps an empty frame from being emitted, and a single
        // piece fits by itself: bands are sized for it, and verbatim rectangles came from a frame
        // whose length had the same 14-bit limit.
        if (i > first && kUpdateHeader + size + pieces[i].size() > kMaxUserData) {
            frames.push_back(frame(first, i, size));
            first = i;
            size = 0;
        }
        size += pieces[i].size();
    }
    // The loop emits a frame only when the next piece does not fit, so the last group is still
    // open here. It is never empty, since a change implies at least one band.
    frames.push_back(frame(first, pieces.size(), size));
    return frames;
}

// Takes any slice of the stream and returns what can be sent on now, possibly nothing. An
// incomplete frame waits in `pending_` for the next call. Once `relay_` is set, nothing here
// clears it and data passes straight through.
Bytes ServerUpdateRewriter::feed(std::span<const std::uint8_t> data) {
    if (relay_) return Bytes(data.begin(), data.end());
    pending_.insert(pending_.end(), data.begin(), data.end());
    Bytes out;
    std::size_t at = 0;
    while (at < pending_.size()) {
        std::span<const std::uint8_t> rest(pending_.data() + at, pending_.size() - at);
        std::size_t need = 0;  // the frame's length; 0 while its header is incomplete
        std::uint8_t b0 = rest[0];
        if (b0 == 0x03) {
            if (rest.size() >= 4) need = (rest[2] << 8) | rest[3];
            // The TPKT length includes its own four header bytes, so a smaller value cannot be a
            // frame and the boundaries are lost.
            if (rest.size() >= 4 && need < 4) relay_ = true;
        } else if (b0 == 0x30) {
            // CredSSP's TSRequest: a DER SEQUENCE.
            if (rest.size() >= 2) {
                // In the long form the low seven bits count the length octets that follow: 30 82
                // 01 0A has two, giving 266 content bytes and a frame of 270.
                std::size_t octets = rest[1] & 0x80 ? rest[1] & 0x7F : 0;
                if (octets > 3) {
                    relay_ = true;
                } else if (octets == 0) {
                    need = 2 + rest[1];
                } else if (rest.size() >= 2 + octets) {
                    std::size_t len = 0;
                    for (std::size_t i = 0; i < octets; ++i) len = (len << 8) | rest[2 + i];
                    need = 2 + octets + len;
                    // TSRequests are small: a frame this long is not one.
                    if (need > kMaxDerFrame) relay_ = true;
                }
            }
        } else if ((b0 & 0x3F) == 0) {
            // Fast-path output: action 0, no reserved bits; the flags stay as they are.
            if (rest.size() >= 2 && !(rest[1] & 0x80)) need = rest[1];
            // The two-byte length keeps 15 bits, high part first: 00 81 2C is a frame of 300
            // bytes, header included.
            if (rest.size() >= 3 && (rest[1] & 0x80)) need = ((rest[1] & 0x7F) << 8) | rest[2];
            if (need != 0 && need < 3) relay_ = true;
        } else {
            relay_ = true;
        }
        if (relay_) break;
        if (need == 0 || rest.size() < need) break;
        auto whole = rest.first(need);
        // Only TPKT frames can be rewritten; CredSSP and fast-path frames are measured just to
        // find where the next frame begins.
        if (auto frames = b0 == 0x03 ? rewrite_bitmap_update_frame(whole) : std::nullopt) {
            for (const auto& fr : *frames) out.insert(out.end(), fr.begin(), fr.end());
        } else {
            out.insert(out.end(), whole.begin(), whole.end());
        }
        at += need;
    }
    // Frames finished earlier in this call are already in `out`, so the unparsed rest is appended
    // behind them and the byte order holds. The buffer is then released, as it is not needed
    // again.
    if (relay_) {
        out.insert(out.end(), pending_.begin() + static_cast<std::ptrdiff_t>(at), pending_.end());
        pending_.clear();
        pending_.shrink_to_fit();
        return out;
    }
    // Finished frames are removed in one go after the loop, because `rest` and `whole` point into
    // the buffer while it runs.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

}  // namespace vorla::rdp
