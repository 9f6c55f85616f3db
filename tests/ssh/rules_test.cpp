/*
 * Checks the parts of the SSH code that need no server: the host key order offered to a server,
 * the verdict on the OS probe's output and exit status, the probe command itself and the text of a
 * library error. The first two tests walk tables of inputs and expected results whose rows do not
 * depend on one another. The other two pin exact strings that session code and remote shells rely
 * on.
 */
#include <gtest/gtest.h>

#include "ssh/ssh.hpp"

namespace vorla::ssh {
namespace {

// The result is the supported list with the known types moved to the front. It is empty when
// nothing is known or no known type is supported.
TEST(HostKeyPreference, PutsTheKnownTypesFirst) {
    const std::vector<std::string> supported = {"ecdsa-sha2-nistp256",
                                                "ecdsa-sha2-nistp384",
                                                "ssh-ed25519",
                                                "rsa-sha2-512",
                                                "rsa-sha2-256",
                                                "ssh-rsa",
                                                "ssh-dss"};
    struct Case {
        std::vector<std::string> known;
        std::string preference;
    } cases[] = {
        {{}, ""},
        {{"sk-ssh-ed25519@openssh.com"}, ""},
        {{"ssh-ed25519"},
         "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,rsa-sha2-512,rsa-sha2-256,ssh-rsa,"
         "ssh-dss"},
        // Several known types keep the library's own order among themselves.
        {{"ssh-ed25519", "ecdsa-sha2-nistp384"},
         "ecdsa-sha2-nistp384,ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa,"
         "ssh-dss"},
        // An RSA key verifies every RSA signature algorithm.
        {{"ssh-rsa"},
         "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ssh-ed25519,"
         "ssh-dss"},
        {{"ecdsa-sha2-nistp521"}, ""},  // not offered by the library
    };
    // The first known type labels a failure. The guard is needed because the first row's list is
    // empty and has no element 0.
    for (const auto& c : cases)
        EXPECT_EQ(host_key_preference(c.known, supported), c.preference)
            << (c.known.empty() ? "" : c.known[0]);
}

// Trailing whitespace is cut, inner newlines stay. Status 0 accepts even empty output; with
// another status, "partial|" still passes, while blank text or text without the "|" becomes an
// error.
TEST(OsProbe, JudgesOutputAndStatus) {
    struct Case {
        std::string_view output;
        int status;
        std::expected<std::string, std::string> result;
    } cases[] = {
        {"debian|", 0, "debian|"},
        {"ubuntu|debian", 0, "ubuntu|debian"},
        {"Welcome!\nLinux|\n", 0, "Welcome!\nLinux|"},
        {"", 0, ""},
        {" \n\t", 0, ""},
        {"partial|", 1, "partial|"},
        {" \n \n", 1, std::unexpected("remote os detection failed with exit status 1")},
        {"", -1, std::unexpected("remote os detection failed with exit status -1")},
        // A refusal instead of the probe's answer is no answer.
        {"This service allows sftp connections only.\n", 1,
         std::unexpected("remote os detection failed with exit status 1: This service allows "
                         "sftp connections only.")},
        {"sh: 1: printf: not found", 127,
         std::unexpected("remote os detection failed with exit status 127: sh: 1: printf: not "
                         "found")},
    };
    for (const auto& c : cases) EXPECT_EQ(judge_os_probe(c.output, c.status), c.result) << c.output;
}

TEST(OsProbe, CommandIsTheFixedShellLine) {
    // The length also covers the middle of the command, which the two checks below do not look at.
    EXPECT_EQ(kOsProbeCommand.size(), 125u);
    EXPECT_TRUE(kOsProbeCommand.starts_with("sh -lc 'f=/etc/os-release;"));
    EXPECT_TRUE(kOsProbeCommand.ends_with(R"("${ID_LIKE:-}"')"));
}

// LIBSSH2_ERROR_ALLOC is -6, hence the number in the text. A null session has no message to give,
// so the fixed wording stands in.
TEST(SshErrorText, HasTheSessionForm) {
    EXPECT_EQ(ssh_error_text(nullptr, LIBSSH2_ERROR_ALLOC), "[Session(-6)] no other error listed");
}

}  // namespace
}  // namespace vorla::ssh
