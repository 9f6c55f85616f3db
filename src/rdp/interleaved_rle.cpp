/*
 * Expands a run-length coded bitmap into one flat pixel buffer. The entry function checks the
 * dimensions and runs a one-use Decoder, which loops over the stream's orders: the header byte
 * gives the code, run_length() reads the count and steps past the header, and then pixels or mask
 * bytes are read and written out through put(). One cursor moves through the input and another
 * through the output, and many orders also depend on the pixel one row back. Short input, an
 * unknown code or a bitmap not filled exactly gives no result.
 */
#include "rdp/interleaved_rle.hpp"

namespace vorla::rdp {

namespace {

enum Code : std::uint8_t {
    kRegularBgRun = 0x0,
    kRegularFgRun = 0x1,
    kRegularFgBgImage = 0x2,
    kRegularColorRun = 0x3,
    kRegularColorImage = 0x4,
    kLiteSetFgFgRun = 0xC,
    kLiteSetFgFgBgImage = 0xD,
    kLiteDitheredRun = 0xE,
    kMegaBgRun = 0xF0,
    kMegaFgRun = 0xF1,
    kMegaFgBgImage = 0xF2,
    kMegaColorRun = 0xF3,
    kMegaColorImage = 0xF4,
    kMegaSetFgRun = 0xF6,
    kMegaSetFgBgImage = 0xF7,
    kMegaDitheredRun = 0xF8,
    kSpecialFgBg1 = 0xF9,
    kSpecialFgBg2 = 0xFA,
    kWhite = 0xFD,
    kBlack = 0xFE,
};

// Headers come in three widths, and the shifts bring them to distinct values. Unless the top two
// bits are both set, the top three are the code: 0x65 gives 3, a colour run, with 5 left as its
// length. 0xC0 to 0xEF use the top four bits, so 0xD2 gives 0xD with 2 left. From 0xF0 the whole
// byte is the code.
std::uint8_t code_of(std::uint8_t header) {
    if ((header & 0xC0) != 0xC0) return header >> 5;
    if ((header & 0xF0) == 0xF0) return header;
    return header >> 4;
}

class Decoder {
  public:
    // Initialisation follows declaration order, so `bytes_` must stay declared before `row_`, and
    // `row_` before `out_`. 15 and 16 bits both take two bytes per pixel and differ here in the
    // value of white.
    Decoder(std::span<const std::uint8_t> src, int width, int height, int bpp)
        : src_(src),
          bytes_(bpp == 8    ? 1
                 : bpp == 24 ? 3
                             : 2),
          row_(static_cast<std::size_t>(width) * bytes_),
          out_(row_ * static_cast<std::size_t>(height)),
          white_(bpp == 8    ? 0xFFu
                 : bpp == 15 ? 0x7FFFu
                 : bpp == 16 ? 0xFFFFu
                             : 0xFFFFFFu) {}

    std::optional<std::vector<std::uint8_t>> run() {
        std::uint32_t fg = white_;
        bool first_line = true;
        bool insert_fg = false;
        while (at_ < src_.size()) {
            // The first scan line has no line above it: black stands in for it.
            if (first_line && dest_ >= row_) {
                // Tested between orders, not between pixels: an order that begins on the first
                // line treats the line above as black to its end, even where it runs on into the
                // second.
                first_line = false;
                // A background run that opens the second line therefore gets no extra foreground
                // pixel, even straight after another one.
                insert_fg = false;
            }
            std::uint8_t header = src_[at_];
            std::uint8_t code = code_of(header);
            if (code == kRegularBgRun || code == kMegaBgRun) {
                auto length = run_length(code, header);
                if (!length) return std::nullopt;
                std::size_t n = *length;
                // Two background runs in a row: the second starts with one foreground pixel.
                if (insert_fg && n > 0) {
                    if (!put(first_line ? fg : above() ^ fg)) return std::nullopt;
                    --n;
                }
                for (; n > 0; --n)
                    if (!put(first_line ? 0 : above())) return std::nullopt;
                insert_fg = true;
                continue;
            }
            insert_fg = false;
            switch (code) {
                case kRegularFgRun:
                case kMegaFgRun:
                case kLiteSetFgFgRun:
                case kMegaSetFgRun: {
                    auto length = run_length(code, header);
                    if (!length) return std::nullopt;
                    if (code == kLiteSetFgFgRun || code == kMegaSetFgRun) {
                        auto p = pixel();
                        if (!p) return std::nullopt;
                        // The new foreground stays in force for later orders until another order
                        // sets it.
                        fg = *p;
                    }
                    for (std::size_t n = *length; n > 0; --n)
                        if (!put(first_line ? fg : above() ^ fg)) return std::nullopt;
                    break;
                }
                case kLiteDitheredRun:
                case kMegaDitheredRun: {
                    auto length = run_length(code, header);
                    // The chained tests stop reading at the first failure, so a present `b` proves
                    // that the length and `a` are present too.
                    auto a = length ? pixel() : std::nullopt;
                    auto b = a ? pixel() : std::nullopt;
                    if (!b) return std::nullopt;
                    // The length counts pairs: 3 writes six pixels, a b a b a b.
                    for (std::size_t n = *length; n > 0; --n)
                        if (!put(*a) || !put(*b)) return std::nullopt;
                    break;
                }
                case kRegularColorRun:
                case kMegaColorRun: {
                    auto length = run_length(code, header);
                    auto a = length ? pixel() : std::nullopt;
                    if (!a) return std::nullopt;
                    for (std::size_t n = *length; n > 0; --n)
                        if (!put(*a)) return std::nullopt;
                    break;
                }
                case kRegularFgBgImage:
                case kMegaFgBgImage:
                case kLiteSetFgFgBgImage:
                case kMegaSetFgBgImage: {
                    auto length = run_length(code, header);
                    if (!length) return std::nullopt;
                    if (code == kLiteSetFgFgBgImage || code == kMegaSetFgBgImage) {
                        auto p = pixel();
                        if (!p) return std::nullopt;
                        fg = *p;
                    }
                    // The length counts pixels, and a mask byte serves up to eight of them: 20
                    // takes three masks, used for 8, 8 and 4 bits.
                    for (std::size_t n = *length; n > 0;) {
                        if (at_ >= src_.size()) return std::nullopt;
                        std::uint8_t mask = src_[at_++];
                        std::size_t bits = n > 8 ? 8 : n;
                        if (!fg_bg(mask, bits, fg, first_line)) return std::nullopt;
                        n -= bits;
                    }
                    break;
                }
                case kRegularColorImage:
                case kMegaColorImage: {
                    auto length = run_length(code, header);
                    if (!length) return std::nullopt;
                    for (std::size_t n = *length; n > 0; --n) {
                        auto p = pixel();
                        if (!p || !put(*p)) return std::nullopt;
                    }
                    break;
                }
                case kSpecialFgBg1:
                case kSpecialFgBg2:
                    // These one-byte orders carry no length, so the header is stepped over here
                    // and not in run_length().
                    ++at_;
                    if (!fg_bg(code == kSpecialFgBg1 ? 0x03 : 0x05, 8, fg, first_line))
                        return std::nullopt;
                    break;
                case kWhite:
                    ++at_;
                    if (!put(white_)) return std::nullopt;
                    break;
                case kBlack:
                    ++at_;
                    if (!put(0)) return std::nullopt;
                    break;
                // An unknown code, such as 5 from a header of 0xA0, has no known length, so the
                // decoder could not find the next order.
                default:
                    return std::nullopt;
            }
        }
        // put() refuses to write past the end; this refuses a stream that stops short of it.
        if (dest_ != out_.size()) return std::nullopt;
        return std::move(out_);
    }

  private:
    // The run length of the order at `at_`, which moves past the order's header.
    std::optional<std::size_t> run_length(std::uint8_t code, std::uint8_t header) {
        auto next = [&](std::size_t add) -> std::optional<std::size_t> {
            if (at_ + 1 >= src_.size()) return std::nullopt;
            // The addend starts the long form where the short one ends: a regular run holds 1 to
            // 31 in its header, or 32 to 287 through the next byte.
            std::size_t v = src_[at_ + 1] + add;
            at_ += 2;
            return v;
        };
        switch (code) {
            case kRegularFgBgImage: {
                std::size_t v = header & 0x1F;
                if (v == 0) return next(1);
                ++at_;
                // In the header the count is in whole masks, so 3 means 24 pixels; the extra byte
                // counts single pixels from 1 to 256.
                return v * 8;
            }
            case kLiteSetFgFgBgImage: {
                std::size_t v = header & 0x0F;
                if (v == 0) return next(1);
                ++at_;
                return v * 8;
            }
            case kRegularBgRun:
            case kRegularFgRun:
            case kRegularColorRun:
            case kRegularColorImage: {
                std::size_t v = header & 0x1F;
                if (v == 0) return next(32);
                ++at_;
                return v;
            }
            case kLiteSetFgFgRun:
            case kLiteDitheredRun: {
                std::size_t v = header & 0x0F;
                if (v == 0) return next(16);
                ++at_;
                return v;
            }
            default: {
                if (at_ + 2 >= src_.size()) return std::nullopt;
                // Two bytes, low one first: 0x2C 0x01 is 300. Zero is possible in this form and
                // writes no pixels.
                std::size_t v = src_[at_ + 1] | (src_[at_ + 2] << 8);
                at_ += 3;
                return v;
            }
        }
    }

    std::optional<std::uint32_t> pixel() {
        if (at_ + bytes_ > src_.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < bytes_; ++i) v |= std::uint32_t(src_[at_ + i]) << (8 * i);
        at_ += bytes_;
        return v;
    }

    // Needs `dest_` to be at least one row in, or the subtraction would wrap round. Callers ensure
    // it by testing `first_line`, which is cleared only once a full row is written.
    std::uint32_t above() const {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < bytes_; ++i)
            v |= std::uint32_t(out_[dest_ - row_ + i]) << (8 * i);
        return v;
    }

    // The only place that writes output or moves `dest_`, so its check bounds every run, however
    // long the stream claims it is.
    bool put(std::uint32_t v) {
        if (dest_ + bytes_ > out_.size()) return false;
        for (std::size_t i = 0; i < bytes_; ++i) out_[dest_ + i] = std::uint8_t(v >> (8 * i));
        dest_ += bytes_;
        return true;
    }

    // Up to eight pixels from a mask, lowest bit first: set bits are foreground.
    bool fg_bg(std::uint8_t mask, std::size_t bits, std::uint32_t fg, bool first_line) {
        for (std::size_t i = 0; i < bits; ++i) {
            bool set = (mask >> i) & 1;
            // Read anew for each pixel, since put() moves the position that above() looks back
            // from.
            std::uint32_t base = first_line ? 0 : above();
            if (!put(set ? base ^ fg : base)) return false;
        }
        return true;
    }

    std::span<const std::uint8_t> src_;
    std::size_t bytes_;
    std::size_t row_;
    std::vector<std::uint8_t> out_;
    std::uint32_t white_;
    std::size_t at_ = 0;
    std::size_t dest_ = 0;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_interleaved_rle(std::span<const std::uint8_t> src,
                                                                int width, int height, int bpp) {
    // The signs are checked before the Decoder casts to size_t, where a negative size would become
    // a huge one.
    if (width <= 0 || height <= 0 || (bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24))
        return std::nullopt;
    return Decoder(src, width, height, bpp).run();
}

}  // namespace vorla::rdp
