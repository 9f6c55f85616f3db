#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/local_fs.hpp"
#include "platform/os_error.hpp"
#include "sftp/local/local.hpp"
#include "sftp/shared/paths.hpp"
#include "sftp/shared/progress.hpp"

namespace vorla::sftp::local {

namespace {

// Large enough for the kernel to copy at full speed, small enough for timely progress.
constexpr std::size_t kKernelCopyStep = 8 << 20;

std::string random_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    auto v = rng();
    for (int i = 0; i < 12; ++i, v >>= 4) s += kHex[v & 0xF];
    return s;
}

// A fresh file beside `target`, named after it and hidden.
Result<std::pair<std::string, platform::File>> create_temporary_beside(const std::string& target) {
    std::string dir = parent_directory(target).value_or("");
    std::string name = last_component(target).value_or("download");
    std::string last_error;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = join_path(dir, "." + name + "." + random_suffix() + ".part");
        auto file = platform::create_new_file(path);
        if (file) return std::pair<std::string, platform::File>{path, std::move(*file)};
        last_error = file.error();
        if (last_error != platform::os_error_text(EEXIST)) break;
    }
    return std::unexpected(last_error);
}

}  // namespace

Status download_local_to_local(const state::App& app, const std::string& remote_path,
                               const std::string& local_path, const std::string& transfer_id,
                               const std::string& session_id, const std::string& file_name,
                               std::uint64_t total_bytes) {
    auto source = platform::open_for_reading(remote_path);
    if (!source) return std::unexpected(source.error());
    auto source_meta = source->metadata();
    if (!source_meta) return std::unexpected(source_meta.error());

    // The file finally replaced: a link at the target keeps pointing where it did.
    std::string target = local_path;
    if (auto own = platform::link_metadata(local_path);
        own && own->kind == platform::EntryKind::Symlink) {
        if (auto resolved = platform::canonical_path(local_path)) target = *resolved;
    }
    std::optional<platform::EntryMetadata> existing;
    if (auto m = platform::metadata(target)) {
        if (m->same_entry(*source_meta)) return std::unexpected(std::string(kCopyFileOntoItself));
        if (m->kind == platform::EntryKind::Directory)
            return std::unexpected(platform::os_error_text(EISDIR));
        if (m->kind != platform::EntryKind::File)
            return std::unexpected(platform::not_regular_file_text(local_path, m->mode));
        existing = *m;
    }

    auto temporary = create_temporary_beside(target);
    if (!temporary) return std::unexpected(temporary.error());
    auto& [temp_path, temp] = *temporary;
    if (existing) ::fchmod(temp.fd(), existing->mode & 07777);

    TransferReporter reporter(app, TransferLabels::download(transfer_id, session_id, file_name),
                              total_bytes);
    // The kernel copies while it can; a file it cannot copy (another file system on an old
    // kernel, a file whose length the kernel does not know) goes on through the buffer.
    bool kernel = true;
    auto copied = copy_with_progress(
        [&](std::span<char> buf) -> Result<std::size_t> {
            while (kernel) {
                auto step = source->kernel_copy_to(temp, kKernelCopyStep);
                if (!step || !*step || **step == 0) {
                    if (step && !*step) return std::unexpected(step->error());
                    kernel = false;  // an end is confirmed by a read
                    break;
                }
                for (std::size_t at = 0; at < **step; at += kTransferChunkSize)
                    reporter.chunk(std::min(kTransferChunkSize, **step - at));
                if (reporter.closing()) return std::unexpected(std::string(kStoppedByClosing));
            }
            return source->read_some(buf);
        },
        [&](std::span<const char> data) { return temp.write_all(data); }, reporter,
        [&]() -> Status { return platform::rename_path(temp_path, target); });
    if (!copied) {
        platform::remove_file(temp_path);
        return copied;
    }
    return {};
}

}  // namespace vorla::sftp::local
