/*
 * Wraps POSIX file calls so that errno becomes text in an FsResult before a later call can
 * overwrite it, or is handed back as a bare code by the int helpers. The functions that open a
 * file for reading, writing or appending share one helper that checks what was really opened.
 * Whole-file writes and copies go through Replacement: begin creates the sibling, the caller fills
 * file(), and commit puts it in place. Directory walks reach a child through its open parent
 * instead of resolving the path again. Objects holding a descriptor or DIR empty the source when
 * moved, so each handle is closed once.
 */
#include "platform/local_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>

#include "platform/fd_io.hpp"
#include "platform/os_error.hpp"

namespace vorla::platform {

namespace {

std::unexpected<std::string> os_failure(int code) { return std::unexpected(os_error_text(code)); }
// Reads errno at the moment of the call, so nothing that may change errno can come between the
// failed call and this one.
std::unexpected<std::string> last_failure() { return os_failure(errno); }

EntryMetadata to_metadata(const struct stat& st) {
    EntryMetadata m;
    if (S_ISDIR(st.st_mode))
        m.kind = EntryKind::Directory;
    else if (S_ISREG(st.st_mode))
        m.kind = EntryKind::File;
    else if (S_ISLNK(st.st_mode))
        m.kind = EntryKind::Symlink;
    else
        m.kind = EntryKind::Other;
    // The whole st_mode is kept, file type bits included; callers that want only permissions mask
    // it.
    m.mode = st.st_mode;
    m.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // A time before 1970 is negative and would turn into a huge unsigned number, so the field
    // stays empty instead.
    if (st.st_mtim.tv_sec >= 0) m.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    m.device = st.st_dev;
    m.inode = st.st_ino;
    return m;
}

DIR* as_dir(void* d) { return static_cast<DIR*>(d); }

// Opens without blocking (a FIFO or a device would otherwise hang the open), then keeps only
// a regular file.
FsResult<File> open_regular(const std::string& path, int flags, mode_t mode = 0666) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        // Saved first, because the stat below may overwrite errno and the original code is still
        // needed when the entry turns out to be a regular file or a directory.
        int e = errno;
        struct stat st {};
        // A socket cannot be opened at all, a FIFO without a reader not for writing.
        if ((e == ENXIO || e == ENODEV || e == EOPNOTSUPP) && ::stat(path.c_str(), &st) == 0 &&
            !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return std::unexpected(not_regular_file_text(path, st.st_mode));
        return os_failure(e);
    }
    // From here the File owns the descriptor, so each refusal below closes it.
    File file(fd);
    struct stat st {};
    // Asks the descriptor rather than the path, so the answer is about the object that was opened
    // even if the name now points elsewhere.
    if (::fstat(fd, &st) != 0) return last_failure();
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_text(path, st.st_mode));
    // O_NONBLOCK was only needed for the open; later reads and writes get ordinary blocking
    // behaviour back.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return file;
}

}  // namespace

std::string not_regular_file_text(const std::string& path, mode_t mode) {
    const char* what = "a special file";
    if (S_ISFIFO(mode))
        what = "a FIFO";
    else if (S_ISSOCK(mode))
        what = "a socket";
    else if (S_ISCHR(mode))
        what = "a character device";
    else if (S_ISBLK(mode))
        what = "a block device";
    else if (S_ISLNK(mode))
        what = "a symbolic link";
    return "'" + path + "' is " + what + ", not a regular file";
}

std::optional<std::string> current_directory() {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            // getcwd ends the path with a NUL inside the larger buffer; the string is cut there so
            // the padding is not part of the result.
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        // ERANGE means the path did not fit, so the buffer doubles and the call is repeated;
        // another error, such as a removed working directory, gives none.
        if (errno != ERANGE) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> drive_roots() { return {}; }

FsResult<EntryMetadata> metadata(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_failure();
    return to_metadata(st);
}

FsResult<EntryMetadata> link_metadata(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_failure();
    return to_metadata(st);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FsResult<std::string> canonical_path(const std::string& path) {
    // With a null buffer realpath allocates the result itself, which is why it is copied and then
    // freed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return last_failure();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// ---- directories

FsResult<DirectoryReader> DirectoryReader::open(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return last_failure();
    return DirectoryReader(d);
}

FsResult<DirectoryReader> DirectoryReader::open_child(const std::string& name) const {
    // The name is looked up from the open directory, so renaming or swapping a folder higher up
    // cannot redirect it.
    int fd = ::openat(::dirfd(as_dir(dir_)), name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_failure();
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        // A failed fdopendir leaves the descriptor with the caller, so it is closed here, with
        // errno saved because close may change it.
        int e = errno;
        ::close(fd);
        return os_failure(e);
    }
    return DirectoryReader(d);
}

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& o) noexcept {
    if (this != &o) {
        // The directory held so far is closed before the other one is taken over; the self check
        // keeps an object from closing the handle it is about to keep.
        if (dir_) ::closedir(as_dir(dir_));
        dir_ = o.dir_;
        o.dir_ = nullptr;
    }
    return *this;
}

DirectoryReader::~DirectoryReader() {
    if (dir_) ::closedir(as_dir(dir_));
}

int DirectoryReader::fd() const { return ::dirfd(as_dir(dir_)); }

FsResult<std::optional<DirectoryItem>> DirectoryReader::next() {
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it first is what tells the two apart.
        errno = 0;
        struct dirent* e = ::readdir(as_dir(dir_));
        if (e == nullptr) {
            if (errno != 0) return last_failure();
            return std::optional<DirectoryItem>();
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // An entry that cannot be examined, for instance one deleted since it was listed, is still
        // returned with the error inside it, so one bad entry does not end the listing.
        DirectoryItem item{std::string(name), EntryMetadata{}};
        if (::fstatat(fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            item.metadata = last_failure();
        else
            item.metadata = to_metadata(st);
        return std::optional<DirectoryItem>(std::move(item));
    }
}

int make_directory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

FsStatus rename_path(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_failure();
    return {};
}

FsStatus remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return last_failure();
    return {};
}

// Walks depth first with its own stack instead of recursion. For a/b/c with c a file: a is opened,
// unlinking b fails because it is a directory, b is opened and c unlinked; b then runs out, is
// closed and removed through a, and a itself goes last by its path. The first failure stops the
// walk, and what was already removed stays removed.
FsStatus remove_tree(const std::string& path) {
    // One open directory per level; every entry is reached through its parent's descriptor,
    // and a directory is entered only with O_NOFOLLOW, so a link is removed, never followed.
    struct Level {
        DIR* dir = nullptr;
        std::string name;  // in the level above; empty for the top
        Level(DIR* d, std::string n) : dir(d), name(std::move(n)) {}
        // The vector moves its levels when it grows; without clearing the source, the old
        // element's destructor would close a directory still in use.
        Level(Level&& o) noexcept : dir(o.dir), name(std::move(o.name)) { o.dir = nullptr; }
        Level(const Level&) = delete;
        ~Level() {
            if (dir) ::closedir(dir);
        }
    };
    auto open_level = [](int at, const char* name) -> FsResult<DIR*> {
        int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A link met under O_NOFOLLOW can be reported as ELOOP; it is given the same code as any
        // other entry that is not a directory.
        if (fd < 0) return os_failure(errno == ELOOP ? ENOTDIR : errno);
        DIR* d = ::fdopendir(fd);
        if (d == nullptr) {
            int e = errno;
            ::close(fd);
            return os_failure(e);
        }
        return d;
    };

    auto top = open_level(AT_FDCWD, path.c_str());
    if (!top) return std::unexpected(top.error());
    std::vector<Level> stack;
    stack.emplace_back(*top, "");
    while (!stack.empty()) {
        DIR* dir = stack.back().dir;
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (e == nullptr) {
            if (errno != 0) return last_failure();
            // The name is taken out before the pop destroys it. After the pop the parent is on
            // top, and its descriptor is the one the emptied directory is removed through.
            std::string name = std::move(stack.back().name);
            stack.pop_back();
            if (!stack.empty() &&
                ::unlinkat(::dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0)
                return last_failure();
            continue;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // Unlinking is tried first, without asking for the type, so files and links go in one
        // call. A directory answers EISDIR on Linux, or EPERM by POSIX, and only those two codes
        // lead to opening it.
        if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) return last_failure();
        auto child = open_level(::dirfd(dir), e->d_name);
        if (!child) return std::unexpected(child.error());
        // The name is copied because it points into the entry buffer of the directory stream,
        // which a later readdir or closedir may invalidate.
        stack.emplace_back(*child, std::string(name));
    }
    // The top has no parent level to be removed through, so it goes by path once the stack is
    // empty.
    if (::rmdir(path.c_str()) != 0) return last_failure();
    return {};
}

// ---- files

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

FsResult<std::size_t> File::read_some(std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        // The count may be smaller than the buffer; for a non-empty buffer, 0 means the end of the
        // file.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_failure();
    }
}

FsResult<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buffer) const {
    for (;;) {
        ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_failure();
    }
}

FsStatus File::close() {
    if (fd_ < 0) return {};
    // The descriptor is given up before the close, even if that fails: the number may be reused at
    // once, and a second close from the destructor could hit another file. A repeated call finds
    // -1 and succeeds.
    if (::close(release()) != 0) return last_failure();
    return {};
}

// There are three outcomes: a count, a real error inside the result, or an empty optional asking
// for an ordinary copy. The null offsets make the kernel advance both file positions, so the
// caller can carry on from there by reading and writing.
std::optional<FsResult<std::size_t>> File::kernel_copy_to(const File& target, std::size_t length) {
    for (;;) {
        ssize_t n = ::copy_file_range(fd_, nullptr, target.fd_, nullptr, length, 0);
        if (n >= 0) return FsResult<std::size_t>(static_cast<std::size_t>(n));
        switch (errno) {
            case EINTR:
                continue;
            case EXDEV:
            case EINVAL:
            case ENOSYS:
            case EOPNOTSUPP:
            // Linux answers EBADF when the target was opened with O_APPEND, as open_for_appending
            // does, so it is treated as a pair the kernel will not copy.
            case EBADF:
            case EPERM:
                return std::nullopt;
            default:
                return FsResult<std::size_t>(last_failure());
        }
    }
}

FsStatus File::write_all(std::span<const char> data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_failure();
        }
        // Without this a write that accepts nothing would repeat forever.
        if (n == 0) return std::unexpected("failed to write whole buffer");
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

FsResult<EntryMetadata> File::metadata() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_failure();
    return to_metadata(st);
}

FsResult<File> open_for_reading(const std::string& path, bool follow_link) {
    return open_regular(path, O_RDONLY | (follow_link ? 0 : O_NOFOLLOW));
}

FsResult<File> open_for_writing(const std::string& path) {
    // O_TRUNC is left out so that nothing is cut before open_regular has accepted the file; the
    // ftruncate below does it afterwards.
    auto f = open_regular(path, O_WRONLY | O_CREAT);
    if (!f) return f;
    if (::ftruncate(f->fd(), 0) != 0) return last_failure();
    return f;
}

FsResult<File> create_new_file(const std::string& path, mode_t mode) {
    return open_regular(path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

FsResult<File> open_for_appending(const std::string& path) {
    return open_regular(path, O_RDWR | O_APPEND | O_CREAT);
}

namespace {

FsResult<std::string> read_all(File& f) {
    try {
        std::string data;
        // The size is only a hint for the allocation. Files under /proc report 0 yet have content,
        // and a file may grow, so the loop runs until a read returns nothing.
        if (auto m = f.metadata(); m && m->size > 0) data.reserve(m->size);
        char buf[65536];
        for (;;) {
            auto n = f.read_some(buf);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            data.append(buf, *n);
        }
        return data;
    } catch (const std::bad_alloc&) {
        // A file too large for memory becomes an ordinary error result instead of an exception.
        return std::unexpected("out of memory");
    }
}

}  // namespace

FsResult<std::string> read_whole_file(const std::string& path) {
    auto f = open_for_reading(path);
    if (!f) return std::unexpected(f.error());
    return read_all(*f);
}

FsResult<std::optional<std::string>> read_whole_file_if_present(const std::string& path) {
    auto f = open_for_reading(path);
    if (!f) {
        // The result carries only text, so the codes are recognised by comparing against the same
        // os_error_text output. ENOTDIR covers a path such as "a/b" where "a" is a file.
        if (f.error() == os_error_text(ENOENT) || f.error() == os_error_text(ENOTDIR))
            return std::optional<std::string>();
        return std::unexpected(f.error());
    }
    auto text = read_all(*f);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value follows the six characters of the label after white space, which strtoul
        // skips, and is octal: 0022 is read as 022, which turns 0666 into 0644.
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    // Used when /proc cannot be read or has no such line.
    return 022;
}

namespace {

// Twelve hex digits between `prefix` and `suffix` (".~" and none: short, so the sibling of
// the longest name still fits).
std::string temporary_name(std::string_view prefix = ".~", std::string_view suffix = {}) {
    // One generator per thread, seeded on first use, so threads need no lock to draw names.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(prefix);
    auto v = rng();
    // Takes the low 48 bits, lowest digit first: a value ending in 0x2f starts the name with "f2".
    for (int i = 0; i < 12; ++i, v >>= 4) s += kHex[v & 0xF];
    s += suffix;
    return s;
}

// Staying in the target's folder is what lets the later rename work, since rename cannot cross
// file systems. "a/b" with name "n" gives "a/n", and a bare "b" gives "n".
std::string sibling_path(const std::string& target, const std::string& name) {
    auto slash = target.rfind('/');
    if (slash == std::string::npos) return name;
    return target.substr(0, slash + 1) + name;
}

}  // namespace

FsResult<Replacement> Replacement::begin(const std::string& target, const ReplaceOptions& options) {
    Replacement r;
    r.target_ = target;
    r.durable_ = options.durable;
    struct stat own {};
    bool link = ::lstat(target.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    if (link && options.follow_link) {
        // Resolved now, so that the sibling is made beside the real file and the rename leaves the
        // link alone.
        if (auto real = canonical_path(target)) r.target_ = *real;
    }
    const auto& source_mode = options.source_mode;
    struct stat st {};
    // When the link itself is to be replaced, stat would describe the file behind it, so the mode
    // is chosen as for a new file.
    if (!(link && !options.follow_link) && ::stat(r.target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
        if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_text(target, st.st_mode));
        // The mask drops the type, set-id and sticky bits: 0104755 becomes 0755. With a replica of
        // a 0644 source over a 0755 file the result is 0644; without replica it stays 0755.
        r.mode_ = (options.replica && source_mode ? *source_mode : st.st_mode) & 0777;
        // Also serves commit as the sign that a file is being replaced, which makes it flush
        // before the rename.
        r.owner_ = std::pair{st.st_uid, st.st_gid};
    } else if (source_mode) {
        r.mode_ = *source_mode & 0777;
    } else {
        r.mode_ = 0666 & ~current_umask();
    }
    // Starting at EEXIST lets the loop begin. Only a name already taken leads to another draw, up
    // to 16 times; any other error ends it at once.
    int e = EEXIST;
    for (int attempt = 0; attempt < 16 && e == EEXIST; ++attempt) {
        std::string path = sibling_path(
            r.target_, temporary_name(options.temporary_prefix, options.temporary_suffix));
        // Private while it is written; the final bits come with the commit.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            r.temporary_ = std::move(path);
            r.file_ = File(fd);
            return r;
        }
        e = errno;
    }
    r.done_ = true;
    return os_failure(e);
}

Replacement::Replacement(Replacement&& o) noexcept
    : target_(std::move(o.target_)),
      temporary_(std::move(o.temporary_)),
      file_(std::move(o.file_)),
      mode_(o.mode_),
      owner_(o.owner_),
      durable_(o.durable_),
      done_(o.done_) {
    // The moved-from object must count as finished, or its destructor would unlink the sibling the
    // new object is still writing.
    o.done_ = true;
}

Replacement::~Replacement() {
    if (done_) return;
    file_ = File();
    ::unlink(temporary_.c_str());
}

FsStatus Replacement::commit() {
    // The code arrives by value, so the close and unlink here cannot disturb the errno being
    // reported.
    auto fail = [&](int code) -> FsStatus {
        file_ = File();
        ::unlink(temporary_.c_str());
        done_ = true;
        return os_failure(code);
    };
    // The owner is set while the bits are still 0600; the other way round, the wider bits would
    // briefly apply to the process's own group.
    if (owner_) (void)!::fchown(file_.fd(), owner_->first, owner_->second);  // only where allowed
    if (::fchmod(file_.fd(), mode_) != 0) return fail(errno);
    // Over an existing file, the new content is on disk before the old name goes (a full disk
    // may show only here on some file systems).
    if ((owner_ || durable_) && ::fsync(file_.fd()) != 0 && errno != EINVAL) return fail(errno);
    // Some file systems report a failed write only at close, so this is checked while the old file
    // is still in place.
    if (::close(file_.release()) != 0) return fail(errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(errno);
    // The temporary name no longer exists after the rename, so the destructor has nothing left to
    // remove.
    done_ = true;
    if (durable_) sync_parent_folder(target_);
    return {};
}

FsStatus replace_file(const std::string& path, std::string_view data,
                      const ReplaceOptions& options) {
    auto r = Replacement::begin(path, options);
    if (!r) return std::unexpected(r.error());
    // On a failed write the return destroys the Replacement, which removes the sibling and leaves
    // the old file untouched.
    if (auto w = r->file().write_all(std::span<const char>(data.data(), data.size())); !w) return w;
    return r->commit();
}

FsStatus write_whole_file(const std::string& path, std::string_view data) {
    return replace_file(path, data, ReplaceOptions{});
}

std::string temporary_sibling_path(const std::string& target) {
    return sibling_path(target, temporary_name());
}

FsStatus rename_no_replace(const std::string& from, const std::string& to) {
    // With this flag the kernel checks for an existing entry and renames in one step.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return last_failure();
    // A file system without the flag: a hard link cannot replace either, for files.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return os_failure(EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) return last_failure();
    return {};
}

int make_directory_with_mode(const std::string& path, mode_t mode) {
    return ::mkdir(path.c_str(), mode & 0777) == 0 ? 0 : errno;
}

int change_mode(const std::string& path, mode_t mode) {
    return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

int change_mode(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 ? 0 : errno; }

int sync_file(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
    (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                            SYNC_FILE_RANGE_WRITE);
}

namespace {

// Content by copy_file_range where the kernel can, else through a buffer.
FsStatus copy_content(File& from, File& to) {
    bool ranged = true;
    for (;;) {
        if (ranged) {
            // Asks for up to 1 GiB (1 << 30 bytes) per call. Both file positions move along, so
            // after a switch to the buffer the copy goes on where the kernel stopped.
            ssize_t n = ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return {};
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return last_failure();
            // Once refused, the kernel copy is not tried again for this pair of files.
            ranged = false;
        }
        char buf[65536];
        auto n = from.read_some(buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return {};
        if (auto w = to.write_all(std::span<const char>(buf, *n)); !w) return w;
    }
}

}  // namespace

FsStatus copy_file(const std::string& source, const std::string& target, bool follow_link) {
    auto from = open_for_reading(source, follow_link);
    if (!from) return std::unexpected(from.error());
    struct stat st {};
    // Mode, times and identity are read from the open source, so they belong to the same file as
    // the content.
    if (::fstat(from->fd(), &st) != 0) return last_failure();
    struct stat tst {};
    // Writing a file onto itself (a hard link) would leave one of the two names wrong.
    if (::stat(target.c_str(), &tst) == 0 && tst.st_dev == st.st_dev && tst.st_ino == st.st_ino)
        return std::unexpected("'" + source + "' and '" + target + "' are the same file");
    auto to = Replacement::begin(target, st.st_mode, true);
    if (!to) return std::unexpected(to.error());
    if (auto c = copy_content(*from, to->file()); !c) return c;
    // Set after the content, because writing would update the modification time again. The owner
    // and mode changes in commit do not touch these two times.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(to->file().fd(), times) != 0) return last_failure();
    return to->commit();
}

FsStatus copy_symlink(const std::string& source, const std::string& target) {
    std::string text(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(source.c_str(), text.data(), text.size());
        if (n < 0) return last_failure();
        // readlink cuts a long text without an error, so a result that fills the buffer may be
        // incomplete. A text of exactly 256 bytes is therefore read again with 512.
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            break;
        }
        text.resize(text.size() * 2);
    }
    if (::symlink(text.c_str(), target.c_str()) == 0) return {};
    if (errno != EEXIST) return last_failure();
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return last_failure();
    // A directory is refused here rather than replaced by a link.
    if (S_ISDIR(st.st_mode)) return os_failure(EEXIST);
    // Made beside and renamed over, so the old entry stays until the link is there.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temporary = sibling_path(target, temporary_name());
        if (::symlink(text.c_str(), temporary.c_str()) != 0) {
            // The random name was taken; another is drawn, up to 16 in all.
            if (errno == EEXIST) continue;
            return last_failure();
        }
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            int e = errno;
            ::unlink(temporary.c_str());
            return os_failure(e);
        }
        return {};
    }
    return os_failure(EEXIST);
}

}  // namespace vorla::platform
