/*
 * Connects named commands to the local file operations. Each handler takes its arguments from the
 * context, checks its paths and returns a BlockingWork closure that does the operation and turns
 * its outcome into a command result. Bad arguments and refused paths are therefore reported by the
 * handler, while failures of the operation come from the closure. Closures own the values they
 * use, because the handler has returned by the time they run.
 */
#include "sftp/local/commands.hpp"

#include "platform/local_fs.hpp"
#include "sftp/local/local.hpp"
#include "sftp/local/staging.hpp"
#include "sftp/shared/frame.hpp"
#include "sftp/shared/paths.hpp"

namespace vorla::sftp::local {

namespace {

using lib::BlockingWork;
using lib::CommandContext;
using lib::CommandResult;
using TaskResult = std::expected<BlockingWork, std::string>;

// Every path is checked before any file-system call: a 0 byte would cut it short, and a row
// of a name that is not UTF-8 would reach another entry or none.
std::expected<void, std::string> check_path(const std::string& path) {
    if (auto c = check_local_path(path); !c) return c;
    return refuse_unaddressable_name(path);
}

// Takes pointers so that the strings are not copied into the list; they must not be null. The
// first path refused decides the error, in the order given.
std::expected<void, std::string> check_paths(std::initializer_list<const std::string*> paths) {
    for (const auto* p : paths)
        if (auto c = check_path(*p); !c) return c;
    return {};
}

// `to_json` is called only with a value; an error goes through unchanged.
template <class T, class F>
CommandResult as_json(const Result<T>& r, F&& to_json) {
    if (!r) return std::unexpected(r.error());
    return to_json(*r);
}

// The path may be left out. It is then not checked, and list_local_directory receives the empty
// optional and settles which folder is meant.
TaskResult list_directory(CommandContext& ctx) {
    VORLA_TRY(path, ctx.args.optional_text("path"));
    if (path) {
        if (auto c = check_path(*path); !c) return std::unexpected(c.error());
    }
    return BlockingWork([path = std::move(path)]() -> CommandResult {
        return as_json(list_local_directory(path), serialize_directory_listing);
    });
}

TaskResult create_file(CommandContext& ctx) {
    VORLA_TRY(path, ctx.args.text("path"));
    if (auto c = check_paths({&path}); !c) return std::unexpected(c.error());
    // The path is captured by copy, since the local variable is gone when the work runs.
    return BlockingWork([path]() { return null_result(create_local_file(path)); });
}

// Unlike creating a file, this succeeds when the folder is already there, because
// create_local_directory counts an existing one as made.
TaskResult create_directory(CommandContext& ctx) {
    VORLA_TRY(path, ctx.args.text("path"));
    if (auto c = check_paths({&path}); !c) return std::unexpected(c.error());
    return BlockingWork([path]() { return null_result(create_local_directory(path)); });
}

// Both ends are checked before the work is handed off. Missing parent folders of the target are
// made, and a target name already in use is refused.
TaskResult rename_entry(CommandContext& ctx) {
    VORLA_TRY(from, ctx.args.text("fromPath"));
    VORLA_TRY(to, ctx.args.text("toPath"));
    if (auto c = check_paths({&from, &to}); !c) return std::unexpected(c.error());
    return BlockingWork([from, to]() { return null_result(rename_local_entry(from, to)); });
}

// The caller's flag, not the disk, decides between removing a tree and removing a single file.
TaskResult remove_entry(CommandContext& ctx) {
    VORLA_TRY(path, ctx.args.text("path"));
    VORLA_TRY(is_directory, ctx.args.boolean("isDirectory"));
    if (auto c = check_paths({&path}); !c) return std::unexpected(c.error());
    return BlockingWork(
        [path, is_directory]() { return null_result(remove_local_entry(path, is_directory)); });
}

// The flag picks between walking a folder and copying one file, so it has to match what the source
// is.
TaskResult copy_entry(CommandContext& ctx) {
    VORLA_TRY(from, ctx.args.text("fromPath"));
    VORLA_TRY(to, ctx.args.text("toPath"));
    VORLA_TRY(is_directory, ctx.args.boolean("isDirectory"));
    if (auto c = check_paths({&from, &to}); !c) return std::unexpected(c.error());
    return BlockingWork([from, to, is_directory]() {
        return null_result(copy_local_entry(from, to, is_directory));
    });
}

// Content that is not valid UTF-8 comes back as an error; download_file returns the same bytes
// without that test.
TaskResult read_text_file(CommandContext& ctx) {
    VORLA_TRY(path, ctx.args.text("path"));
    if (auto c = check_paths({&path}); !c) return std::unexpected(c.error());
    return BlockingWork([path]() -> CommandResult {
        return as_json(read_local_text_file(path), serialize_text_file_content);
    });
}

TaskResult write_text_file(CommandContext& ctx) {
    VORLA_TRY(path, ctx.args.text("path"));
    VORLA_TRY(content, ctx.args.text("content"));
    if (auto c = check_paths({&path}); !c) return std::unexpected(c.error());
    // The content is moved rather than copied, as it can be a whole file.
    return BlockingWork([path, content = std::move(content)]() {
        return null_result(write_local_text_file(path, content));
    });
}

// Takes the bytes themselves as an argument, so the whole file is in memory before the work
// starts.
TaskResult upload_file(CommandContext& ctx) {
    VORLA_TRY(directory, ctx.args.text("directoryPath"));
    VORLA_TRY(file_name, ctx.args.text("fileName"));
    VORLA_TRY(data, ctx.args.bytes("data"));
    if (auto c = check_paths({&directory, &file_name}); !c) return std::unexpected(c.error());
    // The joined path is the one written to, so it is checked as well as its two parts.
    if (auto c = check_path(join_path(directory, file_name)); !c) return std::unexpected(c.error());
    return BlockingWork([directory, file_name, data = std::move(data)]() {
        return null_result(upload_local_file(directory, file_name, data));
    });
}

// The work reads the whole file into memory and returns it with its name; download_to_local copies
// from path to path instead.
TaskResult download_file(CommandContext& ctx) {
    VORLA_TRY(path, ctx.args.text("path"));
    if (auto c = check_paths({&path}); !c) return std::unexpected(c.error());
    return BlockingWork([path]() -> CommandResult {
        return as_json(download_local_file(path), serialize_file_download);
    });
}

TaskResult resolve_entry_sizes(CommandContext& ctx) {
    VORLA_TRY(paths, ctx.args.texts("paths"));
    // One refused path refuses the whole request, before any size is worked out.
    for (const auto& p : paths)
        if (auto c = check_path(p); !c) return std::unexpected(c.error());
    return BlockingWork([paths = std::move(paths)]() -> CommandResult {
        return as_json(resolve_local_entry_sizes(paths), serialize_entry_sizes);
    });
}

// Both paths are on this machine, including `remote_path`: it is the source, checked and measured
// as a local entry.
TaskResult download_to_local(CommandContext& ctx) {
    VORLA_TRY(session_id, ctx.args.text("sessionId"));
    VORLA_TRY(remote_path, ctx.args.text("remotePath"));
    VORLA_TRY(local_path, ctx.args.text("localPath"));
    VORLA_TRY(transfer_id, ctx.args.text("transferId"));
    if (auto c = check_paths({&remote_path, &local_path}); !c) return std::unexpected(c.error());
    // The source's size is read here, before the hand-off.
    auto source = platform::metadata(remote_path);
    // A source that cannot be read ends the command here, before a transfer is started.
    if (!source) return std::unexpected(source.error());
    std::uint64_t total = source->size;
    std::string file_name = download_name(remote_path);
    // `app` is taken out of the context because `ctx` is only a reference to the caller's object.
    // What it points to must still exist when the work runs.
    return BlockingWork(
        [app = ctx.app, session_id, remote_path, local_path, transfer_id, file_name, total]() {
            // The transfer id comes before the session id here, the reverse of the capture list.
            // Both are strings, so swapping them would still compile.
            return null_result(download_local_to_local(*app, remote_path, local_path, transfer_id,
                                                       session_id, file_name, total));
        });
}

// The result lands beside the entry: "/a/b" is packed as "/a/b.tar.gz", and an archive already of
// that name is an error.
TaskResult compress_entry(CommandContext& ctx) {
    VORLA_TRY(path, ctx.args.text("path"));
    if (auto c = check_paths({&path}); !c) return std::unexpected(c.error());
    return BlockingWork([path]() { return null_result(compress_local_entry(path)); });
}

// Unpacks into the folder that holds the archive; there is no argument for another destination.
TaskResult extract_entry(CommandContext& ctx) {
    VORLA_TRY(path, ctx.args.text("path"));
    if (auto c = check_paths({&path}); !c) return std::unexpected(c.error());
    return BlockingWork([path]() { return null_result(extract_local_entry(path)); });
}

}  // namespace

// The strings are the names callers use, so changing one breaks its callers even though this code
// still builds. The upload staging commands are registered through the same table by their own
// function.
void register_local_commands(lib::CommandTable& table) {
    table.add_task("local_list_directory", list_directory);
    table.add_task("local_create_file", create_file);
    table.add_task("local_create_directory", create_directory);
    table.add_task("local_rename_entry", rename_entry);
    table.add_task("local_remove_entry", remove_entry);
    table.add_task("local_copy_entry", copy_entry);
    table.add_task("local_read_text_file", read_text_file);
    table.add_task("local_write_text_file", write_text_file);
    table.add_task("local_upload_file", upload_file);
    table.add_task("local_download_file", download_file);
    table.add_task("local_resolve_entry_sizes", resolve_entry_sizes);
    table.add_task("local_download_to_local", download_to_local);
    table.add_task("local_compress_entry", compress_entry);
    table.add_task("local_extract_entry", extract_entry);
    register_upload_staging_commands(table);
}

}  // namespace vorla::sftp::local
