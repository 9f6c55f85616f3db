// The local file system for the local file manager: POSIX calls with "/" as the only
// separator, every failure as the system's text ("No such file or directory (os error 2)").
//
// Only regular files are read or written: a FIFO, socket or device is refused with a text
// naming it (opened non-blocking first, so it can never hang the caller).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorla::platform {

template <class T>
using FsResult = std::expected<T, std::string>;
using FsStatus = std::expected<void, std::string>;

enum class EntryKind { Directory, File, Symlink, Other };

struct EntryMetadata {
    EntryKind kind = EntryKind::Other;
    mode_t mode = 0;
    std::uint64_t size = 0;
    // Seconds since the epoch; none before it.
    std::optional<std::uint64_t> modified;
    dev_t device = 0;
    ino_t inode = 0;
    bool same_entry(const EntryMetadata& o) const { return device == o.device && inode == o.inode; }
};

// The process's working directory, when it can be read.
std::optional<std::string> current_directory();

// Roots listed in place of "/" on systems with drives; none here, so "/" lists the root.
std::vector<std::string> drive_roots();

FsResult<EntryMetadata> metadata(const std::string& path);       // follows links
FsResult<EntryMetadata> link_metadata(const std::string& path);  // the entry itself
bool is_directory(const std::string& path);                      // follows links
FsResult<std::string> canonical_path(const std::string& path);   // realpath

// One entry of an open directory ("." and ".." never come); `metadata` is the entry's own
// (not following a link), or the error of reading it.
struct DirectoryItem {
    std::string name;
    FsResult<EntryMetadata> metadata;
};

// An open directory, read one entry at a time.
class DirectoryReader {
  public:
    // Follows a link at `path` itself.
    static FsResult<DirectoryReader> open(const std::string& path);
    // A directory inside this one, never through a link.
    FsResult<DirectoryReader> open_child(const std::string& name) const;

    DirectoryReader(DirectoryReader&& o) noexcept : dir_(o.dir_) { o.dir_ = nullptr; }
    DirectoryReader& operator=(DirectoryReader&& o) noexcept;
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;
    ~DirectoryReader();

    // The next entry; none at the end.
    FsResult<std::optional<DirectoryItem>> next();
    int fd() const;

  private:
    explicit DirectoryReader(void* dir) : dir_(dir) {}
    void* dir_;  // DIR*
};

// One mkdir with the default mode: 0, or the error code.
int make_directory(const std::string& path);
FsStatus rename_path(const std::string& from, const std::string& to);
FsStatus remove_file(const std::string& path);  // unlink: a link goes, not what it points to
// Removes a directory and everything below it through directory descriptors: links below the
// top are removed as links, never followed, whatever is swapped in meanwhile. A path that is
// not a directory (a file, a link) fails with "Not a directory (os error 20)".
FsStatus remove_tree(const std::string& path);

// An open file; closed when dropped.
class File {
  public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    int fd() const { return fd_; }
    // The descriptor, no longer closed by this object.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    FsResult<std::size_t> read_some(std::span<char> buffer);
    // Up to buffer.size() bytes at `offset`, leaving the position alone; 0 at the end.
    FsResult<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) const;
    // Closes now, so a failure the system reports only then is seen ("Input/output error").
    FsStatus close();
    // Every byte, repeating partial and interrupted writes; "failed to write whole buffer"
    // when a write takes none.
    FsStatus write_all(std::span<const char> data);
    FsResult<EntryMetadata> metadata() const;
    // Up to `length` bytes from this file's position to `target`'s, copied inside the kernel
    // (copy_file_range); 0 at the end. None when the kernel cannot copy between these two
    // files, so the caller reads and writes instead.
    std::optional<FsResult<std::size_t>> kernel_copy_to(const File& target, std::size_t length);

  private:
    int fd_ = -1;
};

// A regular file for reading (a directory: "Is a directory (os error 21)").
FsResult<File> open_for_reading(const std::string& path, bool follow_link = true);
// A regular file for writing: created when missing, else cut to length 0 once known to be a
// regular file.
FsResult<File> open_for_writing(const std::string& path);
// A new regular file (`mode` less the umask); fails when the name exists (a link too: never
// followed).
FsResult<File> create_new_file(const std::string& path, mode_t mode = 0666);
// A regular file for reading and for writing at its end: created (0666 less the umask) when
// missing.
FsResult<File> open_for_appending(const std::string& path);

// How a `Replacement` treats its target; the defaults are the file manager's.
struct ReplaceOptions {
    // Permission bits of a new file; none: 0666 less the umask.
    std::optional<mode_t> source_mode;
    // The source's bits also over an existing file (a copy, or a file of a fixed mode).
    bool replica = false;
    // A link at the target: true replaces the file it points to and the link stays; false
    // replaces the link itself and never writes through it.
    bool follow_link = true;
    // Flushes also a new file, and the folder after the rename, so the new content survives
    // a power cut (a store, the known hosts, the program itself).
    bool durable = false;
    // The sibling's name: the prefix, twelve hex digits, the suffix.
    std::string temporary_prefix = ".~";
    std::string temporary_suffix;
};

// The new content of `target`, written into a hidden sibling of a short fixed-length name (so
// any name the file system takes works) and renamed over the target only by `commit`: until
// then, and after any failure, the old file stays whole. Dropped uncommitted, the sibling is
// removed. A link at the target stays and the file it points to is replaced, unless the
// options say otherwise.
//
// The new file keeps an existing target's permission bits (and, where allowed, its owner);
// a new one takes `source_mode`'s permission bits, or 0666 less the umask without a source.
// A `replica` (a copy) takes the source's bits also over an existing file. Set-id bits never
// carry over.
class Replacement {
  public:
    static FsResult<Replacement> begin(const std::string& target, const ReplaceOptions& options);
    static FsResult<Replacement> begin(const std::string& target,
                                       std::optional<mode_t> source_mode = std::nullopt,
                                       bool replica = false) {
        return begin(target, ReplaceOptions{.source_mode = source_mode, .replica = replica});
    }
    Replacement(Replacement&& o) noexcept;
    Replacement& operator=(Replacement&&) = delete;
    Replacement(const Replacement&) = delete;
    ~Replacement();

    File& file() { return file_; }
    // Closes the sibling and renames it over the target.
    FsStatus commit();

  private:
    Replacement() = default;
    std::string target_;
    std::string temporary_;
    File file_;
    mode_t mode_ = 0;
    std::optional<std::pair<uid_t, gid_t>> owner_;
    bool durable_ = false;
    bool done_ = false;
};

// Replaces (or creates) `path` with `data` as a `Replacement` with these options.
FsStatus replace_file(const std::string& path, std::string_view data,
                      const ReplaceOptions& options);

FsResult<std::string> read_whole_file(const std::string& path);
// The same, none when the file or a folder on its way does not exist.
FsResult<std::optional<std::string>> read_whole_file_if_present(const std::string& path);
// Replaces (or creates) `path` with `data` as a `Replacement`.
FsStatus write_whole_file(const std::string& path, std::string_view data);

// Copies a regular file over `target` as a `Replacement`, carrying its mode and modification
// time. `follow_link` false refuses a source that is a link.
FsStatus copy_file(const std::string& source, const std::string& target, bool follow_link = true);
// Makes `target` a link with the same text as the link `source`; an existing non-directory
// at `target` is replaced in one rename.
FsStatus copy_symlink(const std::string& source, const std::string& target);

// A fresh hidden name beside `target` (".~" and twelve hex digits), for a file that is made
// there and renamed over it.
std::string temporary_sibling_path(const std::string& target);

// Renames `from` to `to` only when nothing exists at `to` ("File exists (os error 17)").
FsStatus rename_no_replace(const std::string& from, const std::string& to);
// One mkdir with `mode` (less the umask): 0, or the error code.
int make_directory_with_mode(const std::string& path, mode_t mode);
// chmod and fchmod: 0, or the error code.
int change_mode(const std::string& path, mode_t mode);
int change_mode(int fd, mode_t mode);
// fsync: 0, or the error code.
int sync_file(int fd);
// Starts writing [offset, offset + length) of the file back to its disk without waiting, so a
// later sync_file has less left to do. Only a hint: errors show at that sync.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);
// The process's umask, read without changing it.
mode_t current_umask();

// "'PATH' is a FIFO, not a regular file" and its like for sockets and devices.
std::string not_regular_file_text(const std::string& path, mode_t mode);

}  // namespace vorla::platform
