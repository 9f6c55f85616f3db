/*
 * Feeds JSON payloads to the two record readers, one for an SSH connection and one for a port
 * forward, and compares the resulting record or the exact error text. Small helpers turn a parse
 * into a string that is empty on success, so tables of cases can hold good and bad input side by
 * side. Records may be written as objects or as arrays in field order, and both forms are covered,
 * nested ones included. The remaining tests look at the values themselves, chiefly where absent,
 * empty and zero must stay apart.
 */
#include "lib/records.hpp"

#include <gtest/gtest.h>

namespace vorla::lib {
namespace {

// Gives an empty string when the payload reads, otherwise the full error text. The default command
// has to match the one named in kWrap, since the error repeats it.
std::string connection_error(const char* payload, const char* command = "start_ssh_terminal") {
    Args args(command, Payload{Json::parse(payload)});
    auto r = parse_ssh_connection_arg(args);
    return r ? "" : r.error();
}

const std::string kWrap = "invalid args `connection` for command `start_ssh_terminal`: ";

TEST(SshConnectionRecord, ReadsTheMinimalObject) {
    Args args(
        "connect_sftp",
        Payload{Json::parse(
            R"({"connection": {"host": "h", "port": 22, "username": "u", "authMethod": "x"}})")});
    auto c = parse_ssh_connection_arg(args);
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->host, "h");
    EXPECT_EQ(c->port, 22);
    // Optional fields that the object leaves out end up empty and cause no error.
    EXPECT_FALSE(c->password.has_value());
    EXPECT_FALSE(c->proxy.has_value());
}

TEST(SshConnectionRecord, Failures) {
    // Values are checked as their keys are met, and absent fields only afterwards in field order:
    // {"port": "22", "username": "u"} fails on the port's type although host is missing too.
    // Unknown keys are skipped whatever they hold, and names are case-sensitive, so "Host" counts
    // as a missing host. The array form needs exactly 13 elements: 12 is reported as a wrong
    // length, 14 as too many. A null proxy means none, but a null kind inside a proxy is an error.
    // An empty proxy array is reported as length 1, not 0, while one of two elements gives length
    // 2.
    struct Case {
        const char* payload;
        std::string error;  // empty: reads
    } cases[] = {
        {R"({"connection": {"host": "h", "port": 65535, "username": "u", "authMethod": "key"}})",
         ""},
        {R"({"connection": {"host": "h", "port": 65536, "username": "u", "authMethod": "key"}})",
         kWrap + "invalid value: integer `65536`, expected u16"},
        {R"({"connection": {"host": "h", "port": -1, "username": "u", "authMethod": "key"}})",
         kWrap + "invalid value: integer `-1`, expected u16"},
        {R"({"connection": {"host": "h", "port": 22.0, "username": "u", "authMethod": "key"}})",
         kWrap + "invalid type: floating point `22.0`, expected u16"},
        {R"({"connection": {"Host": "h", "port": 22, "username": "u", "authMethod": "key"}})",
         kWrap + "missing field `host`"},
        // Values are read key by key; absent fields are reported after the last key.
        {R"({"connection": {"port": "22", "username": "u"}})",
         kWrap + "invalid type: string \"22\", expected u16"},
        {R"({"connection": {"username": "u"}})", kWrap + "missing field `host`"},
        {R"({"connection": {"host": "h", "username": "u"}})", kWrap + "missing field `port`"},
        {R"({"connection": {"host": "h", "port": 1, "authMethod": "k"}})",
         kWrap + "missing field `username`"},
        {R"({"connection": {"host": "h", "port": 1, "username": "u", "zzz": {"any": [1]}}})",
         kWrap + "missing field `authMethod`"},
        {R"({"connection": "h"})",
         kWrap + "invalid type: string \"h\", expected struct SshConnectionConfig"},
        {R"({"connection": null})",
         kWrap + "invalid type: null, expected struct SshConnectionConfig"},
        {R"({})", kWrap + "command start_ssh_terminal missing required key connection"},
        {R"({"connection": ["h", 22, "u", "password", null, null, null, null, null, null, null, null, null]})",
         ""},
        {R"({"connection": ["h", 22, "u", "password", null, null, null, null, null, null, null, null]})",
         kWrap + "invalid length 12, expected struct SshConnectionConfig with 13 elements"},
        {R"({"connection": []})",
         kWrap + "invalid length 0, expected struct SshConnectionConfig with 13 elements"},
        {R"({"connection": ["h", 22, "u", "p", null, null, null, null, null, null, null, null, null, 1]})",
         kWrap + "invalid length 14, expected fewer elements in array"},
        // The proxy part.
        {R"({"connection": {"host": "h", "port": 1, "username": "u", "authMethod": "k", "proxy": null}})",
         ""},
        {R"({"connection": {"host": "h", "port": 1, "username": "u", "authMethod": "k", "proxy": {"kind": null, "host": "p", "port": 1}}})",
         kWrap + "invalid type: null, expected a string"},
        {R"({"connection": {"host": "h", "port": 1, "username": "u", "authMethod": "k", "proxy": {"host": "p"}}})",
         kWrap + "missing field `port`"},
        {R"({"connection": {"host": "h", "port": 1, "username": "u", "authMethod": "k", "proxy": 5}})",
         kWrap + "invalid type: integer `5`, expected struct SshProxyConfig"},
        {R"({"connection": {"host": "h", "port": 1, "username": "u", "authMethod": "k", "proxy": []}})",
         kWrap + "invalid length 1, expected struct SshProxyConfig with 6 elements"},
        {R"({"connection": {"host": "h", "port": 1, "username": "u", "authMethod": "k", "proxy": ["http", "p"]}})",
         kWrap + "invalid length 2, expected struct SshProxyConfig with 6 elements"},
        {R"({"connection": {"host": "h", "port": 1, "username": "u", "authMethod": "k", "proxy": ["http", "p", 1, null, null, null, 7]}})",
         kWrap + "invalid length 7, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(connection_error(c.payload), c.error) << c.payload;
}

// The array lists every field by position: password is fifth, encoding twelfth and proxy
// thirteenth, with null for optional fields not given. The object simply omits those, and both
// must give the same record.
TEST(SshConnectionRecord, ArrayFormEqualsObjectForm) {
    Args a(
        "x",
        Payload{Json::parse(
            R"({"connection": ["h", 22, "u", "password", "", null, null, null, null, null, null, "gbk", ["socket", "p", 1080, "pu", null, null]]})")});
    Args o(
        "x",
        Payload{Json::parse(
            R"({"connection": {"host": "h", "port": 22, "username": "u", "authMethod": "password", "password": "", "encoding": "gbk", "proxy": {"kind": "socket", "host": "p", "port": 1080, "username": "pu"}}})")});
    auto ra = parse_ssh_connection_arg(a), ro = parse_ssh_connection_arg(o);
    // Both results are dereferenced below, so the test has to stop here if either failed to read.
    ASSERT_TRUE(ra && ro);
    EXPECT_EQ(ra->password, std::optional<std::string>(""));  // present and empty, not none
    EXPECT_EQ(ra->password, ro->password);
    EXPECT_EQ(ra->encoding, ro->encoding);
    // The same holds for the proxies, which are optionals inside the records.
    ASSERT_TRUE(ra->proxy && ro->proxy);
    EXPECT_EQ(ra->proxy->kind, "socket");
    EXPECT_EQ(ra->proxy->username, ro->proxy->username);
}

// "type" is an unknown key and is skipped, so the proxy still reads and its kind falls back to
// "ssh" instead of becoming "http".
TEST(SshConnectionRecord, ProxyKindComesOnlyFromKind) {
    Args args(
        "x",
        Payload{Json::parse(
            R"({"connection": {"host": "h", "port": 1, "username": "u", "authMethod": "k", "proxy": {"type": "http", "host": "p", "port": 8080}}})")});
    auto c = parse_ssh_connection_arg(args);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->proxy->kind, "ssh");
}

// The port forward counterpart of connection_error: an empty string means that the payload was
// read.
std::string forward_error(const char* payload) {
    Args args("start_port_forward", Payload{Json::parse(payload)});
    auto r = parse_start_port_forward_payload_arg(args);
    return r ? "" : r.error();
}

TEST(PortForwardRecord, Failures) {
    const std::string w = "invalid args `payload` for command `start_port_forward`: ";
    // A complete, valid connection, so that a failure in the cases built on it comes from the part
    // that follows.
    const char* conn = R"({"host": "h", "port": 22, "username": "u", "authMethod": "key"})";
    // Puts the text after the connection and closes both the payload and the outer object. That
    // text must bring its own leading comma, as in , "forward": {...}.
    auto with = [&](const std::string& rest) {
        return std::string(R"({"payload": {"connection": )") + conn + rest + "}}";
    };
    // A null targetPort is accepted because the field is optional, while a null bindPort is a type
    // error and an absent one a missing field. With "Kind" and "bind_port" both names are unknown,
    // and kind is the first field reported. A bad bindPort is reported ahead of the missing
    // connection, since the value is met first. The last case mixes the forms: an array payload of
    // three elements holding an object connection, an array forward of five elements and a null
    // name.
    struct Case {
        std::string payload;
        std::string error;
    } cases[] = {
        {with(R"(, "forward": {"kind": "local", "bindPort": 8080})"), ""},
        {with(R"(, "forward": {"kind": "local", "bindPort": 8080, "targetPort": null})"), ""},
        {with(R"(, "forward": {"kind": "local", "bindPort": null})"),
         w + "invalid type: null, expected u16"},
        {with(R"(, "forward": {"kind": "local"})"), w + "missing field `bindPort`"},
        {with(R"(, "forward": {"Kind": "local", "bind_port": 1})"), w + "missing field `kind`"},
        {with(R"(, "forward": {"kind": "l", "bindPort": 65536})"),
         w + "invalid value: integer `65536`, expected u16"},
        {with(R"(, "forward": {"kind": "l", "bindPort": 8080.0})"),
         w + "invalid type: floating point `8080.0`, expected u16"},
        {with(R"(, "forward": {"kind": "l", "bindPort": 1}, "name": 5)"),
         w + "invalid type: integer `5`, expected a string"},
        {with(R"(, "forward": "x")"),
         w + "invalid type: string \"x\", expected struct PortForwardSpec"},
        {with(R"(, "forward": ["local", null, 1, null])"),
         w + "invalid length 4, expected struct PortForwardSpec with 5 elements"},
        {R"({"payload": {}})", w + "missing field `connection`"},
        {R"({"payload": {"forward": {"kind": "l", "bindPort": "x"}}})",
         w + "invalid type: string \"x\", expected u16"},
        {R"({"payload": "p"})",
         w + "invalid type: string \"p\", expected struct StartPortForwardPayload"},
        {std::string(R"({"payload": [)") + conn + R"(, {"kind": "l", "bindPort": 1}]})",
         w + "invalid length 2, expected struct StartPortForwardPayload with 3 elements"},
        {std::string(R"({"payload": [)") + conn + R"(, ["local", null, 1, null, 0], null]})", ""},
    };
    // The payload is printed on a mismatch, as the error text alone would not tell which case
    // failed.
    for (const auto& c : cases) EXPECT_EQ(forward_error(c.payload.c_str()), c.error) << c.payload;
}

// Zero and the empty string are values that were given, so they must not be read as "no target
// port" or "no name".
TEST(PortForwardRecord, TargetPortZeroIsAValue) {
    Args args(
        "start_port_forward",
        Payload{Json::parse(
            R"({"payload": {"connection": {"host": "h", "port": 22, "username": "u", "authMethod": "key"}, "forward": {"kind": "local", "bindPort": 1, "targetPort": 0}, "name": ""}})")});
    auto p = parse_start_port_forward_payload_arg(args);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->forward.target_port, std::optional<std::uint16_t>(0));
    EXPECT_EQ(p->name, std::optional<std::string>(""));
}

}  // namespace
}  // namespace vorla::lib
