// HTTPS for the updater through libcurl: certificate and host checks always on, https only
// (also after a redirect), and a download that gives up when it stalls.
#include <curl/curl.h>

#include <mutex>

#include "platform/fd_io.hpp"
#include "shell/updater.hpp"

namespace vorla::shell::update {

namespace {

// 1 MiB. It bounds the answers that are collected in memory; downloads to a file use
// Transfer::limit instead.
constexpr std::size_t kManifestLimit = 1 << 20;

// curl_global_init must run before other libcurl calls and may not be safe to run twice at once,
// so requests on different threads share this flag.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one request, shared by perform and the libcurl callbacks. A negative fd collects the
// answer in body; otherwise the bytes go to fd and body stays empty. The flags and write_error
// record why on_data stopped, because libcurl itself then reports just a general write error.
struct Transfer {
    std::string body;
    int fd = -1;  // a download goes to this file
    std::uint64_t limit = 0;
    std::uint64_t written = 0;
    std::optional<std::uint64_t> announced;
    bool too_large = false;
    bool over_announced = false;
    std::string write_error;
    bool started = false;
    CURL* curl = nullptr;
    const DownloadCallbacks* callbacks = nullptr;
};

// libcurl calls this for each piece of the body; the unnamed size argument is always 1, so n is
// the byte count. Returning anything other than n aborts the transfer, which is how the limits and
// write errors below stop it.
std::size_t on_data(char* data, std::size_t, std::size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    if (t->fd < 0) {
        if (t->body.size() + n > kManifestLimit) {
            t->too_large = true;
            return 0;
        }
        t->body.append(data, n);
        return n;
    }
    // The length is asked for at the first piece, when the headers of the final answer are known.
    // libcurl gives -1 for an unknown length, and announced then stays empty.
    if (!t->started) {
        t->started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0) t->announced = static_cast<std::uint64_t>(length);
        if (t->callbacks->started) t->callbacks->started(t->announced);
    }
    if (t->written + n > t->limit) {
        t->too_large = true;
        return 0;
    }
    // Checked before writing, so the file never grows past the announced length: with 1000
    // announced and 900 written, a piece of 200 is refused whole.
    if (t->announced && t->written + n > *t->announced) {
        t->over_announced = true;
        return 0;
    }
    if (auto w = platform::write_all(t->fd, std::string_view(data, n)); !w) {
        t->write_error = w.error();
        return 0;
    }
    t->written += n;
    if (t->callbacks->chunk) t->callbacks->chunk(n);
    return n;
}

// libcurl calls this regularly, also while no data arrives, so a cancel takes effect on a stalled
// connection too. A result other than 0 aborts the transfer.
int on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(p);
    return t->callbacks && t->callbacks->cancel && t->callbacks->cancel->load() ? 1 : 0;
}

Result<long> perform(const std::string& url, const HttpOptions& options, Transfer& t) {
    global_init();
    if (url.rfind("https://", 0) != 0)
        return std::unexpected("the update address is not an https address: " + url);
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected("the update download cannot be set up");
    t.curl = curl;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Less than 1 byte per second for 60 seconds ends the transfer. There is no limit on the total
    // time, so a slow but steady download can finish.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vorla-Updater");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // An announced length over the limit is refused before the body.
    if (t.fd >= 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limit));
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // The recorded reasons are tested before rc, which would hide them behind a general message. A
    // manifest over its limit also sets too_large, but has no file and falls through to its own
    // message further down.
    if (t.fd >= 0 && (t.too_large || rc == CURLE_FILESIZE_EXCEEDED))
        return std::unexpected("the update package is larger than the limit of " +
                               std::to_string(t.limit >> 20) + " MiB");
    if (t.over_announced)
        return std::unexpected(
            std::string("the update package is larger than its announced length"));
    if (!t.write_error.empty())
        return std::unexpected("the update package cannot be saved: " + t.write_error);
    if (t.too_large) return std::unexpected("the update manifest is too large");
    if (rc != CURLE_OK)
        return std::unexpected(std::string("update request failed: ") +
                               (error[0] ? error : curl_easy_strerror(rc)));
    // libcurl counts an error status as a completed transfer, so by now the body of an error page
    // has gone through on_data like any other.
    if (status >= 400)
        return std::unexpected("update request failed: the server answered " +
                               std::to_string(status));
    return status;
}

}  // namespace

Result<std::optional<std::string>> fetch_text(const std::string& url, const HttpOptions& options) {
    Transfer t;
    auto status = perform(url, options, t);
    if (!status) return std::unexpected(status.error());
    // 204 means there is no content; the empty optional keeps that apart from an answer whose text
    // is empty.
    if (*status == 204) return std::optional<std::string>();
    return std::optional<std::string>(std::move(t.body));
}

Result<void> download_to_file(const std::string& url, const HttpOptions& options,
                              const DownloadCallbacks& callbacks, int fd, std::uint64_t limit) {
    Transfer t;
    t.fd = fd;
    t.limit = limit;
    t.callbacks = &callbacks;
    auto status = perform(url, options, t);
    if (!status) return std::unexpected(status.error());
    // on_data does not run for an empty body, so the started callback is made up for here with a
    // length of 0.
    if (!t.started && callbacks.started) callbacks.started(0);
    return {};
}

}  // namespace vorla::shell::update
