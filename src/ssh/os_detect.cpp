/*
 * Asks a remote host which system it runs: a session is opened just for this, one shell command
 * runs on an exec channel, and its output and exit status become an answer or an error text. The
 * judging touches no connection, so it can be used on any output and status.
 */
#include <string>

#include "platform/unicode_text.hpp"
#include "platform/utf8.hpp"
#include "ssh/ssh.hpp"

namespace vorla::ssh {

// With ID=ubuntu and ID_LIKE=debian this prints "ubuntu|debian"; without a readable os-release the
// name comes from uname, as in "Linux|".
const std::string_view kOsProbeCommand =
    R"(sh -lc 'f=/etc/os-release; [ -r "$f" ] && . "$f" 2>/dev/null; printf "%s|%s" "${ID:-$(uname -s 2>/dev/null)}" "${ID_LIKE:-}"')";

namespace {

// Frees the channel on every return path of the probe, while the session it belongs to is still
// alive and locked.
struct Channel {
    LIBSSH2_CHANNEL* channel;
    ~Channel() {
        if (channel) libssh2_channel_free(channel);
    }
};

std::expected<std::string, std::string> run_probe(LIBSSH2_SESSION* session) {
    Channel ch{libssh2_channel_open_session(session)};
    if (ch.channel == nullptr) return std::unexpected(ssh_error_text(session));
    // Merging stderr into the one stream that is read lets a failed run's message reach the error
    // text.
    if (int rc =
            libssh2_channel_handle_extended_data2(ch.channel, LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE);
        rc < 0)
        return std::unexpected(ssh_error_text(session, rc));
    std::string command(kOsProbeCommand);
    if (int rc = libssh2_channel_process_startup(ch.channel, "exec", 4, command.data(),
                                                 static_cast<unsigned>(command.size()));
        rc < 0)
        return std::unexpected(ssh_error_text(session, rc));
    std::string output;
    char buf[8192];
    for (;;) {
        ssize_t n = libssh2_channel_read(ch.channel, buf, sizeof buf);
        if (n == LIBSSH2_ERROR_EAGAIN) continue;
        if (n < 0) return std::unexpected(ssh_error_text(session, static_cast<int>(n)));
        if (n == 0) {
            // Zero bytes alone do not end the output; only the channel's end-of-file does.
            if (libssh2_channel_eof(ch.channel)) break;
            continue;
        }
        output.append(buf, static_cast<std::size_t>(n));
    }
    // Checked on the whole output, since a read may end in the middle of a multi-byte character.
    if (!platform::is_valid_utf8(output))
        return std::unexpected("stream did not contain valid UTF-8");
    // The library wants end-of-file seen before this wait, and the exit status is read only after
    // the close, when it has had time to arrive.
    if (int rc = libssh2_channel_wait_closed(ch.channel); rc < 0)
        return std::unexpected(ssh_error_text(session, rc));
    int status = libssh2_channel_get_exit_status(ch.channel);
    return judge_os_probe(output, status);
}

}  // namespace

// Status 127 with "sh: not found" gives "remote os detection failed with exit status 127: sh: not
// found", while status 1 with "Linux|" still counts as an answer.
std::expected<std::string, std::string> judge_os_probe(std::string_view output, int exit_status) {
    auto trimmed = platform::trim_white_space(output);
    // The probe always prints "ID|ID_LIKE"; a failed run without that line is a refusal
    // (a server that only serves SFTP, a broken shell), not an answer.
    if (exit_status == 0 || trimmed.find('|') != std::string_view::npos)
        return std::string(trimmed);
    std::string text = "remote os detection failed with exit status " + std::to_string(exit_status);
    if (!trimmed.empty()) text += ": " + std::string(trimmed);
    return std::unexpected(std::move(text));
}

std::expected<std::string, std::string> detect_remote_host_os(
    const state::App& app, const state::SshConnectionConfig& config) {
    auto opened = open_ssh_session(app, config);
    if (!opened) return std::unexpected(opened.error());
    auto result = opened->session->with(run_probe);
    opened->close();
    return result;
}

}  // namespace vorla::ssh
