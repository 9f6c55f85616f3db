/*
 * Turns a request path into one of the embedded front-end files and unpacks it. resolve_asset
 * decodes the path, looks for a matching table entry and pairs it with a MIME type; decompress
 * then expands that entry's bytes when the caller wants them. The functions keep no state, and a
 * resolved asset points into the table it was given, so that table must outlive it.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <vector>

namespace vorla::shell {

// Malformed escapes are kept as they stand: "a%20b" becomes "a b", while "100%" and "%4x" pass
// through unchanged.
std::string percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            int hi = i + 1 < s.size() ? hex(s[i + 1]) : -1;
            int lo = i + 2 < s.size() ? hex(s[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips the two digits; the loop's own increment skips the '%'.
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Goes by the text after the last dot, case-sensitively. A key without a dot, or with an extension
// not listed here, is served as plain bytes.
std::string mime_type_for(std::string_view key) {
    auto dot = key.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "json") return "application/json";
    if (ext == "ico") return "image/vnd.microsoft.icon";
    if (ext == "woff2") return "font/woff2";
    if (ext == "wasm") return "application/wasm";
    if (ext == "png") return "image/png";
    return "application/octet-stream";
}

namespace {
const AssetEntry* find(std::span<const AssetEntry> table, std::string_view path) {
    // Table keys start with '/' and the path does not, hence the extra one in the length. Checking
    // the length first also guarantees that key[0] exists.
    for (const auto& e : table)
        if (e.key.size() == path.size() + 1 && e.key[0] == '/' && e.key.substr(1) == path)
            return &e;
    return nullptr;
}
}  // namespace

std::optional<ResolvedAsset> resolve_asset(std::span<const AssetEntry> table,
                                           std::string_view url_path) {
    std::string path = percent_decode(url_path);
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    // For "/settings" this tries "settings", "settings.html", "settings/index.html" and then
    // "index.html", so a route that exists only inside the page still loads the page.
    for (const std::string& candidate :
         {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        // The type comes from the key that was found, not from the request, so a fallback to the
        // page is sent as text/html.
        if (const AssetEntry* e = find(table, candidate))
            return ResolvedAsset{e, mime_type_for(e->key)};
    }
    return std::nullopt;
}

std::expected<std::string, std::string> decompress(const AssetEntry& entry) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (st == nullptr) return std::unexpected("asset decoder unavailable");
    std::string out;
    const std::uint8_t* in = entry.data;
    std::size_t avail_in = entry.size;
    std::vector<std::uint8_t> buf(1 << 16);
    BrotliDecoderResult r;
    // Each round reuses the 64 KiB buffer and appends only the part the decoder filled. All input
    // is supplied at once, so a request for more input means a truncated entry; it ends the loop
    // and counts as corrupt below.
    do {
        std::uint8_t* next_out = buf.data();
        std::size_t avail_out = buf.size();
        r = BrotliDecoderDecompressStream(st, &avail_in, &in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf.data()), buf.size() - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS)
        return std::unexpected("corrupt asset " + std::string(entry.key));
    return out;
}

}  // namespace vorla::shell
