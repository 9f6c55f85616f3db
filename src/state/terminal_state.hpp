// The one state object every command and session thread shares: seven guarded maps.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/guarded.hpp"

namespace vorla::terminal {
// Forward declarations are enough because the maps hold these types through shared_ptr, which
// accepts an incomplete type. Code that creates or dereferences a session needs the full
// definition.
struct TerminalSession;
}
namespace vorla::sftp {
struct SftpSession;
struct SftpAuxiliaryConnection;
}  // namespace vorla::sftp
namespace vorla::port_forwarding {
struct PortForwardSession;
}
namespace vorla::rdp {
struct RdpProxySession;
struct RdpProxyStatus;
}  // namespace vorla::rdp

namespace vorla::state {

template <class V>
using SessionMap = Guarded<std::unordered_map<std::string, V>>;

// Copying a SharedMap copies the pointer, not the map: a thread with its own copy works on the
// same entries and keeps the map alive after the TerminalState is gone.
template <class V>
using SharedMap = std::shared_ptr<SessionMap<V>>;

struct TerminalState {
    TerminalState();

    SharedMap<std::shared_ptr<terminal::TerminalSession>> terminal_sessions;
    SharedMap<std::shared_ptr<sftp::SftpSession>> sftp_sessions;
    SharedMap<std::vector<std::shared_ptr<sftp::SftpAuxiliaryConnection>>> sftp_auxiliary_sessions;
    SharedMap<std::shared_ptr<port_forwarding::PortForwardSession>> port_forward_sessions;
    SharedMap<std::shared_ptr<rdp::RdpProxySession>> rdp_sessions;
    SharedMap<std::string> rdp_session_errors;
    SharedMap<std::shared_ptr<rdp::RdpProxyStatus>> rdp_session_statuses;
};

}  // namespace vorla::state
