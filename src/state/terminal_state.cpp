/*
 * Builds the seven shared maps of a TerminalState, each with its own lock-error text, so a new
 * state starts with no null map pointer and its users can go straight to the guarded map.
 */
#include "state/terminal_state.hpp"

namespace vorla::state {

namespace {
template <class V>
SharedMap<V> make_map(const char* lock_error) {
    // Each call allocates a separate object, so two members with the same V would still not share
    // entries.
    return std::make_shared<SessionMap<V>>(lock_error);
}
}  // namespace

TerminalState::TerminalState()
    : terminal_sessions(
          make_map<std::shared_ptr<terminal::TerminalSession>>("failed to lock terminal sessions")),
      sftp_sessions(make_map<std::shared_ptr<sftp::SftpSession>>("failed to lock sftp sessions")),
      sftp_auxiliary_sessions(make_map<std::vector<std::shared_ptr<sftp::SftpAuxiliaryConnection>>>(
          "failed to lock sftp auxiliary sessions")),
      port_forward_sessions(make_map<std::shared_ptr<port_forwarding::PortForwardSession>>(
          "failed to lock port forward sessions")),
      rdp_sessions(make_map<std::shared_ptr<rdp::RdpProxySession>>("failed to lock RDP sessions")),
      rdp_session_errors(make_map<std::string>("failed to lock RDP session errors")),
      rdp_session_statuses(
          make_map<std::shared_ptr<rdp::RdpProxyStatus>>("failed to lock RDP session statuses")) {}

}  // namespace vorla::state
