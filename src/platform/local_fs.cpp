#include "platform/local_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "platform/os_error.hpp"

namespace vorla::platform {

namespace {

std::unexpected<std::string> os_failure(int code) { return std::unexpected(os_error_text(code)); }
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
    m.mode = st.st_mode;
    m.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (st.st_mtim.tv_sec >= 0) m.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    m.device = st.st_dev;
    m.inode = st.st_ino;
    return m;
}

DIR* as_dir(void* d) { return static_cast<DIR*>(d); }

// Opens without blocking (a FIFO or a device would otherwise hang the open), then keeps only
// a regular file.
FsResult<File> open_regular(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        int e = errno;
        struct stat st {};
        // A socket cannot be opened at all, a FIFO without a reader not for writing.
        if ((e == ENXIO || e == ENODEV || e == EOPNOTSUPP) && ::stat(path.c_str(), &st) == 0 &&
            !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return std::unexpected(not_regular_file_text(path, st.st_mode));
        return os_failure(e);
    }
    File file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_failure();
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_text(path, st.st_mode));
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
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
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
    int fd = ::openat(::dirfd(as_dir(dir_)), name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_failure();
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        int e = errno;
        ::close(fd);
        return os_failure(e);
    }
    return DirectoryReader(d);
}

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& o) noexcept {
    if (this != &o) {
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
        errno = 0;
        struct dirent* e = ::readdir(as_dir(dir_));
        if (e == nullptr) {
            if (errno != 0) return last_failure();
            return std::optional<DirectoryItem>();
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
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

FsStatus remove_tree(const std::string& path) {
    // One open directory per level; every entry is reached through its parent's descriptor,
    // and a directory is entered only with O_NOFOLLOW, so a link is removed, never followed.
    struct Level {
        DIR* dir = nullptr;
        std::string name;  // in the level above; empty for the top
        Level(DIR* d, std::string n) : dir(d), name(std::move(n)) {}
        Level(Level&& o) noexcept : dir(o.dir), name(std::move(o.name)) { o.dir = nullptr; }
        Level(const Level&) = delete;
        ~Level() {
            if (dir) ::closedir(dir);
        }
    };
    auto open_level = [](int at, const char* name) -> FsResult<DIR*> {
        int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
            std::string name = std::move(stack.back().name);
            stack.pop_back();
            if (!stack.empty() &&
                ::unlinkat(::dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0)
                return last_failure();
            continue;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) return last_failure();
        auto child = open_level(::dirfd(dir), e->d_name);
        if (!child) return std::unexpected(child.error());
        stack.emplace_back(*child, std::string(name));
    }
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
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_failure();
    }
}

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
    auto f = open_regular(path, O_WRONLY | O_CREAT);
    if (!f) return f;
    if (::ftruncate(f->fd(), 0) != 0) return last_failure();
    return f;
}

FsResult<File> create_new_file(const std::string& path) {
    return open_regular(path, O_WRONLY | O_CREAT | O_EXCL);
}

FsResult<std::string> read_whole_file(const std::string& path) {
    auto f = open_for_reading(path);
    if (!f) return std::unexpected(f.error());
    try {
        std::string data;
        if (auto m = f->metadata(); m && m->size > 0) data.reserve(m->size);
        char buf[65536];
        for (;;) {
            auto n = f->read_some(buf);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            data.append(buf, *n);
        }
        return data;
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
}

FsStatus write_whole_file(const std::string& path, std::string_view data) {
    auto f = open_for_writing(path);
    if (!f) return std::unexpected(f.error());
    return f->write_all(std::span<const char>(data.data(), data.size()));
}

namespace {

// Content by copy_file_range where the kernel can, else through a buffer.
FsStatus copy_content(File& from, File& to) {
    bool ranged = true;
    for (;;) {
        if (ranged) {
            ssize_t n = ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return {};
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return last_failure();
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
    if (::fstat(from->fd(), &st) != 0) return last_failure();
    auto to = open_regular(target, O_WRONLY | O_CREAT);
    if (!to) return std::unexpected(to.error());
    struct stat tst {};
    if (::fstat(to->fd(), &tst) != 0) return last_failure();
    // Cutting the target would empty the source when both are one file (a hard link).
    if (tst.st_dev == st.st_dev && tst.st_ino == st.st_ino)
        return std::unexpected("'" + source + "' and '" + target + "' are the same file");
    if (::ftruncate(to->fd(), 0) != 0) return last_failure();
    if (auto c = copy_content(*from, *to); !c) return c;
    // Permission bits only: a copy never gains set-user-id or set-group-id.
    if (::fchmod(to->fd(), st.st_mode & 0777) != 0) return last_failure();
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(to->fd(), times) != 0) return last_failure();
    return {};
}

FsStatus copy_symlink(const std::string& source, const std::string& target) {
    std::string text(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(source.c_str(), text.data(), text.size());
        if (n < 0) return last_failure();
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
    if (S_ISDIR(st.st_mode)) return os_failure(EEXIST);
    if (::unlink(target.c_str()) != 0) return last_failure();
    if (::symlink(text.c_str(), target.c_str()) != 0) return last_failure();
    return {};
}

}  // namespace vorla::platform
