/*
 * Speaks just enough of the SFTP protocol over a raw libssh2 channel to learn which extensions a
 * server offers and to send it a rename that replaces its target. Requests are built as byte
 * strings, given a length prefix and written whole; answers are read back as one packet and picked
 * apart by a bounds-checking reader. Opening must finish the version exchange before a rename can
 * be sent, and each exchange runs inside the session's lock, so one request and its answer are
 * never interleaved with another's.
 */
#include "sftp/connection/extension_channel.hpp"

#include <libssh2_sftp.h>

#include <algorithm>

#include "sftp/shared/frame.hpp"

namespace vorla::sftp {

namespace {

constexpr std::uint8_t kInit = 1;
constexpr std::uint8_t kVersion = 2;
constexpr std::uint8_t kStatus = 101;
constexpr std::uint8_t kExtended = 200;
// Upper bound on a length the server announces, checked before memory is allocated for it.
constexpr std::uint32_t kLargestAnswer = 256 * 1024;
constexpr std::string_view kPosixRename = "posix-rename@openssh.com";

// Big-endian, as SFTP has its integers: 3 goes out as the bytes 00 00 00 03. The cast keeps the
// low eight bits of each shifted value.
void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}
void put_string(std::string& out, std::string_view s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}
// A packet: its length, then `body`.
std::string framed(const std::string& body) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

// A cursor over bytes it does not own, so the packet must outlive it and the views it returns.
// Once `ok` turns false it stays false, which lets a caller read several fields and test it once
// at the end.
struct Reader {
    std::string_view data;
    bool ok = true;
    std::uint32_t u32() {
        // A short read gives 0, which can also be a real value; only `ok` tells the two apart.
        if (data.size() < 4) return ok = false, 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(data[i]);
        data.remove_prefix(4);
        return v;
    }
    std::string_view string() {
        std::uint32_t n = u32();
        if (!ok || data.size() < n) return ok = false, std::string_view{};
        auto s = data.substr(0, n);
        data.remove_prefix(n);
        return s;
    }
};

// Both call under the session's lock, which is blocking.
bool write_all(LIBSSH2_CHANNEL* channel, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = libssh2_channel_write(channel, bytes.data() + done, bytes.size() - done);
        if (n == LIBSSH2_ERROR_EAGAIN) continue;
        // Zero counts as failure here, since a write that makes no progress would loop for ever.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_exact(LIBSSH2_CHANNEL* channel, char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = libssh2_channel_read(channel, out + done, size - done);
        if (n == LIBSSH2_ERROR_EAGAIN) continue;
        // Zero bytes alone only mean nothing has arrived yet; together with end of file they mean
        // the rest will never come.
        if (n < 0 || (n == 0 && libssh2_channel_eof(channel))) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One answer: its type and the rest of its body.
std::optional<std::pair<std::uint8_t, std::string>> read_packet(LIBSSH2_CHANNEL* channel) {
    char head[4];
    if (!read_exact(channel, head, 4)) return std::nullopt;
    Reader r{std::string_view(head, 4)};
    std::uint32_t length = r.u32();
    // A body needs at least its type byte, which body[0] reads below.
    if (length == 0 || length > kLargestAnswer) return std::nullopt;
    std::string body(length, '\0');
    if (!read_exact(channel, body.data(), length)) return std::nullopt;
    auto type = static_cast<std::uint8_t>(body[0]);
    return std::make_pair(type, body.substr(1));
}

}  // namespace

// Returns null on a failed step: no channel, no "sftp" subsystem, a failed write, or a first
// answer that is not a version packet.
std::unique_ptr<ExtensionChannel> ExtensionChannel::open(ssh::SshSession& session) {
    return session.with([&](LIBSSH2_SESSION* s) -> std::unique_ptr<ExtensionChannel> {
        LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(s);
        if (channel == nullptr) return nullptr;
        // The object owns the channel from here on; its destructor closes and frees it.
        auto opened = std::make_unique<ExtensionChannel>(session, channel);
        if (libssh2_channel_subsystem(channel, "sftp") != 0) return nullptr;
        std::string init(1, static_cast<char>(kInit));
        // Asks for protocol version 3. The framed packet is 00 00 00 05 01 00 00 00 03: five body
        // bytes, the type, then the version.
        put_u32(init, 3);
        if (!write_all(channel, framed(init))) return nullptr;
        auto answer = read_packet(channel);
        if (!answer || answer->first != kVersion) return nullptr;
        Reader r{answer->second};
        r.u32();  // the version
        // The rest of the body is pairs of extension name and data. Only names are kept, and a
        // pair cut short ends the loop without being recorded, while the names before it stand.
        while (r.ok && !r.data.empty()) {
            auto name = r.string();
            r.string();
            if (r.ok) opened->offered_.emplace_back(name);
        }
        return opened;
    });
}

// Uses the session to close the channel, so the session must outlive this object.
ExtensionChannel::~ExtensionChannel() {
    session_.with([&](LIBSSH2_SESSION*) {
        libssh2_channel_close(channel_);
        libssh2_channel_free(channel_);
    });
}

bool ExtensionChannel::offers(std::string_view name) const {
    return std::find(offered_.begin(), offered_.end(), name) != offered_.end();
}

// Sends the request without consulting the offered names; a caller that needs to know beforehand
// has `offers`.
std::expected<void, std::string> ExtensionChannel::posix_rename(std::string_view from,
                                                                std::string_view to) {
    return session_.with([&](LIBSSH2_SESSION*) -> std::expected<void, std::string> {
        // Taken under the lock, so each request on this channel gets its own number to match the
        // answer against.
        std::uint32_t id = next_id_++;
        std::string request(1, static_cast<char>(kExtended));
        put_u32(request, id);
        put_string(request, kPosixRename);
        put_string(request, from);
        put_string(request, to);
        if (!write_all(channel_, framed(request)))
            return std::unexpected(std::string(kConnectionLost));
        auto answer = read_packet(channel_);
        if (!answer) return std::unexpected(std::string(kConnectionLost));
        Reader r{answer->second};
        std::uint32_t answered = r.u32();
        std::uint32_t status = r.u32();
        // Must come before the status is looked at: a truncated answer reads as status 0, which is
        // LIBSSH2_FX_OK and would pass for success.
        if (answer->first != kStatus || !r.ok || answered != id)
            return std::unexpected(sftp_status_error_text(LIBSSH2_FX_BAD_MESSAGE));
        if (status != LIBSSH2_FX_OK) return std::unexpected(sftp_status_error_text(status));
        return {};
    });
}

}  // namespace vorla::sftp
