// Installing a package: the `vorla` executable out of the .tar.gz (by the system's tar, into a
// private folder, after the signature was checked), then put in place by rename.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/fd_io.hpp"
#include "platform/local_fs.hpp"
#include "platform/os_error.hpp"
#include "platform/tool_process.hpp"
#include "shell/updater.hpp"

namespace vorla::shell::update {

namespace fs = std::filesystem;
using platform::os_error_text;

namespace {

// Owns a folder made by mkdtemp and removes it with its content on every way out of the scope. The
// error code overload keeps a failed removal from throwing out of the destructor.
struct TempFolder {
    std::string path;
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// O_EXCL makes the call fail if the path exists, even as a symbolic link, so nothing is
// overwritten. A failed close counts as a failed write, since some file systems report write
// errors only then; an earlier write error takes precedence.
Result<void> write_file(const std::string& path, std::span<const unsigned char> bytes) {
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    auto w = platform::write_all(
        fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (::close(fd) != 0 && w) return std::unexpected(os_error_text(errno));
    return w;
}

}  // namespace

// readlink adds no terminating zero, so the string is built from the returned length. Once the
// running file has been replaced, Linux adds " (deleted)" to this link, so the path has to be read
// before an install.
Result<std::string> running_executable() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return std::unexpected(os_error_text(errno));
    return std::string(buf, static_cast<std::size_t>(n));
}

// Puts a package held in memory into a file for install_package_file. The folder must last until
// that call returns, because tar reads the archive from it.
Result<void> install_package(std::span<const unsigned char> package,
                             const std::string& executable) {
    std::string tmpl = (fs::temp_directory_path() / "vorla-update-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(os_error_text(errno));
    TempFolder work{tmpl};
    std::string archive = work.path + "/package.tar.gz";
    if (auto w = write_file(archive, package); !w) return w;
    return install_package_file(archive, executable);
}

Result<void> install_package_file(const std::string& archive, const std::string& executable) {
    std::string tmpl = (fs::temp_directory_path() / "vorla-update-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(os_error_text(errno));
    TempFolder work{tmpl};
    fs::create_directory(work.path + "/out");
    // Only the member named "vorla" is asked for, so other members of the archive are not
    // unpacked.
    auto code = platform::run_tool({"tar", "-xzf", archive, "-C", work.path + "/out",
                                    "--no-same-owner", "--no-same-permissions", "vorla"},
                                   work.path);
    if (!code) return std::unexpected("the update package cannot be unpacked: " + code.error());
    std::string unpacked = work.path + "/out/vorla";
    struct stat st {};
    // lstat does not follow links, so a member that is a symbolic link or a folder is refused
    // here, before its content is read.
    if (*code != 0 || ::lstat(unpacked.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(std::string("the update package holds no vorla executable"));

    std::error_code ec;
    auto size = fs::file_size(unpacked, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    Bytes program(size);
    {
        int fd = ::open(unpacked.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(os_error_text(errno));
        auto text = platform::read_to_end(fd);
        ::close(fd);
        if (!text) return std::unexpected(text.error());
        program.assign(text->begin(), text->end());
    }

    // Beside the executable, so the rename replaces it in one step; the program stays
    // executable by its owner.
    auto current = platform::metadata(executable);
    // Keeps the permission bits of the installed file and adds execution by the owner: 0640
    // becomes 0740. Set-user-id and similar bits are masked off, and 0755 applies when the current
    // file's metadata cannot be read.
    mode_t mode = current ? (current->mode & 0777) | 0100 : 0755;
    return platform::replace_file(
        executable, std::string_view(reinterpret_cast<const char*>(program.data()), program.size()),
        {.source_mode = mode, .replica = true, .follow_link = false, .durable = true});
}

}  // namespace vorla::shell::update
