#include "sftp/local/staging.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include "platform/local_fs.hpp"
#include "platform/os_error.hpp"
#include "sftp/shared/frame.hpp"
#include "sftp/shared/growing_file.hpp"
#include "sftp/shared/local_write.hpp"

namespace vorla::sftp::local {

namespace {

using lib::BlockingWork;
using lib::CommandContext;
using lib::CommandResult;
using TaskResult = std::expected<BlockingWork, std::string>;
namespace fs = std::filesystem;

constexpr std::string_view kPartName = ".part";

// One staged file being written: its folder and the open part file. The page keeps a few
// pieces in flight, each written at its own offset; the bytes written and the end reached tell
// a complete file from one with a gap. One named while it is written (an upload follows it)
// has its path and what the upload waits on.
struct Staged {
    std::mutex m;
    std::string folder;
    platform::File part;
    bool closed = false;
    std::uint64_t written = 0;
    std::uint64_t end = 0;
    std::string named;
    std::shared_ptr<GrowingFile> growing;
    std::uint64_t written_back = 0;
};

// A followed file's bytes go to disk while it is still written, in steps of this many, so that
// its upload does not wait at the end for the sync of the whole file.
constexpr std::uint64_t kWritebackStep = 32ull << 20;

std::mutex g_staged_m;
std::map<std::string, std::shared_ptr<Staged>> g_staged;

std::shared_ptr<Staged> find_staged(const std::string& id) {
    std::lock_guard l(g_staged_m);
    auto it = g_staged.find(id);
    return it == g_staged.end() ? nullptr : it->second;
}

// Forgets the staged file and removes its folder with whatever it holds; an upload following it
// fails with `reason`.
void drop_staged(const std::string& id, std::string_view reason = kDiscardedStagedUpload) {
    std::shared_ptr<Staged> staged;
    {
        std::lock_guard l(g_staged_m);
        auto it = g_staged.find(id);
        if (it == g_staged.end()) return;
        staged = it->second;
        g_staged.erase(it);
    }
    std::lock_guard l(staged->m);
    staged->part = platform::File();
    staged->closed = true;
    if (staged->growing) staged->growing->fail(std::string(reason));
    std::error_code ec;
    fs::remove_all(staged->folder, ec);
    // Only once the file is gone: an upload that finds no growing file under the path must not
    // still open what was written of it.
    if (staged->growing) forget_growing_file(staged->named);
}

std::string random_id() {
    std::random_device rd;
    std::array<char, 17> out{};
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) out[i] = kHex[rd() & 15];
    return std::string(out.data(), 16);
}

bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

std::expected<std::string, std::string> begin(const state::App& app) {
    auto cache = app.app_cache_dir();
    if (!cache) return std::unexpected(cache.error());
    std::error_code ec;
    fs::create_directories(*cache, ec);
    std::string root = (*cache / kUploadStagingFolder).string();
    if (int code = platform::make_directory_with_mode(root, 0700); code != 0 && code != EEXIST)
        return std::unexpected(platform::os_error_text(code));
    auto meta = platform::link_metadata(root);
    if (!meta) return std::unexpected(meta.error());
    if (meta->kind != platform::EntryKind::Directory)
        return std::unexpected(platform::os_error_text(ENOTDIR));
    auto staged = std::make_shared<Staged>();
    std::string id;
    for (int attempt = 0;; ++attempt) {
        id = random_id();
        staged->folder = root + "/" + id;
        int code = platform::make_directory_with_mode(staged->folder, 0700);
        if (code == 0) break;
        if (code != EEXIST || attempt > 8) return std::unexpected(platform::os_error_text(code));
    }
    auto part = platform::create_new_file(staged->folder + "/" + std::string(kPartName));
    if (!part) {
        fs::remove_all(staged->folder, ec);
        return std::unexpected(part.error());
    }
    (void)platform::change_mode(part->fd(), 0600);
    staged->part = std::move(*part);
    std::lock_guard l(g_staged_m);
    g_staged.emplace(id, std::move(staged));
    return id;
}

TaskResult begin_command(CommandContext& ctx) {
    return BlockingWork([app = ctx.app]() -> CommandResult {
        auto id = begin(*app);
        if (!id) return std::unexpected(id.error());
        return json::Out(*id);
    });
}

// Writes a piece at `offset` (without one, after what is there).
std::expected<void, std::string> write_piece(Staged& staged, const std::string& id,
                                             std::optional<std::uint64_t> offset, const char* data,
                                             std::size_t size) {
    std::expected<void, std::string> written;
    {
        // Pieces are written one at a time: a discard never meets a write under way.
        std::lock_guard l(staged.m);
        if (staged.closed) return std::unexpected(std::string(kUnknownStagedUpload));
        std::uint64_t at = offset.value_or(staged.end);
        if (staged.growing && (at > staged.growing->size() || size > staged.growing->size() - at))
            written = std::unexpected(std::string(kChangedStagedUpload));
        else
            written = write_at(staged.part.fd(), data, size, at);
        if (written) {
            staged.written += size;
            staged.end = std::max(staged.end, at + size);
            if (staged.growing && staged.written == staged.end) {
                staged.growing->written_up_to(staged.end);
                if (staged.end - staged.written_back >= kWritebackStep) {
                    platform::start_writeback(staged.part.fd(), staged.written_back,
                                              staged.end - staged.written_back);
                    staged.written_back = staged.end;
                }
            }
        }
    }
    // A full disk leaves nothing half-written behind.
    if (!written) drop_staged(id, written.error());
    return written;
}

TaskResult append_command(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("stagingId"));
    // The piece as base64 text, or as its bytes (the page's way: the body of its request).
    auto text = ctx.args.text("data");
    std::optional<std::vector<std::uint8_t>> raw;
    if (!text) {
        auto got = ctx.args.bytes("data");
        if (!got) return std::unexpected(text.error());
        raw = std::move(*got);
    }
    // Where the piece goes; without one, after what is there.
    VORLA_TRY(offset, ctx.args.optional_u64("offset"));
    return BlockingWork(
        [id, text = std::move(text), raw = std::move(raw), offset]() -> CommandResult {
            auto staged = find_staged(id);
            if (!staged) return std::unexpected(std::string(kUnknownStagedUpload));
            // Bytes as they came are written as they are; text is decoded first.
            auto decoded = raw ? std::nullopt : decode_base64(*text);
            if (!raw && !decoded) {
                drop_staged(id);
                return std::unexpected(
                    "invalid args `data` for command `upload_staging_append`: not "
                    "base64 text");
            }
            const char* data = raw ? reinterpret_cast<const char*>(raw->data()) : decoded->data();
            std::size_t size = raw ? raw->size() : decoded->size();
            auto written = write_piece(*staged, id, offset, data, size);
            if (!written) return std::unexpected(written.error());
            return json::Out(nullptr);
        });
}

// Gives the part file of the staged file `id` the plain `name` in its folder and answers its
// path. `prepare` runs first, under the staged file's lock, and may refuse; `named` runs once
// the file has its name. Whatever fails takes the staged file away.
CommandResult name_part(const std::string& id, const std::string& name,
                        const std::function<std::expected<void, std::string>(Staged&)>& prepare,
                        const std::function<void(Staged&, const std::string&)>& named) {
    auto staged = find_staged(id);
    if (!staged) return std::unexpected(std::string(kUnknownStagedUpload));
    if (!plain_name(name)) {
        drop_staged(id);
        return std::unexpected("invalid file name");
    }
    std::string path = staged->folder + "/" + name;
    std::expected<void, std::string> moved;
    {
        std::lock_guard l(staged->m);
        if (staged->closed) return std::unexpected(std::string(kUnknownStagedUpload));
        if (staged->growing) return std::unexpected(std::string(kNamedStagedUpload));
        moved = prepare(*staged);
        if (moved)
            moved =
                platform::rename_no_replace(staged->folder + "/" + std::string(kPartName), path);
        if (moved) named(*staged, path);
    }
    if (!moved) {
        drop_staged(id, moved.error());
        return std::unexpected(moved.error());
    }
    return json::Out(path);
}

// Names the complete file and answers its path; the part is never seen under that name.
TaskResult finish_command(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("stagingId"));
    VORLA_TRY(name, ctx.args.text("fileName"));
    return BlockingWork([id, name]() -> CommandResult {
        return name_part(
            id, name,
            [](Staged& staged) -> std::expected<void, std::string> {
                std::expected<void, std::string> ready;
                if (staged.written != staged.end)
                    ready = std::unexpected(std::string(kIncompleteStagedUpload));
                else if (int e = platform::sync_file(staged.part.fd()); e != 0)
                    ready = std::unexpected(platform::os_error_text(e));
                staged.part = platform::File();
                staged.closed = true;
                return ready;
            },
            [](Staged&, const std::string&) {});
    });
}

// Names the file while its bytes still come (the window reading a picked file) and answers its
// path, so that its upload can start at once: the upload reads only what is written and
// names nothing remote until `complete_staged` says every byte is in.
TaskResult name_command(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("stagingId"));
    VORLA_TRY(name, ctx.args.text("fileName"));
    VORLA_TRY(size, ctx.args.u64("size"));
    return BlockingWork([id, name, size]() -> CommandResult {
        return name_part(
            id, name,
            [size](Staged& staged) -> std::expected<void, std::string> {
                if (staged.end > size) return std::unexpected(std::string(kChangedStagedUpload));
                return {};
            },
            [size](Staged& staged, const std::string& path) {
                staged.named = path;
                staged.growing = std::make_shared<GrowingFile>(size);
                if (staged.written == staged.end) staged.growing->written_up_to(staged.end);
                publish_growing_file(path, staged.growing);
            });
    });
}

TaskResult discard_command(CommandContext& ctx) {
    VORLA_TRY(id, ctx.args.text("stagingId"));
    return BlockingWork([id]() -> CommandResult {
        drop_staged(id);
        return json::Out(nullptr);
    });
}

// What an earlier run left (it ended before discarding) goes at start-up.
void sweep(const state::App& app) {
    auto cache = app.app_cache_dir();
    if (!cache) return;
    std::error_code ec;
    fs::remove_all(*cache / kUploadStagingFolder, ec);
}

}  // namespace

namespace {

constexpr std::uint8_t kNotBase64 = 0xff;

constexpr std::array<std::uint8_t, 256> base64_values() {
    std::array<std::uint8_t, 256> t{};
    t.fill(kNotBase64);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}

constexpr auto kBase64Values = base64_values();

}  // namespace

std::optional<std::vector<char>> decode_base64(std::string_view text) {
    if (text.size() % 4 == 0 && text.ends_with("=="))
        text.remove_suffix(2);
    else if (text.size() % 4 == 0 && text.ends_with("="))
        text.remove_suffix(1);
    const std::size_t groups = text.size() / 4, rest = text.size() % 4;
    if (rest == 1) return std::nullopt;
    // A piece is megabytes of text: four characters to three bytes at a time, by table.
    std::vector<char> out(groups * 3 + (rest == 0 ? 0 : rest - 1));
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* to = out.data();
    for (std::size_t g = 0; g < groups; ++g, in += 4, to += 3) {
        std::uint32_t a = kBase64Values[in[0]], b = kBase64Values[in[1]], c = kBase64Values[in[2]],
                      d = kBase64Values[in[3]];
        if (((a | b | c | d) & 0x80) != 0) return std::nullopt;  // kNotBase64
        std::uint32_t n = a << 18 | b << 12 | c << 6 | d;
        to[0] = static_cast<char>(n >> 16);
        to[1] = static_cast<char>(n >> 8);
        to[2] = static_cast<char>(n);
    }
    if (rest >= 2) {
        std::uint32_t a = kBase64Values[in[0]], b = kBase64Values[in[1]],
                      c = rest == 3 ? kBase64Values[in[2]] : 0;
        if (((a | b | c) & 0x80) != 0) return std::nullopt;
        // Leftover bits past the last whole byte must be zero in canonical text.
        if (rest == 2 ? (b & 0x0f) != 0 : (c & 0x03) != 0) return std::nullopt;
        std::uint32_t n = a << 18 | b << 12 | c << 6;
        to[0] = static_cast<char>(n >> 16);
        if (rest == 3) to[1] = static_cast<char>(n >> 8);
    }
    return out;
}

std::expected<void, std::string> write_staged(const std::string& id, std::uint64_t offset,
                                              const char* data, std::size_t size) {
    auto staged = find_staged(id);
    if (!staged) return std::unexpected(std::string(kUnknownStagedUpload));
    return write_piece(*staged, id, offset, data, size);
}

void discard_staged(const std::string& id, std::string_view reason) { drop_staged(id, reason); }

std::expected<void, std::string> complete_staged(const std::string& id) {
    auto staged = find_staged(id);
    if (!staged) return std::unexpected(std::string(kUnknownStagedUpload));
    std::expected<void, std::string> done;
    {
        std::lock_guard l(staged->m);
        if (staged->closed) return std::unexpected(std::string(kUnknownStagedUpload));
        if (!staged->growing) return {};  // named by its finish, which checks it there
        if (staged->written != staged->end || staged->end != staged->growing->size())
            done = std::unexpected(std::string(kIncompleteStagedUpload));
        // As a finished one is: a late write error shows here, before anything is uploaded.
        else if (int e = platform::sync_file(staged->part.fd()); e != 0)
            done = std::unexpected(platform::os_error_text(e));
        if (done) {
            staged->part = platform::File();
            staged->closed = true;
            staged->growing->complete();
        }
    }
    if (!done) drop_staged(id, done.error());
    return done;
}

void register_upload_staging_commands(lib::CommandTable& table) {
    table.add_task("upload_staging_begin", begin_command);
    table.add_task("upload_staging_append", append_command);
    table.add_task("upload_staging_finish", finish_command);
    table.add_task("upload_staging_name", name_command);
    table.add_task("upload_staging_discard", discard_command);
    table.add_startup(sweep);
}

}  // namespace vorla::sftp::local
