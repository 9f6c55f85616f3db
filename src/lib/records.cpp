/*
 * Describes the SSH connection, proxy and port-forward records as field tables and decodes command
 * arguments with them. A table entry ties a JSON key to the member it fills, says whether the key
 * may be missing and names the reader for its value; json::read_record applies the table. The
 * tables nest: the payload spec reads a connection and a forward, and the connection spec reads an
 * optional proxy. The specs are function-local statics, built on first use and shared from then
 * on.
 */
#include "lib/records.hpp"

#include <array>

namespace vorla::lib {

using json::Error;
using json::Field;
using json::Presence;
using json::read_into;
using state::PortForwardSpec;
using state::SshConnectionConfig;
using state::SshProxyConfig;
using state::StartPortForwardPayload;

// Fixes the JSON type to Json. Despite the name it takes readers of other types too, such as those
// for the u16 ports.
#define VORLA_TEXT_FIELD(T, key, member, presence, reader) \
    VORLA_JSON_FIELD(Json, T, key, member, presence, reader)

// kind is the one field with a default: its second function sets "ssh". The Optional fields carry
// no such function.
const json::RecordSpec<Json, SshProxyConfig>& ssh_proxy_config_spec() {
    // The count has to go up with a new field, as one entry more than it states doesn't compile.
    static const std::array<Field<Json, SshProxyConfig>, 6> fields = {{
        {"kind", Presence::Defaulted,
         [](const Json& v, SshProxyConfig& o) -> Error {
             return read_into(v, o.kind, json::read_text);
         },
         [](SshProxyConfig& o) { o.kind = "ssh"; }},
        VORLA_TEXT_FIELD(SshProxyConfig, "host", host, Presence::Required, json::read_text),
        VORLA_TEXT_FIELD(SshProxyConfig, "port", port, Presence::Required, json::read_u16),
        VORLA_TEXT_FIELD(SshProxyConfig, "username", username, Presence::Optional,
                         json::read_optional_text),
        VORLA_TEXT_FIELD(SshProxyConfig, "password", password, Presence::Optional,
                         json::read_optional_text),
        VORLA_TEXT_FIELD(SshProxyConfig, "passwordRef", password_ref, Presence::Optional,
                         json::read_optional_text),
    }};
    static const json::RecordSpec<Json, SshProxyConfig> spec{"SshProxyConfig", fields};
    return spec;
}

// null clears out, while other values have to satisfy the whole spec. Decoding goes into a local
// first, so out keeps its earlier value after an error.
Error parse_ssh_proxy_config(const Json& v, std::optional<SshProxyConfig>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    SshProxyConfig p;
    if (auto e = json::read_record(v, p, ssh_proxy_config_spec())) return e;
    out = std::move(p);
    return {};
}

const json::RecordSpec<Json, SshConnectionConfig>& ssh_connection_config_spec() {
    using C = SshConnectionConfig;
    // authMethod is read as plain text and not compared with the credentials. A config whose
    // method has no matching password or key still decodes, and code using the record has to deal
    // with that.
    static const std::array<Field<Json, C>, 13> fields = {{
        VORLA_TEXT_FIELD(C, "host", host, Presence::Required, json::read_text),
        VORLA_TEXT_FIELD(C, "port", port, Presence::Required, json::read_u16),
        VORLA_TEXT_FIELD(C, "username", username, Presence::Required, json::read_text),
        VORLA_TEXT_FIELD(C, "authMethod", auth_method, Presence::Required, json::read_text),
        VORLA_TEXT_FIELD(C, "password", password, Presence::Optional, json::read_optional_text),
        VORLA_TEXT_FIELD(C, "passwordRef", password_ref, Presence::Optional,
                         json::read_optional_text),
        VORLA_TEXT_FIELD(C, "privateKey", private_key, Presence::Optional,
                         json::read_optional_text),
        VORLA_TEXT_FIELD(C, "privateKeySecret", private_key_secret, Presence::Optional,
                         json::read_optional_text),
        VORLA_TEXT_FIELD(C, "privateKeyRef", private_key_ref, Presence::Optional,
                         json::read_optional_text),
        VORLA_TEXT_FIELD(C, "certificateSecret", certificate_secret, Presence::Optional,
                         json::read_optional_text),
        VORLA_TEXT_FIELD(C, "certificateRef", certificate_ref, Presence::Optional,
                         json::read_optional_text),
        VORLA_TEXT_FIELD(C, "encoding", encoding, Presence::Optional, json::read_optional_text),
        {"proxy", Presence::Optional,
         [](const Json& v, C& o) -> Error {
             // A scalar such as 5 or "x" is refused here, with the struct named as the expected
             // type. null goes on to clear the proxy; objects, arrays and binary values are left
             // to read_record.
             if (!v.is_null() && !v.is_object() && !v.is_array() && !v.is_binary())
                 return json::type_error(v, "struct SshProxyConfig");
             return parse_ssh_proxy_config(v, o.proxy);
         }},
    }};
    static const json::RecordSpec<Json, C> spec{"SshConnectionConfig", fields};
    return spec;
}

// Lets the payload spec read its nested connection with the same table as
// parse_ssh_connection_arg, so a field added there is accepted in both places.
Error visit_ssh_connection_config(const Json& v, SshConnectionConfig& out) {
    return json::read_record(v, out, ssh_connection_config_spec());
}

const json::RecordSpec<Json, PortForwardSpec>& port_forward_spec_spec() {
    using S = PortForwardSpec;
    // Nothing here ties the target fields to kind: a forward without target host or port decodes,
    // so code using it has to check for them.
    static const std::array<Field<Json, S>, 5> fields = {{
        VORLA_TEXT_FIELD(S, "kind", kind, Presence::Required, json::read_text),
        VORLA_TEXT_FIELD(S, "bindHost", bind_host, Presence::Optional, json::read_optional_text),
        VORLA_TEXT_FIELD(S, "bindPort", bind_port, Presence::Required, json::read_u16),
        VORLA_TEXT_FIELD(S, "targetHost", target_host, Presence::Optional,
                         json::read_optional_text),
        VORLA_TEXT_FIELD(S, "targetPort", target_port, Presence::Optional, json::read_optional_u16),
    }};
    static const json::RecordSpec<Json, S> spec{"PortForwardSpec", fields};
    return spec;
}

const json::RecordSpec<Json, StartPortForwardPayload>& start_port_forward_payload_spec() {
    using P = StartPortForwardPayload;
    // Both nested readers pass an inner error on unchanged, so the failure of a deep field becomes
    // the failure of the whole payload.
    static const std::array<Field<Json, P>, 3> fields = {{
        {"connection", Presence::Required,
         [](const Json& v, P& o) -> Error { return visit_ssh_connection_config(v, o.connection); }},
        {"forward", Presence::Required,
         [](const Json& v, P& o) -> Error {
             return json::read_record(v, o.forward, port_forward_spec_spec());
         }},
        VORLA_TEXT_FIELD(P, "name", name, Presence::Optional, json::read_optional_text),
    }};
    static const json::RecordSpec<Json, P> spec{"StartPortForwardPayload", fields};
    return spec;
}

// A failure is reported under the key "connection", even when the bad value sits deeper, such as
// the proxy's port.
std::expected<SshConnectionConfig, std::string> parse_ssh_connection_arg(const Args& args) {
    return args.record("connection", ssh_connection_config_spec());
}

// Here the connection lies one level down, so an error in it is reported under the key "payload".
std::expected<StartPortForwardPayload, std::string> parse_start_port_forward_payload_arg(
    const Args& args) {
    return args.record("payload", start_port_forward_payload_spec());
}

}  // namespace vorla::lib
