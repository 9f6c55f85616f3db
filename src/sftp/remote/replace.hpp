// A remote file is written under a short temporary name beside it and swapped in only when
// complete, so a failed write (a full disk, a lost connection) leaves the old file whole.
#pragma once

#include <optional>
#include <string>

#include "sftp/connection/connection.hpp"

namespace vorla::sftp {

// The permission bits a new file or folder takes: the source's, else 0644 / 0755.
inline constexpr unsigned long kPermissionBits = 0777;

// "'PATH' is a folder, not a regular file" and the like, from the server's type bits.
std::string remote_not_regular_text(const std::string& path, unsigned long permissions);

class RemoteReplacement {
  public:
    // Opens the temporary file for `target`. A link at `target` is kept and the file it leads
    // to is replaced; an existing file keeps its permission bits, a new one takes
    // `source_mode`'s (0644 without a source; the server's umask applies). Only where no
    // sibling may be made (a folder the user cannot add to) is the file written in place.
    static std::expected<RemoteReplacement, std::string> begin(
        SftpChannel& channel, const std::string& target, std::optional<unsigned long> source_mode);
    RemoteReplacement(RemoteReplacement&& other) noexcept;
    RemoteReplacement(const RemoteReplacement&) = delete;
    RemoteReplacement& operator=(const RemoteReplacement&) = delete;
    RemoteReplacement& operator=(RemoteReplacement&&) = delete;
    // Removes the temporary file unless `commit` succeeded.
    ~RemoteReplacement();

    RemoteHandle& file() { return *file_; }
    // Where the data goes until the swap (other connections open it by this name).
    const std::string& temporary_path() const { return temporary_; }
    // Closes the file, sets its permissions and puts it in the target's place.
    std::expected<void, std::string> commit();

  private:
    RemoteReplacement(SftpChannel& channel, std::string target, std::string temporary,
                      RemoteHandle file, std::optional<unsigned long> keep_mode)
        : channel_(&channel),
          target_(std::move(target)),
          temporary_(std::move(temporary)),
          file_(std::move(file)),
          keep_mode_(keep_mode) {}

    SftpChannel* channel_;
    std::string target_;
    std::string temporary_;
    std::optional<RemoteHandle> file_;
    std::optional<unsigned long> keep_mode_;  // set when a file is replaced
    bool done_ = false;
    bool in_place_ = false;  // written over the old file itself: never removed
};

// A name beside `path` that no one else uses: short, so any name the server takes still fits.
std::string remote_temporary_sibling(const std::string& path);

}  // namespace vorla::sftp
