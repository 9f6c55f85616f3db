/*
 * Tests how a request path finds one of the built-in compressed files and how the files needed at
 * startup are decoded ahead of time. Table compresses texts with Brotli into entries like those
 * the program serves. resolve_asset maps a path to an entry and a MIME type, and decompress gives
 * the text back. start_asset_keys reads the page document for the assets it names; StartAssets
 * holds the decoded page and those assets until take() hands each out once.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "shell/start_assets.hpp"

namespace vorla::shell {
namespace {

// Owns the bytes that entries point to. A deque does not move its elements on push_back, so
// earlier entries stay valid as more are added. A copied Table would still point into the
// original's blobs.
struct Table {
    std::deque<std::vector<unsigned char>> blobs;
    std::deque<std::string> keys;
    std::vector<AssetEntry> entries;
    void add(std::string key, const std::string& text) {
        // size goes into the encoder as the room available and comes back as the length written,
        // so the buffer is cut to it afterwards.
        std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
        std::vector<unsigned char> out(size);
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                              reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
        out.resize(size);
        blobs.push_back(std::move(out));
        keys.push_back(std::move(key));
        // The entry is built after the moves, from the strings and buffers in their final place.
        entries.push_back(AssetEntry{keys.back(), blobs.back().data(), blobs.back().size()});
    }
};

TEST(Assets, ResolutionFallsBackToThePageDocument) {
    Table t;
    t.add("/index.html", "<!doctype html>");
    t.add("/assets/index-abc.css", "body{}");
    t.add("/assets/index-abc.js", "x()");
    t.add("/docs.html", "docs");
    t.add("/guide/index.html", "guide");
    t.add("/assets/font.woff2", "f");
    t.add("/rdp.wasm", "w");
    t.add("/a b.svg", "<svg/>");
    struct Case {
        const char* path;
        const char* key;
        const char* mime;
    } cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/hosts/x", "/index.html", "text/html"},
        {"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
        {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
        {"/docs", "/docs.html", "text/html"},
        {"/guide", "/guide/index.html", "text/html"},
        {"/assets/font.woff2", "/assets/font.woff2", "font/woff2"},
        {"/rdp.wasm", "/rdp.wasm", "application/wasm"},
        {"/a%20b.svg", "/a b.svg", "image/svg+xml"},
    };
    for (const auto& c : cases) {
        auto r = resolve_asset(t.entries, c.path);
        ASSERT_TRUE(r.has_value()) << c.path;
        EXPECT_EQ(r->entry->key, c.key) << c.path;
        EXPECT_EQ(r->mime_type, c.mime) << c.path;
    }
    EXPECT_EQ(decompress(*resolve_asset(t.entries, "/assets/index-abc.css")->entry).value(),
              "body{}");
}

TEST(Assets, NoPageDocumentMeansNotFound) {
    Table t;
    t.add("/app.js", "x");
    // The fallback needs an "/index.html" entry, which this table lacks; exact matches work
    // without it.
    EXPECT_FALSE(resolve_asset(t.entries, "/missing").has_value());
    EXPECT_TRUE(resolve_asset(t.entries, "/app.js").has_value());
}

TEST(Assets, CorruptEntryFailsCleanly) {
    static const unsigned char junk[] = {1, 2, 3, 4};
    AssetEntry e{"/x.js", junk, sizeof junk};
    EXPECT_FALSE(decompress(e).has_value());
}

TEST(StartAssets, ThePageDocumentNamesItsScriptsAndStyleSheets) {
    struct Case {
        const char* html;
        std::vector<std::string> keys;
    };
    // Keys come in page order with "./" turned into "/". In the second case the data-src
    // attribute, the path with ".." and the one with a query are passed over, and the style sheet
    // named twice appears once.
    const Case cases[] = {
        {R"(<script type="module" crossorigin src="./assets/index-a.js"></script>
            <link rel="modulepreload" crossorigin href="./assets/vendor-b.js">
            <link rel="stylesheet" crossorigin href="./assets/index-c.css">)",
         {"/assets/index-a.js", "/assets/vendor-b.js", "/assets/index-c.css"}},
        // Only our own assets folder, each once, and nothing that could climb out of it.
        {R"(<img src="https://example.com/x.png"><a href="/docs.html">
            <img data-src="./assets/lazy.png"><script src="./assets/../secret.js"></script>
            <script src="./assets/a.js?v=1"></script><link href="./assets/a.css"><link href="./assets/a.css">)",
         {"/assets/a.css"}},
        {"<p>no assets</p>", {}},
        {R"(<script src="./assets/unterminated.js)", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(start_asset_keys(c.html), c.keys) << c.html;
}

TEST(StartAssets, HandsOutThePageAndWhatItNamesDecodedOnce) {
    Table t;
    // The page names gone.css, which has no entry; that must not keep the other files from being
    // prepared.
    t.add(
        "/index.html",
        R"(<script type="module" src="./assets/index-a.js"></script><link rel="stylesheet" href="./assets/index-c.css"><link href="./assets/gone.css">)");
    t.add("/assets/index-a.js", std::string(300000, 'j'));
    t.add("/assets/index-c.css", "body{}");
    t.add("/assets/later.js", "later()");
    static const unsigned char junk[] = {1, 2, 3, 4};
    t.entries.push_back(AssetEntry{"/assets/broken.js", junk, sizeof junk});
    // Created after the last entry is added, since growing the vector may move its elements.
    StartAssets early(t.entries, "/index.html");
    // The script is taken before the page, so requests need not follow the order of the document.
    EXPECT_EQ(early.take(t.entries[1]).value(), std::string(300000, 'j'));
    EXPECT_EQ(early.take(t.entries[0]).value().substr(0, 7), "<script");
    EXPECT_EQ(early.take(t.entries[2]).value(), "body{}");
    // Each once: a second request decodes for itself, as does one for a file not named.
    EXPECT_FALSE(early.take(t.entries[1]).has_value());
    EXPECT_FALSE(early.take(t.entries[3]).has_value());
    // The broken entry is not named by the page, so asking for it simply yields nothing.
    EXPECT_FALSE(early.take(t.entries[4]).has_value());
}

TEST(StartAssets, AMissingOrCorruptPageLeavesEveryRequestToDecodeForItself) {
    Table t;
    t.add("/assets/index-a.js", "a()");
    static const unsigned char junk[] = {1, 2, 3, 4};
    t.entries.push_back(AssetEntry{"/index.html", junk, sizeof junk});
    // A page that cannot be decoded names no assets, so nothing is prepared and take() is empty
    // even for the page itself.
    StartAssets corrupt(t.entries, "/index.html");
    EXPECT_FALSE(corrupt.take(t.entries[1]).has_value());
    StartAssets missing(t.entries, "/page.html");
    EXPECT_FALSE(missing.take(t.entries[0]).has_value());
}

}  // namespace
}  // namespace vorla::shell
