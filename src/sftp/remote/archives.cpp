// Remote compress and extract with the host's tar and unzip over an exec channel.
#include <chrono>
#include <thread>

#include "platform/utf8.hpp"
#include "sftp/remote/remote.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp {

namespace {

constexpr std::size_t kOutputLimit = 65536;

struct SplitPath {
    std::string parent;
    std::string name;
};

// Parent folder and final name; trailing "/" ignored; the root's parent is "/" and its name
// empty; a bare name lies in the current folder.
SplitPath split_entry_path(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return {"/", ""};
    auto cut = path.rfind('/');
    if (cut == std::string_view::npos) return {".", std::string(path)};
    std::string_view parent = path.substr(0, cut);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return {parent.empty() ? "/" : std::string(parent), std::string(path.substr(cut + 1))};
}

// "cd -- 'PARENT' && ": a parent beginning with "-" stays a folder name.
std::string change_into(const SplitPath& p) { return "cd -- " + shell_quote(p.parent) + " && "; }

}  // namespace

std::string shell_quote(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// Every name is kept from being read as an option: "--" before tar's members, "./" before
// the archive files.
// The archive is made through a no-clobber redirect, so one that appeared after the check is
// not replaced either.
std::string compress_command_line(std::string_view path) {
    SplitPath p = split_entry_path(path);
    return change_into(p) + "set -C && tar -czf - -- " + shell_quote(p.name) + " > " +
           shell_quote("./" + p.name + ".tar.gz");
}

Result<std::string> extract_command_line(std::string_view path) {
    SplitPath p = split_entry_path(path);
    const std::string& n = p.name;
    if (n.size() < 4) return std::unexpected(std::string(kUnsupportedArchive));
    if (n.ends_with(".zip"))
        return change_into(p) + "unzip " + shell_quote("./" + unzip_literal_name(n));
    // -k: a file that exists is an error, never replaced (the clash check may miss a name
    // that tar lists escaped).
    if (n.ends_with(".tar.gz") || n.ends_with(".tgz"))
        return change_into(p) + "tar -xzkf " + shell_quote("./" + n);
    return std::unexpected(std::string(kUnsupportedArchive));
}

std::string extract_clash_command_line(std::string_view path) {
    SplitPath p = split_entry_path(path);
    // A member clashes with an entry of its name that is a link, or anything but a folder
    // (folders are merged into).
    return change_into(p) + "tar -tzf " + shell_quote("./" + p.name) +
           " | while IFS= read -r m; do if [ -L \"${m%/}\" ] || { [ -e \"$m\" ] && ! [ -d "
           "\"$m\" ]; }; then printf '%s' \"$m\"; break; fi; done";
}

std::string already_exists_text(std::string_view name, std::string_view folder) {
    return "'" + lossy_utf8(name) + "' already exists in " + lossy_utf8(folder);
}

Status compress_remote_entry(const ssh::SshSessionHandle& session, const std::string& path) {
    SplitPath p = split_entry_path(path);
    std::string archive = p.name + ".tar.gz";
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    if ((*channel)->stat(p.parent + "/" + archive, false))
        return std::unexpected(already_exists_text(archive, p.parent));
    return run_remote_command(session, compress_command_line(path));
}

Status extract_remote_entry(const ssh::SshSessionHandle& session, const std::string& path) {
    auto line = extract_command_line(path);
    if (!line) return std::unexpected(line.error());
    SplitPath p = split_entry_path(path);
    // unzip already refuses to replace a file without an answer, which it never gets.
    if (!p.name.ends_with(".zip")) {
        std::string clash;
        if (auto checked = run_remote_command(session, extract_clash_command_line(path), &clash);
            !checked)
            return checked;
        if (!clash.empty()) return std::unexpected(already_exists_text(clash, p.parent));
    }
    return run_remote_command(session, *line);
}

Status run_remote_command(const ssh::SshSessionHandle& session, const std::string& command,
                          std::string* output) {
    ssh::SshSession& ssh = *session;
    auto opened = ssh.with([&](LIBSSH2_SESSION* s) -> Result<LIBSSH2_CHANNEL*> {
        LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(s);
        if (channel == nullptr)
            return std::unexpected(ssh::ssh_error_text(s, libssh2_session_last_errno(s)));
        int rc = libssh2_channel_process_startup(channel, "exec", 4, command.data(),
                                                 static_cast<unsigned>(command.size()));
        if (rc != 0) {
            std::string text = ssh::ssh_error_text(s, rc);
            libssh2_channel_free(channel);
            return std::unexpected(text);
        }
        // The tool gets no input: one that asks a question reads the end instead of waiting.
        libssh2_channel_send_eof(channel);
        return channel;
    });
    if (!opened) return std::unexpected(opened.error());
    LIBSSH2_CHANNEL* channel = *opened;

    // Both streams are drained in turn without blocking, and the session's lock is let go
    // between rounds: a long-running tool does not hold up the session's other commands, and
    // a full error stream cannot stall the output stream.
    std::string errors;
    bool out_done = false, err_done = false;
    auto pause = std::chrono::milliseconds(1);
    std::vector<char> buffer(32768);
    std::expected<void, std::string> alive;
    while (!out_done || !err_done) {
        bool progressed = ssh.with([&](LIBSSH2_SESSION* s) {
            libssh2_session_set_blocking(s, 0);
            bool any = false;
            auto drain = [&](int stream, bool& done, std::string* keep, std::size_t limit) {
                while (!done) {
                    ssize_t n =
                        libssh2_channel_read_ex(channel, stream, buffer.data(), buffer.size());
                    if (n == LIBSSH2_ERROR_EAGAIN) return;
                    // Nothing read yet no end either: the other stream holds data first.
                    if (n == 0 && !libssh2_channel_eof(channel)) return;
                    any = true;
                    if (n <= 0) {
                        done = true;
                        return;
                    }
                    if (keep && keep->size() < limit)
                        keep->append(buffer.data(),
                                     std::min(static_cast<std::size_t>(n), limit - keep->size()));
                }
            };
            drain(0, out_done, output, kOutputLimit);
            drain(SSH_EXTENDED_DATA_STDERR, err_done, &errors, SIZE_MAX);
            // A tool may print nothing for minutes; the host itself must still answer.
            if (!any) alive = ssh.keep_alive();
            libssh2_session_set_blocking(s, 1);
            return any;
        });
        if (!alive) {
            ssh.with([&](LIBSSH2_SESSION*) { libssh2_channel_free(channel); });
            return std::unexpected(alive.error());
        }
        if (progressed) {
            pause = std::chrono::milliseconds(1);
        } else {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }

    return ssh.with([&](LIBSSH2_SESSION* s) -> Status {
        int rc = libssh2_channel_wait_closed(channel);
        if (rc != 0) {
            std::string text = ssh::ssh_error_text(s, rc);
            libssh2_channel_free(channel);
            return std::unexpected(text);
        }
        int status = libssh2_channel_get_exit_status(channel);
        libssh2_channel_free(channel);
        if (status == 0) return {};
        if (!platform::is_valid_utf8(errors)) errors.clear();
        return std::unexpected("Command failed with status " + std::to_string(status) + ": " +
                               errors);
    });
}

}  // namespace vorla::sftp
