// The shell's updater: the release manifest, versions, the minisign signature of a package,
// its download over HTTPS and its installation over the running executable. No GTK here, so
// every step is tested on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::shell::update {

template <class T>
using Result = std::expected<T, std::string>;
using Bytes = std::vector<unsigned char>;

// The package of this platform in a manifest's "platforms".
inline constexpr std::string_view kPlatformTarget = "linux-x86_64";

// True when `offered` is a later semantic version than `current` (a leading "v" is allowed);
// a version that cannot be read is never newer.
bool is_newer_version(std::string_view offered, std::string_view current);

struct Release {
    std::string version;
    std::optional<std::string> date;   // "pub_date"
    std::optional<std::string> notes;  // "notes"
    std::string url;
    std::string signature;
};

// The release a manifest offers to this platform: {"version", "notes", "pub_date", and either
// "url" and "signature" or "platforms": {target: {"url", "signature"}}}.
Result<Release> read_manifest(std::string_view text, std::string_view target = kPlatformTarget);

// Checks a minisign signature of `data`: `public_key` is the configured key (base64 of a
// minisign public-key file, or the file's text), `signature` the manifest's (base64 of a
// .minisig file, or its text). Both the plain and the prehashed (BLAKE2b-512) forms are
// accepted; the key id and the trusted comment's signature are checked too. The value is the
// trusted comment.
Result<std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                    std::span<const unsigned char> data);
// The same for a file, read in place.
Result<std::string> verify_minisign_file(std::string_view public_key, std::string_view signature,
                                         const std::string& path);
// The trusted comment of a signature made with `public_key`, checked without the data, so a
// release can be refused before its download.
Result<std::string> signed_trusted_comment(std::string_view public_key, std::string_view signature);

// Binds what is installed to what was signed: the trusted comment names the signed file
// ("file:<name>", the signing tool's default), and that name must be the package's (the last
// segment of `url`) and carry `version`.
Result<void> check_signed_package(std::string_view trusted_comment, std::string_view url,
                                  std::string_view version);

struct HttpOptions {
    std::optional<std::string> ca_file;  // trust these certificates instead of the system's
};

// GET of an https address with certificate checks; the body, or a text naming the failure.
// None for 204 No Content (the endpoint's way of saying there is nothing new).
Result<std::optional<std::string>> fetch_text(const std::string& url, const HttpOptions& options);

struct DownloadCallbacks {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> chunk;
    const std::atomic<bool>* cancel = nullptr;
};

// The most an update package may be.
inline constexpr std::uint64_t kDownloadLimit = 512ull << 20;

// Downloads `url` into the open file `fd`, refusing a body larger than `limit` or than the
// length the server announced.
Result<void> download_to_file(const std::string& url, const HttpOptions& options,
                              const DownloadCallbacks& callbacks, int fd,
                              std::uint64_t limit = kDownloadLimit);

// Takes the `vorla` executable out of a .tar.gz package and puts it in place of `executable`
// (a temporary file in the same folder, flushed, then renamed over it). On any failure the
// installed program is left as it was.
Result<void> install_package(std::span<const unsigned char> package, const std::string& executable);
Result<void> install_package_file(const std::string& package, const std::string& executable);

// The running program's own path.
Result<std::string> running_executable();

}  // namespace vorla::shell::update
