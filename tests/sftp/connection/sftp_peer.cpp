/*
 * Gives tests a client side for a local sshd: settings for password or key login, and a workspace
 * that opens connections through an App whose events go to a log. SftpWorkspace keeps a reference
 * to the SftpPeer, so the peer must outlive it. invoke drives table commands against a given App
 * and TerminalState without a dispatcher.
 */
#include "sftp_peer.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ssh/ssh.hpp"

namespace vorla::sftp::test {

namespace {
// Runs during static initialisation, so a later write to a closed connection fails with EPIPE
// instead of killing the test program.
const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
}

SftpPeer::SftpPeer(vorla::test::SshdOptions options) : sshd_(std::move(options)) {}

state::SshConnectionConfig SftpPeer::password_config() const {
    state::SshConnectionConfig c;
    c.host = "127.0.0.1";
    c.port = port();
    c.username = sshd_.user().name;
    c.auth_method = "password";
    c.password = sshd_.user().password;
    return c;
}

state::SshConnectionConfig SftpPeer::key_config() const {
    state::SshConnectionConfig c = password_config();
    c.auth_method = "key";
    c.password.reset();
    c.private_key = sshd_.user_key_text();
    return c;
}

// events_ is declared ahead of app_, so the log exists when its sink is taken here.
SftpWorkspace::SftpWorkspace(const SftpPeer& peer)
    : peer_(peer), app_(std::make_shared<state::App>(events_.sink())) {
    ::chmod(dir_.path().c_str(), 0755);
    work_ = dir_.path() / "work";
    fs::create_directories(work_);
    give_to_user(work_);
}

// The body runs before members are destroyed, so sessions end while app_ and the log behind its
// sink still exist.
SftpWorkspace::~SftpWorkspace() { disconnect_all_sftp_sessions(*state_); }

SftpAuxiliaryConnection SftpWorkspace::open() const {
    auto opened = ssh::open_ssh_session(*app_, peer_.password_config());
    if (!opened) throw std::runtime_error("cannot connect: " + opened.error());
    return adopt_connection(std::move(*opened));
}

void SftpWorkspace::give_to_user(const fs::path& path) const {
    const auto& user = peer_.sshd().user().name;
    // The colon after the name also sets the user's login group; -h changes links themselves, not
    // their targets.
    vorla::test::run_program({"chown", "-R", "-h", user + ":", path.string()});
}

std::size_t SftpWorkspace::established_connections() const {
    // Client sockets whose peer is the server's port (the server's own sockets are not counted).
    std::string out;
    vorla::test::run_program(
        {"ss", "-Htn", "state", "established", "dst", "127.0.0.1:" + std::to_string(peer_.port())},
        &out);
    std::size_t n = 0;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) ++n;
    return n;
}

lib::CommandResult invoke(const lib::CommandTable& table, const std::shared_ptr<state::App>& app,
                          const std::shared_ptr<state::TerminalState>& state,
                          const std::string& name, const nlohmann::json& args) {
    const lib::CommandEntry* entry = table.find(name);
    if (entry == nullptr) throw std::logic_error("no command " + name);
    lib::Args decoded(name, lib::Payload{args});
    lib::CommandContext ctx{app, state, decoded};
    if (!entry->is_task()) return entry->immediate(ctx);
    // A task entry first yields an error or the work; the job itself runs in the last call.
    auto work = entry->task(ctx);
    if (!work) return std::unexpected(work.error());
    return (*work)();
}

std::string sha256_of(const fs::path& path) {
    std::string out;
    vorla::test::run_program({"sha256sum", path.string()}, &out);
    // sha256sum prints 64 hex digits before the file name.
    return out.substr(0, 64);
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vorla::sftp::test
