/*
 * Connects the `sftp_` command names to the functions that do the remote work. Each handler reads
 * its arguments and finds the session at once, then returns a closure that does the network or
 * disk work later. A bad argument or an unknown session therefore ends the command before any work
 * is queued. The closures capture by value what they need, since the command context and the
 * handler's locals may be gone when they run. Some use the session's own SSH handle, others a
 * pooled access or the connection settings.
 */
#include "sftp/remote/commands.hpp"

#include "sftp/remote/remote.hpp"
#include "sftp/shared/frame.hpp"

namespace vorla::sftp {

namespace {

using lib::BlockingWork;
using lib::CommandContext;
using lib::CommandResult;
using Task = std::expected<BlockingWork, std::string>;

// The session under `sessionId`, looked up under the map's lock and released at once.
Result<std::shared_ptr<SftpSession>> find_session(
    const CommandContext& ctx, const std::string& id,
    std::string_view not_found = kSftpSessionNotFound) {
    // The shared pointer is copied out under the lock, so the session object stays alive for the
    // handler even if another thread takes it out of the map meanwhile.
    auto found = ctx.state->sftp_sessions->with([&](auto& map) -> std::shared_ptr<SftpSession> {
        auto it = map.find(id);
        return it == map.end() ? nullptr : it->second;
    });
    // Two failures are kept apart: the map could not be accessed, which gives its own error, or it
    // holds no such id, which gives the caller's `not_found` text.
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string(not_found));
    return *found;
}

// Gathers what on_pooled_connection is given in place of an SSH handle: the app, both session
// maps, the id and the settings of the connection.
PooledAccess pooled(const CommandContext& ctx, const std::string& id, const SftpSession& s) {
    return {ctx.app, ctx.state->sftp_auxiliary_sessions, ctx.state->sftp_sessions, id,
            s.connection_config};
}

// For commands that have no value to return: the answer is either null or the error text.
CommandResult null_or(const Status& s) { return null_result(s); }

Task list_directory(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    // The path may be left out; the empty optional is then passed on together with the home path,
    // and list_remote_directory resolves the folder from the two.
    VORLA_TRY(path, ctx.args.optional_text("path"));
    VORLA_TRY(session, find_session(ctx, id));
    // The closure copies the SSH handle and the home path instead of holding the session object.
    // Its return type is spelled out because its returns have different types.
    return [ssh = session->ssh_session, home = session->home_path, path]() -> CommandResult {
        auto listing = list_remote_directory(ssh, home, path);
        if (!listing) return std::unexpected(listing.error());
        return serialize_directory_listing(*listing);
    };
}

Task create_file(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(path, ctx.args.text("path"));
    VORLA_TRY(session, find_session(ctx, id));
    // An existing name is an error here; create_remote_file does not empty or replace it.
    return [ssh = session->ssh_session, path] { return null_or(create_remote_file(ssh, path)); };
}

// Succeeds when the folder is already there and makes missing parents on the way, so repeating the
// command does no harm.
Task create_directory(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(path, ctx.args.text("path"));
    VORLA_TRY(session, find_session(ctx, id));
    return
        [ssh = session->ssh_session, path] { return null_or(create_remote_directory(ssh, path)); };
}

Task rename_entry(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(from, ctx.args.text("fromPath"));
    VORLA_TRY(to, ctx.args.text("toPath"));
    VORLA_TRY(session, find_session(ctx, id));
    // Both paths go on as given; the checks of the names happen on the remote side of the work, in
    // rename_remote_entry.
    return [ssh = session->ssh_session, from, to] {
        return null_or(rename_remote_entry(ssh, from, to));
    };
}

Task remove_entry(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(path, ctx.args.text("path"));
    // Whether the entry is a folder is the caller's word; this handler does not look it up on the
    // host.
    VORLA_TRY(is_directory, ctx.args.boolean("isDirectory"));
    VORLA_TRY(session, find_session(ctx, id));
    return [ssh = session->ssh_session, path, is_directory] {
        return null_or(remove_remote_entry(ssh, path, is_directory));
    };
}

Task copy_entry(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(from, ctx.args.text("fromPath"));
    VORLA_TRY(to, ctx.args.text("toPath"));
    // As with removal, the kind of the source comes from the caller and is passed on unchecked
    // here.
    VORLA_TRY(is_directory, ctx.args.boolean("isDirectory"));
    VORLA_TRY(session, find_session(ctx, id));
    return [ssh = session->ssh_session, from, to, is_directory] {
        return null_or(copy_remote_entry(ssh, from, to, is_directory));
    };
}

Task read_text_file(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(path, ctx.args.text("path"));
    VORLA_TRY(session, find_session(ctx, id));
    // Reading goes through the pooled access, while writing a text file uses the session's own
    // handle.
    return [access = pooled(ctx, id, *session), path]() -> CommandResult {
        auto text = read_remote_text_file(access, path);
        if (!text) return std::unexpected(text.error());
        return serialize_text_file_content(*text);
    };
}

Task write_text_file(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(path, ctx.args.text("path"));
    VORLA_TRY(content, ctx.args.text("content"));
    VORLA_TRY(session, find_session(ctx, id));
    // The text can be large, so it is moved into the closure instead of copied a second time.
    return [ssh = session->ssh_session, path, content = std::move(content)] {
        return null_or(write_remote_text_file(ssh, path, content));
    };
}

// Returns the whole file as the command's result, so it is held in memory and no progress is sent;
// download_local writes to a local path and takes a transfer id instead.
Task download_file(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(path, ctx.args.text("path"));
    VORLA_TRY(session, find_session(ctx, id));
    return [access = pooled(ctx, id, *session), path]() -> CommandResult {
        auto file = download_remote_file(access, path);
        if (!file) return std::unexpected(file.error());
        return serialize_file_download(*file);
    };
}

Task upload_file(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(directory, ctx.args.text("directoryPath"));
    VORLA_TRY(name, ctx.args.text("fileName"));
    VORLA_TRY(data, ctx.args.bytes("data"));
    VORLA_TRY(session, find_session(ctx, id));
    // The bytes are moved into the closure and written in one go. A file name that starts with "/"
    // is taken as the full target, and the directory is then not used.
    return [ssh = session->ssh_session, directory, name, data = std::move(data)] {
        return null_or(upload_remote_file(ssh, directory, name, data));
    };
}

Task resolve_entry_sizes(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(paths, ctx.args.texts("paths"));
    VORLA_TRY(session, find_session(ctx, id));
    // One pooled access serves the whole list of paths, and the sizes come back together as one
    // result or one error.
    return [access = pooled(ctx, id, *session), paths]() -> CommandResult {
        auto sizes = resolve_remote_entry_sizes(access, paths);
        if (!sizes) return std::unexpected(sizes.error());
        return serialize_entry_sizes(*sizes);
    };
}

Task upload_local(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(directory, ctx.args.text("directoryPath"));
    VORLA_TRY(local_paths, ctx.args.texts("localPaths"));
    VORLA_TRY(transfer_id, ctx.args.text("transferId"));
    VORLA_TRY(session, find_session(ctx, id));
    // Passes the connection settings and not the open SSH handle, so the upload does not get the
    // session's own connection from here. The id goes along as a plain string.
    return [app = ctx.app, config = session->connection_config, directory, local_paths, transfer_id,
            id] {
        return null_or(upload_local_paths(*app, config, directory, local_paths, transfer_id, id));
    };
}

Task download_local(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(remote_path, ctx.args.text("remotePath"));
    VORLA_TRY(local_path, ctx.args.text("localPath"));
    VORLA_TRY(transfer_id, ctx.args.text("transferId"));
    VORLA_TRY(session, find_session(ctx, id));
    // Hands over both the open handle and the pooled access. The access is passed by address,
    // which holds because the closure owns it for the whole call; it must not be kept beyond that.
    return [app = ctx.app, ssh = session->ssh_session, access = pooled(ctx, id, *session),
            remote_path, local_path, transfer_id, id] {
        return null_or(
            download_to_local(*app, ssh, remote_path, local_path, transfer_id, id, &access));
    };
}

Task compress_entry(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(path, ctx.args.text("path"));
    // A missing session is reported here with a different text from the one the file commands use,
    // and the same goes for extraction.
    VORLA_TRY(session, find_session(ctx, id, kSessionNotFound));
    return [ssh = session->ssh_session, path] { return null_or(compress_remote_entry(ssh, path)); };
}

Task extract_entry(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("sessionId"));
    VORLA_TRY(path, ctx.args.text("path"));
    VORLA_TRY(session, find_session(ctx, id, kSessionNotFound));
    // Unsupported archive names are refused inside extract_remote_entry before a command is sent
    // to the host, so this handler does not check the ending.
    return [ssh = session->ssh_session, path]() -> CommandResult {
        return null_or(extract_remote_entry(ssh, path));
    };
}

}  // namespace

// The strings are what callers ask for, so renaming a handler is harmless but changing a string
// breaks its callers. Two differ from their handlers: upload_local answers to
// "sftp_upload_local_paths" and download_local to "sftp_download_to_local".
void register_sftp_remote_commands(lib::CommandTable& table) {
    table.add_task("sftp_list_directory", list_directory);
    table.add_task("sftp_create_file", create_file);
    table.add_task("sftp_create_directory", create_directory);
    table.add_task("sftp_rename_entry", rename_entry);
    table.add_task("sftp_remove_entry", remove_entry);
    table.add_task("sftp_copy_entry", copy_entry);
    table.add_task("sftp_read_text_file", read_text_file);
    table.add_task("sftp_write_text_file", write_text_file);
    table.add_task("sftp_download_file", download_file);
    table.add_task("sftp_upload_file", upload_file);
    table.add_task("sftp_resolve_entry_sizes", resolve_entry_sizes);
    table.add_task("sftp_upload_local_paths", upload_local);
    table.add_task("sftp_download_to_local", download_local);
    table.add_task("sftp_compress_entry", compress_entry);
    table.add_task("sftp_extract_entry", extract_entry);
}

}  // namespace vorla::sftp
