// Shared by the SSH terminal tests.
#pragma once

#include <string>
#include <vector>

namespace vorla::ssh_terminal::testing {

// The token the tests put in place of the session's own in the LocalCommand.
inline constexpr const char* kTestToken = "0123";

// The options every terminal client gets, ahead of those of the host (with the test token).
inline const std::vector<std::string> kFixedOptions = {"-tt",
                                                       "-o",
                                                       "BatchMode=no",
                                                       "-o",
                                                       "StrictHostKeyChecking=ask",
                                                       "-o",
                                                       "ServerAliveInterval=30",
                                                       "-o",
                                                       "ServerAliveCountMax=3",
                                                       "-o",
                                                       "ConnectTimeout=20",
                                                       "-o",
                                                       "PermitLocalCommand=yes",
                                                       "-o",
                                                       "LocalCommand=echo VORLA_CONNECTED 0123"};

}  // namespace vorla::ssh_terminal::testing
