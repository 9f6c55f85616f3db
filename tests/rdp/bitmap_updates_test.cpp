/*
 * Checks the decoder for interleaved RLE bitmaps and the rewriter that crops padded bitmaps in a
 * server's update frames, first on single frames and then on a stream cut into chunks.
 * update_frame builds a frame from Rect values, and parse_frame turns one back into Rects while
 * checking its lengths. rewritten joins the two around the rewriter, so most tests compare
 * rectangles instead of raw frames. Pixels from numbered carry their own row and column, which
 * makes a wrong crop visible in the values.
 */
#include "rdp/bitmap_updates.hpp"

#include <gtest/gtest.h>

#include <string>

#include "rdp/interleaved_rle.hpp"

namespace vorla::rdp {
namespace {

using B = std::vector<std::uint8_t>;

struct RleCase {
    std::string name;
    int width, height, bpp;
    B stream;
    // No value means the decoder must refuse the stream, except in the 24-bit case, which the loop
    // picks out by name and checks pixel by pixel.
    std::optional<B> pixels;
};

// "The line above" is the row decoded just before. In the second case 0x24 writes four pixels of
// the initial foreground FF, then 0xC4 sets the foreground to 0F and the next row becomes FF ^ 0F
// = F0. In the third, the second run of two starts with a foreground pixel, giving 0, 0, FF, 0;
// the last run begins a new line, so it only copies.
TEST(InterleavedRle, DecodesEachKindOfOrder) {
    // Mask bits are used lowest first: A5 selects pixels 0, 2, 5 and 7, which become 10 ^ 01 = 11,
    // while the others keep the value above. Extended lengths are stored less a base: 0x40 with 3
    // covers 4 pixels, and 0x60 with 1 covers 1 + 32 = 33.
    const RleCase cases[] = {
        {"colour image, then a background run copies the line above",
         4,
         2,
         8,
         {0x84, 1, 2, 3, 4, 0x04},
         B{1, 2, 3, 4, 1, 2, 3, 4}},
        {"foreground run: the colour on the first line, xor with the line above later",
         4,
         2,
         8,
         {0x24, 0xC4, 0x0F},
         B{0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xF0, 0xF0, 0xF0}},
        {"a background run after a background run starts with one foreground pixel, not across "
         "a line end",
         4,
         2,
         8,
         {0x02, 0x02, 0x04},
         B{0, 0, 0xFF, 0, 0, 0, 0xFF, 0}},
        {"set-foreground mask image over the line above, lowest bit first",
         8,
         2,
         8,
         {0x68, 0x10, 0xD1, 0x01, 0xA5},
         B{0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x11, 0x10, 0x11, 0x10, 0x10, 0x11, 0x10,
           0x11}},
        {"regular mask image with a one-octet length",
         4,
         2,
         8,
         {0x84, 1, 2, 3, 4, 0x40, 3, 0x05},
         B{1, 2, 3, 4, 0xFE, 2, 0xFC, 4}},
        {"two-octet pixels: dithered pairs, white, black, a long colour run",
         4,
         2,
         16,
         {0xF8, 2, 0, 0x34, 0x12, 0xCD, 0xAB, 0xFD, 0xFE, 0xF3, 2, 0, 0x01, 0x00},
         B{0x34, 0x12, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB, 0xFF, 0xFF, 0, 0, 1, 0, 1, 0}},
        {"special mask image",
         8,
         2,
         8,
         {0xF3, 8, 0, 0x20, 0xF9},
         B{0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0xDF, 0xDF, 0x20, 0x20, 0x20, 0x20, 0x20,
           0x20}},
        {"three-octet pixels and a colour run with an extended length",
         33,
         1,
         24,
         {0x60, 1, 0x11, 0x22, 0x33},
         std::nullopt},  // 33 pixels written, checked below
        {"a colour image cut short", 4, 1, 8, {0x84, 1, 2, 3}, std::nullopt},
        {"a run past the bitmap's end", 4, 1, 8, {0x65, 7}, std::nullopt},
        {"a stream that ends before the bitmap is full", 4, 1, 8, {0x61, 7}, std::nullopt},
        {"an order code that does not exist", 4, 1, 8, {0xFB}, std::nullopt},
        {"a depth the stream has no pixels for", 4, 1, 32, {0x84, 1, 2, 3, 4}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = decode_interleaved_rle(c.stream, c.width, c.height, c.bpp);
        // Matched by the start of the case name, so renaming that case would send it to the
        // comparison below, where its missing pixels mean refusal.
        if (c.name.starts_with("three-octet")) {
            ASSERT_TRUE(got) << c.name;
            ASSERT_EQ(got->size(), 33u * 3) << c.name;
            for (std::size_t i = 0; i < got->size(); i += 3)
                EXPECT_EQ(B(got->begin() + i, got->begin() + i + 3), (B{0x11, 0x22, 0x33}))
                    << c.name;
            continue;
        }
        EXPECT_EQ(got, c.pixels) << c.name;
    }
}

// Low octet first, the order used for pixels and for the fields inside the update; the outer frame
// lengths are high octet first and are written separately.
void put16(B& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The caller must make sure that at + 1 lies inside b, as the index is not checked.
std::uint16_t le16(const B& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The edges are inclusive, so left 10 and right 15 span 6 pixels. width and height describe the
// bitmap data, which may be larger than the rectangle; that difference is what the rewriter
// removes.
struct Rect {
    std::uint16_t left, top, right, bottom, width, height, bpp, flags;
    B data;
    bool operator==(const Rect&) const = default;
};

B rect_bytes(const Rect& r) {
    B out;
    // This order is the wire order that parse_frame reads back at offsets 0 to 14 of a rectangle,
    // with the data size at 16 and the data from 18.
    for (auto v : {r.left, r.top, r.right, r.bottom, r.width, r.height, r.bpp, r.flags})
        put16(out, v);
    put16(out, static_cast<std::uint16_t>(r.data.size()));
    out.insert(out.end(), r.data.begin(), r.data.end());
    return out;
}

// A slow-path bitmap update as xrdp frames it (share lengths equal to the total).
B update_frame(const std::vector<Rect>& rects, std::uint8_t compressed_type = 0,
               std::uint16_t update_type = 1) {
    B body;
    for (const auto& r : rects) {
        auto b = rect_bytes(r);
        body.insert(body.end(), b.begin(), b.end());
    }
    // 22 is the number of octets written to user before the first rectangle. The sum is needed up
    // front because the same length goes in at offsets 0, 12 and 16, where parse_frame checks it
    // again.
    std::size_t user_len = 22 + body.size();
    B user;
    put16(user, static_cast<std::uint16_t>(user_len));
    put16(user, 0x17);
    put16(user, 1002);
    user.insert(user.end(), {0xEA, 0x03, 0x01, 0x00, 0x00, 0x01});
    put16(user, static_cast<std::uint16_t>(user_len));
    user.push_back(2);
    user.push_back(compressed_type);
    put16(user, static_cast<std::uint16_t>(user_len));
    put16(user, update_type);
    put16(user, static_cast<std::uint16_t>(rects.size()));
    user.insert(user.end(), body.begin(), body.end());
    // The header has 15 octets: 13 fixed ones and a length that takes the two-octet form even for
    // a small body. That form leaves 14 bits, so user must not exceed 0x3FFF octets.
    std::size_t total = 15 + user.size();
    B f{3,
        0,
        static_cast<std::uint8_t>(total >> 8),
        static_cast<std::uint8_t>(total),
        2,
        0xF0,
        0x80,
        0x68,
        0x00,
        0x06,
        0x03,
        0xEB,
        0x70,
        static_cast<std::uint8_t>(0x80 | (user.size() >> 8)),
        static_cast<std::uint8_t>(user.size())};
    f.insert(f.end(), user.begin(), user.end());
    return f;
}

// Reads a frame back, checking every length it carries.
std::vector<Rect> parse_frame(const B& f) {
    std::vector<Rect> rects;
    EXPECT_GE(f.size(), 14u);
    EXPECT_EQ(static_cast<std::size_t>((f[2] << 8) | f[3]), f.size());
    EXPECT_EQ(B(f.begin() + 4, f.begin() + 13),
              (B{2, 0xF0, 0x80, 0x68, 0x00, 0x06, 0x03, 0xEB, 0x70}));
    std::size_t at = 13, len = f[13];
    // A set top bit means the length takes two octets, with 14 bits of value; otherwise one octet
    // holds it. Both are accepted, so the rewriter may use either form.
    if (len & 0x80) {
        len = ((len & 0x3F) << 8) | f[14];
        at = 15;
    } else {
        at = 14;
    }
    EXPECT_EQ(at + len, f.size());
    EXPECT_LE(len, 0x3FFFu);
    B user(f.begin() + static_cast<std::ptrdiff_t>(at), f.end());
    EXPECT_EQ(le16(user, 0), user.size());
    EXPECT_EQ(le16(user, 12), user.size());
    EXPECT_EQ(le16(user, 16), user.size());
    EXPECT_EQ(le16(user, 4), 1002);
    std::size_t p = 22;
    for (std::size_t i = 0; i < le16(user, 20); ++i) {
        Rect r{le16(user, p),      le16(user, p + 2),  le16(user, p + 4),
               le16(user, p + 6),  le16(user, p + 8),  le16(user, p + 10),
               le16(user, p + 12), le16(user, p + 14), {}};
        std::size_t size = le16(user, p + 16);
        r.data.assign(user.begin() + static_cast<std::ptrdiff_t>(p + 18),
                      user.begin() + static_cast<std::ptrdiff_t>(p + 18 + size));
        rects.push_back(std::move(r));
        p += 18 + size;
    }
    // Landing exactly on the end shows that the count and the sizes account for every octet, with
    // nothing left over.
    EXPECT_EQ(p, user.size());
    return rects;
}

// Expects that the frame was rewritten and joins the rectangles of all resulting frames in order.
// If there was no result, the empty list lets the caller's comparison fail as well instead of
// reading a missing value.
std::vector<Rect> rewritten(const B& frame) {
    auto frames = rewrite_bitmap_update_frame(frame);
    EXPECT_TRUE(frames);
    std::vector<Rect> all;
    for (const auto& f : frames.value_or(std::vector<Bytes>{})) {
        auto rects = parse_frame(f);
        all.insert(all.end(), rects.begin(), rects.end());
    }
    return all;
}

// 16-bit pixels numbered by data row and column, rows `stride` pixels apart.
B numbered(int width, int height, int stride) {
    // Row 1, column 2 becomes 0x0102, so a pixel taken from the wrong place shows where it came
    // from.
    B out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < stride; ++x)
            put16(out, x < width ? static_cast<std::uint16_t>(y << 8 | x) : 0xEEEE);
    return out;
}

TEST(BitmapUpdateRewrite, CropsPaddedBitmapsToTheirRectangle) {
    // xrdp's shape: a 6-pixel-wide rectangle with its bitmap padded to 8.
    auto raw = Rect{10, 20, 15, 22, 8, 3, 16, 0, numbered(8, 3, 8)};
    // This one already fits, and shares a frame with one that does not: the frame is rewritten,
    // but this rectangle must come through unchanged.
    auto kept = Rect{0, 0, 3, 0, 4, 1, 16, 0, numbered(4, 1, 4)};
    auto out = rewritten(update_frame({raw, kept}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (Rect{10, 20, 15, 22, 6, 3, 16, 0, numbered(6, 3, 6)}));
    EXPECT_EQ(out[1], kept);

    // Odd widths keep each row padded to four octets; a taller bitmap loses its bottom rows
    // (the first in the data), which lie below the rectangle.
    auto tall = Rect{5, 5, 7, 6, 4, 3, 16, 0, numbered(4, 3, 4)};
    B want;
    // Starts at data row 1 because row 0 is the one cropped away. Three pixels take 6 octets, so a
    // zero pixel fills the row up to 8.
    for (int y = 1; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) put16(want, static_cast<std::uint16_t>(y << 8 | x));
        put16(want, 0);
    }
    EXPECT_EQ(rewritten(update_frame({tall})),
              (std::vector<Rect>{{5, 5, 7, 6, 3, 2, 16, 0, want}}));
}

TEST(BitmapUpdateRewrite, DecodesCompressedBitmapsItCrops) {
    // Four pixels a row, three shown: with and without the compressed-data header.
    B stream{0x84, 1, 2, 3, 4, 0x04};
    // The header holds the stream's size, 6, then the 4 octets of a decoded row and the decoded
    // total of 8. Flags 0x001 come with this header and 0x401 without it; both must give the same
    // uncompressed result, with flags 0.
    B header{0, 0, static_cast<std::uint8_t>(stream.size()), 0, 4, 0, 8, 0};
    B with_header = header;
    with_header.insert(with_header.end(), stream.begin(), stream.end());
    Rect want{0, 0, 2, 1, 3, 2, 8, 0, {1, 2, 3, 0, 1, 2, 3, 0}};
    EXPECT_EQ(rewritten(update_frame({{0, 0, 2, 1, 4, 2, 8, 0x401, stream}})),
              std::vector<Rect>{want});
    EXPECT_EQ(rewritten(update_frame({{0, 0, 2, 1, 4, 2, 8, 0x001, with_header}})),
              std::vector<Rect>{want});

    // A wide one comes out in bands that each fit a frame and together fill the rectangle.
    B run{0xF3};
    // One colour run fills the whole bitmap. Cropped to 1021 pixels, a row takes 2042 octets,
    // padded to 2044; 40 rows make 81760, far above the 0x3FFF that one frame can carry, so
    // several bands must come out.
    put16(run, 1024 * 40);
    put16(run, 0x1234);
    auto out = rewritten(update_frame({{0, 100, 1020, 139, 1024, 40, 16, 0x401, run}}));
    ASSERT_GT(out.size(), 1u);
    int next = 100;
    for (const auto& r : out) {
        // Each band must start right below the one before, without gap or overlap. Offset 2040 is
        // the last visible pixel, column 1020.
        EXPECT_EQ(r.top, next);
        EXPECT_EQ(r.width, 1021);
        EXPECT_EQ(r.right, 1020);
        EXPECT_EQ(r.bottom - r.top + 1, r.height);
        EXPECT_EQ(r.data.size(), std::size_t(r.height) * 2044);
        EXPECT_EQ(le16(r.data, 2040), 0x1234);
        next = r.bottom + 1;
    }
    EXPECT_EQ(next, 140);
}

TEST(BitmapUpdateRewrite, LeavesEverythingElseAlone) {
    // This rectangle would be cropped in an ordinary update, so where it is used below, the
    // refusal must come from the property the case names.
    auto padded = Rect{0, 0, 5, 0, 8, 1, 16, 0, numbered(8, 1, 8)};
    B planar{0x10, 1, 2, 3};
    const std::pair<std::string, B> cases[] = {
        {"bitmaps that fit their rectangle",
         update_frame({{0, 0, 7, 0, 8, 1, 16, 0, numbered(8, 1, 8)}})},
        {"a bulk-compressed update", update_frame({padded}, 0x21)},
        {"another update type", update_frame({padded}, 0, 2)},
        {"a 32-bit planar stream", update_frame({{0, 0, 5, 0, 8, 1, 32, 0x401, planar}})},
        {"a broken RLE stream", update_frame({{0, 0, 5, 0, 8, 1, 16, 0x401, {0x84, 1}}})},
        {"uncompressed data too short for its size",
         update_frame({{0, 0, 5, 0, 8, 2, 16, 0, numbered(8, 1, 8)}})},
    };
    // No result means the frame is not to be replaced, which is also the answer for data that
    // cannot be decoded or is too short.
    for (const auto& [name, frame] : cases)
        EXPECT_FALSE(rewrite_bitmap_update_frame(frame)) << name;
    auto cut = update_frame({padded});
    cut.pop_back();
    EXPECT_FALSE(rewrite_bitmap_update_frame(cut)) << "a frame shorter than its length";
}

TEST(ServerUpdateRewriter, ForwardsWholeFramesWhateverTheChunks) {
    B tsrequest{0x30, 0x82, 0x00, 0x03, 0xA0, 0x01, 0x06};
    B fast_path{0x00, 0x05, 0x0B, 0x00, 0x00};
    B fast_long{0x00, 0x80, 0x05, 0x0B, 0x00};
    B update = update_frame({{0, 0, 5, 0, 8, 1, 16, 0, numbered(8, 1, 8)}});
    // Four frames with different length forms run together, so the rewriter has to find each
    // boundary itself: the first is 4 + 3 octets, and both fast-path frames are 5, one with a
    // one-octet and one with a two-octet length.
    B stream;
    for (const auto* part : {&tsrequest, &fast_path, &update, &fast_long})
        stream.insert(stream.end(), part->begin(), part->end());

    B want = tsrequest;
    want.insert(want.end(), fast_path.begin(), fast_path.end());
    auto fixed = rewrite_bitmap_update_frame(update);
    ASSERT_TRUE(fixed);
    // Taking only the first frame is enough, since this small update fits in one.
    want.insert(want.end(), (*fixed)[0].begin(), (*fixed)[0].end());
    want.insert(want.end(), fast_long.begin(), fast_long.end());

    // With chunks of one octet even the length fields arrive in pieces; the output must be the
    // same for each chunk size, and nothing may push the rewriter into relaying.
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(7), stream.size()}) {
        ServerUpdateRewriter rewriter;
        B got;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            auto end = std::min(stream.size(), at + chunk);
            auto out = rewriter.feed(std::span(stream).subspan(at, end - at));
            got.insert(got.end(), out.begin(), out.end());
        }
        EXPECT_EQ(got, want) << "chunks of " << chunk;
        EXPECT_FALSE(rewriter.relaying());
    }
}

TEST(ServerUpdateRewriter, RelaysUnknownBytesAsTheyCome) {
    // From the first octets that fit no frame on (a four-octet early authorisation result, a
    // TPKT length below its header, a DER message longer than any TSRequest), bytes pass as
    // they are.
    B padded = update_frame({{0, 0, 5, 0, 8, 1, 16, 0, numbered(8, 1, 8)}});
    for (B odd :
         {B{0x05, 0x00, 0x00, 0x00}, B{0x03, 0x00, 0x00, 0x02}, B{0x30, 0x83, 0x10, 0x00, 0x00}}) {
        ServerUpdateRewriter rewriter;
        // Five octets reveal the frame's length but not its end, so the rewriter must hold them
        // back and return nothing yet.
        B head(padded.begin(), padded.begin() + 5);
        EXPECT_EQ(rewriter.feed(head), B{});
        B rest(padded.begin() + 5, padded.end());
        rest.insert(rest.end(), odd.begin(), odd.end());
        auto out = rewriter.feed(rest);
        // More output than the odd octets alone shows that the held update was released before
        // them.
        ASSERT_GT(out.size(), odd.size());
        EXPECT_EQ(B(out.end() - static_cast<std::ptrdiff_t>(odd.size()), out.end()), odd);
        EXPECT_TRUE(rewriter.relaying());
        // Relaying is permanent: a padded update that would have been cropped earlier now passes
        // unchanged.
        EXPECT_EQ(rewriter.feed(padded), padded);
    }
}

}  // namespace
}  // namespace vorla::rdp
