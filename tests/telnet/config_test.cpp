/*
 * Checks how the `connection` argument of a command is read into a TelnetConnectionConfig, both
 * what is accepted and the exact text of each refusal. Both tests send JSON text through read(),
 * which wraps it as command arguments and returns either the record or an error string. The record
 * may arrive as an object with named fields or as an array whose values are taken by position.
 */
#include "telnet/config.hpp"

#include <gtest/gtest.h>

namespace vorla::telnet {
namespace {

using json::Json;

// Each expected error below starts with this prefix, even the one for a missing `connection` key.
const std::string kWrap = "invalid args `connection` for command `start_telnet_terminal`: ";

std::expected<TelnetConnectionConfig, std::string> read(const char* payload) {
    lib::Args args("start_telnet_terminal", lib::Payload{Json::parse(payload)});
    return parse_telnet_connection_arg(args);
}

// A null in an optional field reads the same as a field left out. The username must be present but
// may be empty, and its spaces are kept. The keys `proxy` and `x` do not stop the read. In the
// array form the order is host, port, username, password, passwordRef, encoding.
TEST(TelnetConnectionRecord, ReadsObjectsAndArrays) {
    struct {
        const char* payload;
        TelnetConnectionConfig want;
    } cases[] = {
        {R"({"connection": {"host": "h", "port": 23, "username": ""}})", {"h", 23, "", {}, {}, {}}},
        {R"({"connection": {"host": "h", "port": 2323, "username": " al ", "password": "p",
             "passwordRef": "kc", "encoding": "GBK", "proxy": {"kind": "http"}, "x": 1}})",
         {"h", 2323, " al ", "p", "kc", "GBK"}},
        {R"({"connection": {"host": "h", "port": 1, "username": "u", "password": null,
             "passwordRef": null, "encoding": null}})",
         {"h", 1, "u", {}, {}, {}}},
        {R"({"connection": ["h", 23, "u", "p", null, "utf-8"]})", {"h", 23, "u", "p", {}, "utf-8"}},
    };
    for (const auto& c : cases) {
        auto r = read(c.payload);
        // Must be an ASSERT, because reading r-> below without a value is undefined behaviour.
        ASSERT_TRUE(r.has_value()) << c.payload << ": " << r.error();
        EXPECT_EQ(r->host, c.want.host);
        EXPECT_EQ(r->port, c.want.port);
        EXPECT_EQ(r->username, c.want.username);
        EXPECT_EQ(r->password, c.want.password);
        EXPECT_EQ(r->password_ref, c.want.password_ref);
        EXPECT_EQ(r->encoding, c.want.encoding);
    }
}

// Missing fields are reported in the order host, port, username, whatever the order of the keys.
// Port 65536 is one above the largest u16. An array needs all 6 elements, nulls included: 5 and 7
// fail with different messages.
TEST(TelnetConnectionRecord, Failures) {
    struct {
        const char* payload;
        std::string error;
    } cases[] = {
        {R"({})", kWrap + "command start_telnet_terminal missing required key connection"},
        {R"({"connection": {}})", kWrap + "missing field `host`"},
        {R"({"connection": {"username": "u", "port": 1}})", kWrap + "missing field `host`"},
        {R"({"connection": {"host": "h", "username": "u"}})", kWrap + "missing field `port`"},
        {R"({"connection": {"host": "h", "port": 1}})", kWrap + "missing field `username`"},
        {R"({"connection": {"host": "h", "port": 65536, "username": "u"}})",
         kWrap + "invalid value: integer `65536`, expected u16"},
        {R"({"connection": {"host": 5, "port": 1, "username": "u"}})",
         kWrap + "invalid type: integer `5`, expected a string"},
        {R"({"connection": {"host": "h", "port": 1, "username": null}})",
         kWrap + "invalid type: null, expected a string"},
        {R"({"connection": {"host": "h", "port": 1, "username": "u", "password": 7}})",
         kWrap + "invalid type: integer `7`, expected a string"},
        {R"({"connection": "h"})",
         kWrap + "invalid type: string \"h\", expected struct TelnetConnectionConfig"},
        {R"({"connection": null})",
         kWrap + "invalid type: null, expected struct TelnetConnectionConfig"},
        {R"({"connection": ["h", 23, "u", null, null]})",
         kWrap + "invalid length 5, expected struct TelnetConnectionConfig with 6 elements"},
        {R"({"connection": ["h", 23, "u", null, null, null, null]})",
         kWrap + "invalid length 7, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto r = read(c.payload);
        // r.error() may be read only when there is no value, so a wrongly accepted payload has to
        // end the test here.
        ASSERT_FALSE(r.has_value()) << c.payload;
        EXPECT_EQ(r.error(), c.error) << c.payload;
    }
}

}  // namespace
}  // namespace vorla::telnet
