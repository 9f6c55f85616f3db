// libssh2 1.10 neither reads the extensions a server offers nor sends the OpenSSH ones it does
// not wrap, such as posix-rename@openssh.com. This is a second SFTP subsystem channel on the
// same SSH session, spoken to directly for those requests.
#pragma once

#include <libssh2.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/ssh.hpp"

namespace vorla::sftp {

class ExtensionChannel {
  public:
    // The channel after the version exchange; none when it cannot be had.
    static std::unique_ptr<ExtensionChannel> open(ssh::SshSession& session);
    ExtensionChannel(ssh::SshSession& session, LIBSSH2_CHANNEL* channel)
        : session_(session), channel_(channel) {}
    ExtensionChannel(const ExtensionChannel&) = delete;
    ExtensionChannel& operator=(const ExtensionChannel&) = delete;
    ~ExtensionChannel();

    bool offers(std::string_view name) const;
    // posix-rename@openssh.com: "[SFTP(N)] message" for a status other than OK.
    std::expected<void, std::string> posix_rename(std::string_view from, std::string_view to);

  private:
    ssh::SshSession& session_;
    LIBSSH2_CHANNEL* channel_;
    std::vector<std::string> offered_;
    std::uint32_t next_id_ = 1;
};

}  // namespace vorla::sftp
