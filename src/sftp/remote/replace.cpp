#include "sftp/remote/replace.hpp"

#include <atomic>
#include <cstdio>
#include <random>

#include "sftp/remote/remote_paths.hpp"
#include "sftp/shared/frame.hpp"

namespace vorla::sftp {

namespace {

constexpr unsigned long kTypeBits = LIBSSH2_SFTP_S_IFMT;
constexpr int kMaxLinkHops = 40;

bool has_type(const LIBSSH2_SFTP_ATTRIBUTES& a, unsigned long type) {
    return (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && (a.permissions & kTypeBits) == type;
}

// The file a chain of links at `path` ends in, by the links' own texts (names stay bytes).
std::expected<std::string, std::string> follow_links(SftpChannel& channel, std::string path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        auto own = channel.stat(path, false);
        if (!own || !has_type(*own, LIBSSH2_SFTP_S_IFLNK)) return path;
        auto pointed = channel.readlink(path);
        if (!pointed) return std::unexpected(pointed.error());
        if (pointed->starts_with('/')) {
            path = *pointed;
        } else {
            auto parent = remote_parent(path);
            path = parent ? child_path(*parent, *pointed) : *pointed;
        }
    }
    return std::unexpected(sftp_status_error_text(LIBSSH2_FX_LINK_LOOP));
}

}  // namespace

std::string remote_not_regular_text(const std::string& path, unsigned long permissions) {
    const char* what = "a special file";
    switch (permissions & kTypeBits) {
        case LIBSSH2_SFTP_S_IFDIR:
            what = "a folder";
            break;
        case LIBSSH2_SFTP_S_IFIFO:
            what = "a FIFO";
            break;
        case LIBSSH2_SFTP_S_IFSOCK:
            what = "a socket";
            break;
        case LIBSSH2_SFTP_S_IFCHR:
            what = "a character device";
            break;
        case LIBSSH2_SFTP_S_IFBLK:
            what = "a block device";
            break;
        case LIBSSH2_SFTP_S_IFLNK:
            what = "a symbolic link";
            break;
        default:
            break;
    }
    return "'" + path + "' is " + what + ", not a regular file";
}

std::string remote_temporary_sibling(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    static const unsigned long long seed = [] {
        std::random_device device;
        return (static_cast<unsigned long long>(device()) << 32) ^ device();
    }();
    char name[32];
    std::snprintf(name, sizeof name, ".vorla-%08llx%04x", seed & 0xffffffffull,
                  (counter++ ^ static_cast<unsigned>(seed >> 32)) & 0xffff);
    auto parent = remote_parent(path);
    return parent ? child_path(*parent, name) : std::string(name);
}

std::expected<RemoteReplacement, std::string> RemoteReplacement::begin(
    SftpChannel& channel, const std::string& target, std::optional<unsigned long> source_mode) {
    auto real = follow_links(channel, target);
    if (!real) return std::unexpected(real.error());
    std::optional<unsigned long> keep;
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> old;
    if (auto now = channel.stat(*real, false)) {
        if (!has_type(*now, LIBSSH2_SFTP_S_IFREG))
            return std::unexpected(remote_not_regular_text(target, now->permissions));
        keep = now->permissions & 07777;
        old = *now;
    }
    auto write_in_place = [&]() -> std::optional<RemoteReplacement> {
        auto file = channel.open_file(*real, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_TRUNC, kFileMode);
        if (!file) return std::nullopt;
        RemoteReplacement in_place(channel, *real, *real, std::move(*file), std::nullopt);
        in_place.in_place_ = true;
        return in_place;
    };
    // A file being replaced stays private until it takes the old one's bits; a new file is
    // created with its own bits at once, so the server's umask narrows them.
    long mode =
        keep ? 0600 : static_cast<long>(source_mode ? *source_mode & kPermissionBits : 0644);
    constexpr unsigned long kFlags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL;
    std::string first_error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string temporary = remote_temporary_sibling(*real);
        auto file = channel.open_file(temporary, kFlags, LIBSSH2_SFTP_S_IFREG | mode);
        if (!file) {
            if (first_error.empty()) first_error = file.error();
            // Only a name someone else took is worth another try.
            if (!channel.stat(temporary, false)) break;
            continue;
        }
        RemoteReplacement made(channel, *real, std::move(temporary), std::move(*file), keep);
        // The replacement keeps the old file's owner and group, or the file is written in
        // place as before: a group or an owner that changed would widen who may read it.
        if (old && (old->flags & LIBSSH2_SFTP_ATTR_UIDGID)) {
            auto mine = made.file().attributes();
            if (mine && (mine->uid != old->uid || mine->gid != old->gid) &&
                !made.file().set_owner(old->uid, old->gid)) {
                made.file_.reset();
                (void)channel.unlink(made.temporary_);
                made.done_ = true;
                if (auto in_place = write_in_place()) return std::move(*in_place);
                return std::unexpected(sftp_status_error_text(LIBSSH2_FX_PERMISSION_DENIED));
            }
        }
        return made;
    }
    // A file the user may write in a folder they may not add to (a shared configuration
    // file, say) can only be written where it is, as before.
    if (keep && first_error == sftp_status_error_text(LIBSSH2_FX_PERMISSION_DENIED)) {
        if (auto in_place = write_in_place()) return std::move(*in_place);
    }
    return std::unexpected(first_error);
}

RemoteReplacement::RemoteReplacement(RemoteReplacement&& other) noexcept
    : channel_(other.channel_),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      keep_mode_(other.keep_mode_),
      done_(other.done_),
      in_place_(other.in_place_) {
    other.done_ = true;
    other.file_.reset();
}

RemoteReplacement::~RemoteReplacement() {
    if (done_ || in_place_) return;
    file_.reset();
    (void)channel_->unlink(temporary_);
}

std::expected<void, std::string> RemoteReplacement::commit() {
    if (keep_mode_) {
        if (auto set = file_->set_permissions(*keep_mode_); !set) return set;
    }
    if (auto closed = file_->close_checked(); !closed) return closed;
    file_.reset();
    if (in_place_) return {};
    if (!keep_mode_) {
        // Nothing was there: a plain rename, which fails rather than replace what someone
        // else put there meanwhile.
        if (auto moved = channel_->rename(temporary_, target_); !moved) return moved;
        done_ = true;
        return {};
    }
    // In one step where the server offers it.
    if (channel_->replace(temporary_, target_)) {
        done_ = true;
        return {};
    }
    // Else the old file steps aside whole, the new one takes its name,
    // and only then is the old one removed.
    std::string aside = remote_temporary_sibling(target_);
    if (auto moved = channel_->rename(target_, aside); !moved) return moved;
    if (auto moved = channel_->rename(temporary_, target_); !moved) {
        if (!channel_->rename(aside, target_))
            return std::unexpected(moved.error() + " (the old file is kept as " + aside + ")");
        return moved;
    }
    done_ = true;
    (void)channel_->unlink(aside);
    return {};
}

}  // namespace vorla::sftp
