// Remote compress and extract with the host's tar and unzip over an exec channel.
#include <chrono>
#include <thread>

#include "platform/utf8.hpp"
#include "sftp/remote/remote.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp {

namespace {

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
std::string compress_command_line(std::string_view path) {
    SplitPath p = split_entry_path(path);
    return change_into(p) + "tar -czf " + shell_quote("./" + p.name + ".tar.gz") + " -- " +
           shell_quote(p.name);
}

Result<std::string> extract_command_line(std::string_view path) {
    SplitPath p = split_entry_path(path);
    const std::string& n = p.name;
    if (n.size() < 4) return std::unexpected(std::string(kUnsupportedArchive));
    if (n.ends_with(".zip"))
        return change_into(p) + "unzip " + shell_quote("./" + unzip_literal_name(n));
    if (n.ends_with(".tar.gz") || n.ends_with(".tgz"))
        return change_into(p) + "tar -xzf " + shell_quote("./" + n);
    return std::unexpected(std::string(kUnsupportedArchive));
}

Status run_remote_command(const ssh::SshSessionHandle& session, const std::string& command) {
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
    while (!out_done || !err_done) {
        bool progressed = ssh.with([&](LIBSSH2_SESSION* s) {
            libssh2_session_set_blocking(s, 0);
            bool any = false;
            auto drain = [&](int stream, bool& done, std::string* keep) {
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
                    if (keep) keep->append(buffer.data(), static_cast<std::size_t>(n));
                }
            };
            drain(0, out_done, nullptr);
            drain(SSH_EXTENDED_DATA_STDERR, err_done, &errors);
            libssh2_session_set_blocking(s, 1);
            return any;
        });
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
