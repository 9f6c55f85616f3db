// Transfers with progress: local files and folders up to a remote folder, one remote file down
// to a local file.

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include "platform/fd_io.hpp"
#include "platform/local_fs.hpp"
#include "platform/os_error.hpp"
#include "sftp/remote/blocks.hpp"
#include "sftp/remote/remote.hpp"
#include "sftp/remote/remote_paths.hpp"
#include "sftp/remote/replace.hpp"
#include "sftp/shared/growing_file.hpp"
#include "sftp/shared/paths.hpp"
#include "sftp/shared/progress.hpp"

namespace vorla::sftp {

namespace {

using platform::EntryKind;

constexpr std::size_t kReadAhead = 1 << 20;
// What an upload reads ahead of the server's acknowledgements, and what of it is in flight:
// no more than half the server's window (2 MiB for OpenSSH), so a write never waits for the
// window to open while acknowledgements queue up unread.
constexpr std::size_t kWritePipeline = 4 << 20;
constexpr std::size_t kWriteInFlight = 1 << 20;
// A block stream asks for more at a time: the library keeps four times this in flight.
constexpr std::size_t kBlockReadAhead = 1 << 20;

// Sizes the way the local sizes command counts them: a link 0 (not followed), a folder the
// sum of its entries, anything else its length (a file still being written, the length it
// will have).
Result<std::uint64_t> local_tree_size(const std::string& root) {
    std::uint64_t total = 0;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        std::string path = std::move(pending.back());
        pending.pop_back();
        auto meta = platform::link_metadata(path);
        if (!meta) return std::unexpected(meta.error());
        if (meta->kind == EntryKind::Symlink) continue;
        if (meta->kind != EntryKind::Directory) {
            auto growing = find_growing_file(path);
            total += growing ? growing->size() : meta->size;
            continue;
        }
        auto dir = platform::DirectoryReader::open(path);
        if (!dir) return std::unexpected(dir.error());
        for (;;) {
            auto item = dir->next();
            if (!item) return std::unexpected(item.error());
            if (!*item) break;
            pending.push_back(child_path(path, (*item)->name));
        }
    }
    return total;
}

// Bytes of a local source, up to the span's size; 0 at its end.
using LocalSource = std::function<Result<std::size_t>(std::span<char>)>;

// Sends what `read` gives until it gives 0 (or `stop` is set) with the library's write
// requests kept in flight: each call hands it the bytes not yet acknowledged and, once fewer
// than half a buffer are left, new ones behind them, so the requests never run out while
// the last of a piece is acknowledged. `acked` counts what the server took. A local read
// error is answered as it is, a remote one with the target's name. `expected` is the size the
// source should have: a small file needs no large buffer.
Status send_pipelined(RemoteHandle& remote, const std::string& target, const LocalSource& read,
                      std::uint64_t expected, const std::atomic<bool>& stop,
                      const std::function<void(std::uint64_t)>& acked) {
    std::size_t size =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(expected + 1, 64 << 10, kWritePipeline));
    auto storage = std::make_unique_for_overwrite<char[]>(size);
    std::span<char> buffer(storage.get(), size);
    std::size_t start = 0, end = 0;
    bool ended = false;
    while (!stop) {
        if (!ended && end - start < buffer.size() / 2) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
            while (end < buffer.size()) {
                auto n = read(buffer.subspan(end));
                if (!n) return std::unexpected(n.error());
                if (*n == 0) {
                    ended = true;
                    break;
                }
                end += *n;
            }
        }
        if (start == end) break;
        auto n = remote.write_some(buffer.data() + start, std::min(end - start, kWriteInFlight));
        if (!n) return std::unexpected("failed to write remote file " + target + ": " + n.error());
        start += *n;
        acked(*n);
    }
    return {};
}

// Waits until the bytes before `end` of a file still being written are there: false once
// `stop` is set (the reader then takes the source as ended), the writer's reason if it failed.
Result<bool> await_bytes(GrowingFile* growing, std::uint64_t end, const std::atomic<bool>& stop) {
    if (!growing) return true;
    return growing->wait_for(end, stop);
}

// Waits until a file still being written is complete; nothing remote is named before.
Status await_complete(GrowingFile* growing, const std::atomic<bool>& stop) {
    if (!growing) return {};
    auto complete = growing->wait_complete(stop);
    if (!complete) return std::unexpected(complete.error());
    if (!*complete) return std::unexpected(std::string(kStoppedByClosing));
    return {};
}

// Writes [offset, offset + length) of `in` to `remote` at the same place.
Status write_block(RemoteHandle& remote, int in, GrowingFile* growing, const std::string& target,
                   std::uint64_t offset, std::uint64_t length, const std::atomic<bool>& stop,
                   const std::function<void(std::uint64_t)>& moved) {
    remote.seek(offset);
    std::uint64_t taken = 0;
    auto read = [&](std::span<char> into) -> Result<std::size_t> {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), length - taken));
        auto there = await_bytes(growing, offset + taken + want, stop);
        if (!there) return std::unexpected(there.error());
        if (!*there) return 0;
        for (;;) {
            if (want == 0) return 0;
            long n = platform::read_at_offset(in, into.data(), want, offset + taken);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(platform::os_error_text(errno));
            taken += static_cast<std::uint64_t>(n);  // 0: the local file ends early
            return static_cast<std::size_t>(n);
        }
    };
    return send_pipelined(remote, target, read, length, stop, moved);
}

struct Upload {
    const state::App& app;
    const state::SshConnectionConfig& config;
    SftpChannel& channel;
    TransferReporter& reporter;
    std::set<std::string> made;  // remote folders known to exist in this upload
    // Extra connections for large files, opened once by the first one, each on its own
    // thread; closed by the caller.
    std::vector<std::optional<SftpAuxiliaryConnection>> helpers =
        std::vector<std::optional<SftpAuxiliaryConnection>>(kBlockHelperStreams);
    std::array<bool, kBlockHelperStreams> tried{};

    // A large file in blocks over this connection and the helpers, each through its own handle
    // of the file created (and emptied) above, then whatever the file grew by meanwhile.
    Status file_in_blocks(platform::File& in, GrowingFile* growing, RemoteHandle& out,
                          const std::string& target, const std::string& written,
                          std::uint64_t size) {
        std::vector<std::optional<RemoteHandle>> handles(kBlockHelperStreams);
        int fd = in.fd();
        std::vector<HelperSetup> movers;
        for (std::size_t i = 0; i < kBlockHelperStreams; ++i)
            movers.push_back([this, i, &handles, fd, growing, &target,
                              &written]() -> std::optional<BlockMover> {
                if (!tried[i]) {
                    tried[i] = true;
                    if (auto opened = ssh::open_ssh_session(app, config))
                        helpers[i].emplace(adopt_connection(std::move(*opened)));
                }
                if (!helpers[i]) return std::nullopt;
                auto channel = SftpChannel::open(helpers[i]->ssh_session);
                if (!channel) return std::nullopt;
                auto h = (*channel)->open_file(written, LIBSSH2_FXF_WRITE, kFileMode);
                if (!h) return std::nullopt;
                handles[i].emplace(std::move(*h));
                return [&remote = *handles[i], fd, growing, &target](
                           std::uint64_t offset, std::uint64_t length,
                           const std::atomic<bool>& stop, const auto& moved) {
                    return write_block(remote, fd, growing, target, offset, length, stop, moved);
                };
            });
        auto outcome = move_in_blocks(
            size,
            [&](std::uint64_t offset, std::uint64_t length, const std::atomic<bool>& stop,
                const auto& moved) {
                return write_block(out, fd, growing, target, offset, length, stop, moved);
            },
            movers, reporter);
        if (!outcome) return outcome;
        if (auto complete = await_complete(growing, reporter.closing_flag()); !complete)
            return complete;
        auto tail = write_block(
            out, fd, nullptr, target, size, std::numeric_limits<std::uint64_t>::max() - size,
            reporter.closing_flag(), [&](std::uint64_t n) { report_chunks(reporter, n); });
        if (tail && reporter.closing()) return std::unexpected(std::string(kStoppedByClosing));
        return tail;
    }

    // A folder made here takes `mode`'s permission bits (a local folder's); one that exists
    // is used as it is.
    Status ensure(const std::string& folder, std::optional<mode_t> mode = std::nullopt) {
        if (made.contains(folder)) return {};
        if (mode && !channel.stat(folder)) {
            if (auto r = ensure_parent_of(folder); !r) return r;
            auto created = channel.mkdir(folder, LIBSSH2_SFTP_S_IFDIR | (*mode & kPermissionBits));
            if (!created && !channel.stat(folder))
                return std::unexpected("failed to create remote directory " + folder + ": " +
                                       created.error());
        } else if (auto r = ensure_remote_directory(channel, folder); !r) {
            return r;
        }
        made.insert(folder);
        return {};
    }
    Status ensure_parent_of(const std::string& target) {
        auto parent = remote_parent(target);
        return parent ? ensure(*parent) : Status{};
    }

    Status link(const std::string& local, const std::string& target) {
        if (auto r = ensure_parent_of(target); !r) return r;
        std::error_code ec;
        auto pointed = std::filesystem::read_symlink(local, ec);
        if (ec) return std::unexpected(platform::os_error_text(ec.value()));
        auto made_link = channel.symlink(pointed.string(), target);
        if (!made_link && !channel.stat(target, false))
            return std::unexpected("failed to create remote symlink " + target + " -> " +
                                   pointed.string() + ": " + made_link.error());
        return {};
    }

    Status file(const std::string& local, const std::string& target) {
        if (auto r = ensure_parent_of(target); !r) return r;
        // A picked file still being staged: its bytes are read as they are written. Looked up
        // before the file is opened, so that a staging given up meanwhile is seen as failed.
        auto growing = find_growing_file(local);
        auto in = platform::open_for_reading(local, false);
        if (!in) return std::unexpected("failed to open local file " + local + ": " + in.error());
        auto meta = in->metadata();
        std::optional<unsigned long> mode;
        if (meta) mode = meta->mode;
        std::optional<std::uint64_t> size;
        if (growing)
            size = growing->size();
        else if (meta)
            size = meta->size;
        auto replacement = RemoteReplacement::begin(channel, target, mode);
        if (!replacement)
            return std::unexpected("failed to create remote file " + target + ": " +
                                   replacement.error());
        RemoteHandle& out = replacement->file();
        auto sent = [&]() -> Status {
            if (size && *size >= kBlockTransferThreshold)
                return file_in_blocks(*in, growing.get(), out, target,
                                      replacement->temporary_path(), *size);
            std::uint64_t taken = 0;
            auto read = [&](std::span<char> into) -> Result<std::size_t> {
                if (growing) {
                    std::uint64_t end = std::min<std::uint64_t>(taken + into.size(), *size);
                    auto there = await_bytes(growing.get(), end, reporter.closing_flag());
                    if (!there) return std::unexpected(there.error());
                    if (!*there) return 0;
                    into = into.first(static_cast<std::size_t>(end - taken));
                }
                auto n = in->read_some(into);
                if (n) taken += *n;
                return n;
            };
            // Progress is still counted in transfer chunks.
            auto r = send_pipelined(out, target, read, size.value_or(0), reporter.closing_flag(),
                                    [&](std::uint64_t n) { report_chunks(reporter, n); });
            if (r) r = await_complete(growing.get(), reporter.closing_flag());
            if (r && reporter.closing()) return std::unexpected(std::string(kStoppedByClosing));
            return r;
        }();
        if (!sent) return sent;
        if (auto done = replacement->commit(); !done)
            return std::unexpected("failed to write remote file " + target + ": " + done.error());
        return {};
    }

    // One local path with everything below it, depth first in the order the folders list.
    Status entry(const std::string& root, const std::string& remote_folder) {
        std::vector<std::pair<std::string, std::string>> pending{{root, remote_folder}};
        while (!pending.empty()) {
            auto [local, folder] = std::move(pending.back());
            pending.pop_back();
            auto meta = platform::link_metadata(local);
            if (!meta) return std::unexpected(meta.error());
            auto name = last_component(local);
            if (!name) return std::unexpected("invalid local path");
            std::string target = child_path(folder, *name);
            if (meta->kind == EntryKind::Symlink) {
                if (auto r = link(local, target); !r) return r;
            } else if (meta->kind == EntryKind::Directory) {
                if (auto r = ensure(target, meta->mode); !r) return r;
                auto dir = platform::DirectoryReader::open(local);
                if (!dir) return std::unexpected(dir.error());
                std::vector<std::string> children;
                for (;;) {
                    auto item = dir->next();
                    if (!item) return std::unexpected(item.error());
                    if (!*item) break;
                    if (!(*item)->metadata) return std::unexpected((*item)->metadata.error());
                    children.push_back(child_path(local, (*item)->name));
                }
                // Pushed last-first so they are taken in listing order.
                for (auto it = children.rbegin(); it != children.rend(); ++it)
                    pending.emplace_back(std::move(*it), target);
            } else if (auto r = file(local, target); !r) {
                return r;
            }
        }
        return {};
    }
};

// Reads [offset, offset + length) of `remote` into `fd` at the same place.
Status read_block(RemoteHandle& remote, int fd, std::uint64_t offset, std::uint64_t length,
                  const std::atomic<bool>& stop, const std::function<void(std::uint64_t)>& moved) {
    std::vector<char> buffer(kBlockReadAhead);
    remote.seek(offset);
    for (std::uint64_t done = 0; done < length && !stop;) {
        auto n = remote.read(buffer.data(), block_read_size(length - done, buffer.size()));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;  // the file ends early
        if (auto w = write_at(fd, buffer.data(), *n, offset + done); !w) return w;
        done += *n;
        moved(*n);
    }
    return {};
}

// The start event, then the whole file in blocks over the session's connection and up to three
// pooled ones (fewer when no more can be had), then whatever the file grew by since its size
// was taken. The done event is the caller's.
Status download_in_blocks(const PooledAccess& access, RemoteHandle& own, const std::string& path,
                          platform::File& local, std::uint64_t total, TransferReporter& reporter) {
    // Each helper sets itself up on its own thread (a new connection takes a handshake), so
    // the session's stream starts at once.
    struct Helper {
        std::optional<SftpAuxiliaryConnection> connection;
        std::optional<RemoteHandle> file;
    };
    std::vector<Helper> helpers(kBlockHelperStreams);
    int fd = local.fd();
    std::vector<HelperSetup> setups;
    for (auto& h : helpers)
        setups.push_back([&h, &access, &path, fd]() -> std::optional<BlockMover> {
            auto taken = take_auxiliary_connection(*access.app, *access.pool, access.session_id,
                                                   access.config);
            if (!taken) return std::nullopt;
            h.connection.emplace(std::move(*taken));
            auto channel = SftpChannel::open(h.connection->ssh_session);
            if (!channel) return std::nullopt;
            auto file = (*channel)->open_file(path, kReadFlags, kFileMode);
            if (!file) return std::nullopt;
            h.file.emplace(std::move(*file));
            return [&h, fd](std::uint64_t offset, std::uint64_t length,
                            const std::atomic<bool>& stop, const auto& moved) {
                return read_block(*h.file, fd, offset, length, stop, moved);
            };
        });
    reporter.start();
    auto outcome = move_in_blocks(
        total,
        [&](std::uint64_t offset, std::uint64_t length, const std::atomic<bool>& stop,
            const auto& moved) { return read_block(own, fd, offset, length, stop, moved); },
        setups, reporter);
    for (auto& h : helpers) {
        bool ready = h.file.has_value();
        h.file.reset();
        if (!h.connection) continue;
        if (outcome && ready)
            return_auxiliary_connection(*access.pool, *access.sessions, access.session_id,
                                        std::move(*h.connection));
        else
            close_auxiliary_connection(*h.connection);
    }
    if (!outcome) return outcome;
    std::vector<char> buffer(kReadAhead);
    own.seek(total);
    for (std::uint64_t at = total;;) {
        auto n = own.read(buffer.data(), buffer.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return {};
        if (auto w = write_at(fd, buffer.data(), *n, at); !w) return w;
        at += *n;
        report_chunks(reporter, *n);
        if (reporter.closing()) return std::unexpected(std::string(kStoppedByClosing));
    }
}

// The bits a new local file takes from a remote source: never wider than the source's, nor
// than the umask allows.
mode_t new_file_mode(unsigned long source) {
    mode_t made = 0666 & ~platform::current_umask();
    mode_t allowed = made | ((made & 0444) >> 2);
    return static_cast<mode_t>(source & 0777) & allowed;
}

}  // namespace

Status upload_local_paths(const state::App& app, const state::SshConnectionConfig& config,
                          const std::string& directory, const std::vector<std::string>& local_paths,
                          const std::string& transfer_id, const std::string& session_id) {
    // A path without a name (such as "/") could never be uploaded: refused before its size
    // would walk the whole file system.
    for (const auto& path : local_paths)
        if (!last_component(path)) return std::unexpected("invalid local path");
    std::uint64_t total = 0;
    for (const auto& path : local_paths) {
        auto size = local_tree_size(path);
        if (!size) return std::unexpected(size.error());
        total += *size;
    }
    auto opened = ssh::open_ssh_session(app, config);
    if (!opened) return std::unexpected(opened.error());
    SftpAuxiliaryConnection connection = adopt_connection(std::move(*opened));
    auto outcome = [&]() -> Status {
        auto channel = SftpChannel::open(connection.ssh_session);
        if (!channel) return std::unexpected(channel.error());
        if (auto r = ensure_remote_directory(**channel, directory); !r) return r;
        TransferReporter reporter(
            app,
            TransferLabels::upload(transfer_id, session_id, upload_progress_label(local_paths)),
            total);
        Upload upload{app, config, **channel, reporter, {}};
        upload.made.insert(directory);
        reporter.start();
        auto uploaded = [&]() -> Status {
            for (const auto& path : local_paths)
                if (auto r = upload.entry(path, directory); !r) return r;
            return {};
        }();
        for (auto& helper : upload.helpers)
            if (helper) close_auxiliary_connection(*helper);
        if (!uploaded) return uploaded;
        reporter.finish();
        return {};
    }();
    close_auxiliary_connection(connection);
    return outcome;
}

Status download_to_local(const state::App& app, const ssh::SshSessionHandle& session,
                         const std::string& remote_path, const std::string& local_path,
                         const std::string& transfer_id, const std::string& session_id,
                         const PooledAccess* helpers) {
    if (auto c = check_local_path(local_path); !c) return c;
    auto channel = SftpChannel::open(session);
    if (!channel) return std::unexpected(channel.error());
    if (auto r = refuse_unclear_name(**channel, remote_path); !r) return r;
    auto attrs = (*channel)->stat(remote_path);
    if (!attrs) return std::unexpected(attrs.error());
    if (auto regular = check_regular_file(remote_path, *attrs); !regular) return regular;
    std::uint64_t total = (attrs->flags & LIBSSH2_SFTP_ATTR_SIZE) ? attrs->filesize : 0;

    auto remote = [&]() -> Result<RemoteHandle> {
        auto first = (*channel)->open_file(remote_path, kReadFlags, kFileMode);
        if (first || first.error().find("Unable to startup channel") == std::string::npos)
            return first;
        // Once more on a fresh channel.
        auto fresh = SftpChannel::open(session);
        if (!fresh) return std::unexpected(fresh.error());
        return (*fresh)->open_file(remote_path, kReadFlags, kFileMode);
    }();
    if (!remote) return std::unexpected(remote.error());

    // The target is replaced only by a finished download; a link is kept and what it points
    // to is replaced.
    std::optional<mode_t> source_mode;
    if (attrs->flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        source_mode = new_file_mode(attrs->permissions);
    auto replacement = platform::Replacement::begin(local_path, source_mode);
    if (!replacement) return std::unexpected(replacement.error());
    platform::File* local = &replacement->file();

    TransferReporter reporter(
        app, TransferLabels::download(transfer_id, session_id, download_name(remote_path)), total);
    if (helpers && total >= kBlockTransferThreshold) {
        auto outcome = download_in_blocks(*helpers, *remote, remote_path, *local, total, reporter);
        if (outcome) outcome = replacement->commit();
        if (outcome) reporter.finish();
        return outcome;
    }
    // The library keeps four times the size of a read in flight, so the remote file is read
    // in large pieces and handed to the copy loop in its own chunks.
    std::vector<char> ahead(kReadAhead);
    std::size_t ahead_at = 0, ahead_end = 0;
    auto read_chunk = [&](std::span<char> buffer) -> Result<std::size_t> {
        if (ahead_at == ahead_end) {
            auto n = remote->read(ahead.data(), ahead.size());
            if (!n) return std::unexpected(n.error());
            ahead_at = 0;
            ahead_end = *n;
        }
        std::size_t n = std::min(buffer.size(), ahead_end - ahead_at);
        std::memcpy(buffer.data(), ahead.data() + ahead_at, n);
        ahead_at += n;
        return n;
    };
    return copy_with_progress(
        read_chunk, [&](std::span<const char> data) { return local->write_all(data); }, reporter,
        [&]() -> Status { return replacement->commit(); });
}

}  // namespace vorla::sftp
