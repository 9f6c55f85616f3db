/*
 * Describes the connection argument as a table that pairs each JSON key with a member and a
 * reader, which the generic record parser then applies.
 */
#include "telnet/config.hpp"

#include <array>

namespace vorla::telnet {

using json::Error;
using json::Field;
using json::Json;
using json::Presence;
using json::read_into;

namespace {

// Member and Reader are template arguments, so each instantiation is a plain function without
// captures and can sit in the static table.
template <auto Member, auto Reader>
Error read_member(const Json& v, TelnetConnectionConfig& o) {
    return read_into(v, o.*Member, Reader);
}

}  // namespace

const json::RecordSpec<Json, TelnetConnectionConfig>& telnet_connection_config_spec() {
    using C = TelnetConnectionConfig;
    // The order matters as well as the keys, because an array is read by position: index 0 is the
    // host, index 1 the port.
    static const std::array<Field<Json, C>, 6> fields = {{
        {"host", Presence::Required, read_member<&C::host, json::read_text>},
        {"port", Presence::Required, read_member<&C::port, json::read_u16>},
        {"username", Presence::Required, read_member<&C::username, json::read_text>},
        {"password", Presence::Optional, read_member<&C::password, json::read_optional_text>},
        {"passwordRef", Presence::Optional,
         read_member<&C::password_ref, json::read_optional_text>},
        {"encoding", Presence::Optional, read_member<&C::encoding, json::read_optional_text>},
    }};
    static const json::RecordSpec<Json, C> spec{"TelnetConnectionConfig", fields};
    return spec;
}

std::expected<TelnetConnectionConfig, std::string> parse_telnet_connection_arg(
    const lib::Args& args) {
    return args.record("connection", telnet_connection_config_spec());
}

}  // namespace vorla::telnet
