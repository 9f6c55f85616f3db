#include <algorithm>
#include <cerrno>

#include "platform/local_fs.hpp"
#include "platform/os_error.hpp"
#include "sftp/local/local.hpp"
#include "sftp/shared/paths.hpp"
#include "sftp/shared/progress.hpp"

namespace vorla::sftp::local {

namespace {

// Large enough for the kernel to copy at full speed, small enough for timely progress.
constexpr std::size_t kKernelCopyStep = 8 << 20;

}  // namespace

Status download_local_to_local(const state::App& app, const std::string& remote_path,
                               const std::string& local_path, const std::string& transfer_id,
                               const std::string& session_id, const std::string& file_name,
                               std::uint64_t total_bytes) {
    auto source = platform::open_for_reading(remote_path);
    if (!source) return std::unexpected(source.error());
    auto source_meta = source->metadata();
    if (!source_meta) return std::unexpected(source_meta.error());

    // A link at the target keeps pointing where it did; the file behind it is replaced.
    std::string target = local_path;
    if (auto own = platform::link_metadata(local_path);
        own && own->kind == platform::EntryKind::Symlink) {
        if (auto resolved = platform::canonical_path(local_path)) target = *resolved;
    }
    if (auto m = platform::metadata(target)) {
        if (m->same_entry(*source_meta)) return std::unexpected(std::string(kCopyFileOntoItself));
        if (m->kind == platform::EntryKind::Directory)
            return std::unexpected(platform::os_error_text(EISDIR));
        if (m->kind != platform::EntryKind::File)
            return std::unexpected(platform::not_regular_file_text(local_path, m->mode));
    }

    // An existing target keeps its permissions; a new one takes the source's.
    auto replacement = platform::Replacement::begin(target, source_meta->mode);
    if (!replacement) return std::unexpected(replacement.error());
    auto& temp = replacement->file();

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
        [&]() -> Status { return replacement->commit(); });
    // A failed copy drops the replacement, and with it the temporary file.
    return copied;
}

}  // namespace vorla::sftp::local
