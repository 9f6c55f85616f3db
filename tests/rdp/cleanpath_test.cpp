/*
 * Pins down the DER codec for RDCleanPath messages: the exact octets of each PDU, the refusals
 * with their offsets, recognising a message from its first octets, and telling PDU kinds apart by
 * the fields present. Octets are written as hex text; hex turns them into input for decode and
 * detect, and to_hex turns encoder output back for comparison. PDUs come from request, make_error
 * and make_response, with single fields set by hand where a case needs an unusual mix.
 */
#include "rdp/cleanpath.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vorla::rdp {
namespace {

// Reads pairs separated by any white space, so literals joined with a leading blank work, and
// empty text gives no octets. Text that is not hex makes std::stoul throw, which fails the test.
Octets hex(std::string_view text) {
    Octets out;
    std::istringstream in{std::string(text)};
    std::string byte;
    while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

// Uses the same upper-case, single-blank form as the literals in the tables, so a mismatch prints
// as two comparable lines.
std::string to_hex(const Octets& o) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (auto b : o) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Octets text_octets(std::string_view s) { return Octets(s.begin(), s.end()); }

// Sets just the three fields that a complete request needs; the version keeps its default, and the
// other fields stay absent.
RdCleanPathPdu request(std::string destination, std::string token, Octets x224) {
    RdCleanPathPdu p;
    p.destination = std::move(destination);
    p.proxy_auth = std::move(token);
    p.x224_connection_pdu = std::move(x224);
    return p;
}

struct RoundTrip {
    const char* name;
    RdCleanPathPdu pdu;
    const char* octets;
};

// Each PDU encodes to exactly these octets and decodes back to the same PDU.
TEST(RdCleanPathCodec, EncodesAndDecodesByteForByte) {
    // Values are chosen for their encoding: 200 and 0x80 have the top bit set, so each INTEGER
    // gets a leading 00 to stay positive (00 C8, 00 80), while 10061 is 27 4D and needs none.
    RdCleanPathPdu full_error = make_error(2, 200);
    full_error.error->wsa_last_error = 10061;
    full_error.error->tls_alert_code = 0x80;
    full_error.x224_connection_pdu = hex("03 00 00 04");
    RdCleanPathPdu optional_text = request("h:1", "t", hex("03 00 00 04"));
    optional_text.server_auth = "a";
    optional_text.preconnection_blob = "b";

    // The shortest case reads: 30 06 is a SEQUENCE of 6 octets, A0 04 is field 0 with 4 octets,
    // and 02 02 0D 3E is the INTEGER 3390. Each further field adds its own tag from A1 to A9. An
    // empty certificate chain is still written, as A7 02 30 00, and so stays distinct from an
    // absent one.
    const RoundTrip cases[] = {
        {"version alone", RdCleanPathPdu{}, "30 06 A0 04 02 02 0D 3E"},
        {"401 error", make_error(1, 401),
         "30 15 A0 04 02 02 0D 3E A1 0D 30 0B A0 03 02 01 01 A1 04 02 02 01 91"},
        {"403 error", make_error(1, 403),
         "30 15 A0 04 02 02 0D 3E A1 0D 30 0B A0 03 02 01 01 A1 04 02 02 01 93"},
        {"error code only", make_error(1, std::nullopt),
         "30 0F A0 04 02 02 0D 3E A1 07 30 05 A0 03 02 01 01"},
        {"negotiation error with every error field", full_error,
         "30 29 A0 04 02 02 0D 3E A1 19 30 17 A0 03 02 01 02 A1 04 02 02 00 C8"
         " A2 04 02 02 27 4D A3 04 02 02 00 80 A6 06 04 04 03 00 00 04"},
        {"response with an empty chain", make_response("1.2", hex("03 00 00 04"), {}),
         "30 19 A0 04 02 02 0D 3E A6 06 04 04 03 00 00 04 A7 02 30 00 A9 05 0C 03 31 2E 32"},
        {"response with three certificates, one empty",
         make_response("::1", hex("03 00 00 04"), {hex("01 02"), hex("03"), {}}),
         "30 22 A0 04 02 02 0D 3E A6 06 04 04 03 00 00 04 A7 0B 30 09 04 02 01 02 04 01 03 04 00"
         " A9 05 0C 03 3A 3A 31"},
        {"request", request("h:1", "t", hex("03 00 00 04")),
         "30 1A A0 04 02 02 0D 3E A2 05 0C 03 68 3A 31 A3 03 0C 01 74 A6 06 04 04 03 00 00 04"},
        {"request with the optional texts", optional_text,
         "30 24 A0 04 02 02 0D 3E A2 05 0C 03 68 3A 31 A3 03 0C 01 74 A4 03 0C 01 61"
         " A5 03 0C 01 62 A6 06 04 04 03 00 00 04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto encoded = encode(c.pdu);
        ASSERT_TRUE(encoded) << encoded.error();
        EXPECT_EQ(to_hex(*encoded), c.octets);
        // Decodes the written-out octets, not the encoder's output, so matching mistakes in both
        // directions cannot cancel out.
        auto decoded = decode(hex(c.octets));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, c.pdu);
    }
}

// A certificate of n octets gets the shortest length form for n.
TEST(RdCleanPathCodec, UsesTheShortestLongFormLengths) {
    // The sizes sit on the borders between forms: up to 127 the length is a single octet, 128 to
    // 255 needs 81 and one octet, and 256 needs 82 and two. 70000 is 01 11 70 and takes 83 with
    // three.
    struct Case {
        std::size_t size;
        const char* cert_header;
    } cases[] = {{127, "04 7F"},
                 {128, "04 81 80"},
                 {255, "04 81 FF"},
                 {256, "04 82 01 00"},
                 {70000, "04 83 01 11 70"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The filler AB cannot be mistaken for the header searched for below, which starts with
        // 04.
        auto pdu = make_response("a", hex("03 00 00 04"), {Octets(c.size, 0xAB)});
        auto encoded = encode(pdu);
        ASSERT_TRUE(encoded);
        auto header = hex(c.cert_header);
        EXPECT_NE(std::search(encoded->begin(), encoded->end(), header.begin(), header.end()),
                  encoded->end());
        auto decoded = decode(*encoded);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, pdu);
    }
}

// The texts are compared whole, offset included. For a bad value the offset is that of the inner
// element: the version INTEGER starts at 4, after two 2-octet headers. Length faults may point at
// the element or at its length octet: 81 06 is reported at 0, 82 00 06 at 1. For surplus octets it
// is the first of them, as at 13 behind a destination that starts at 10 and takes 3.
TEST(RdCleanPathCodec, RefusesWhatStrictDerForbids) {
    struct Case {
        const char* name;
        const char* octets;
        const char* message;
    } cases[] = {
        {"non-minimal outer length", "30 81 06 A0 04 02 02 0D 3E",
         "invalid DER at offset 0: non-minimal length"},
        {"length with a leading zero octet", "30 82 00 06 A0 04 02 02 0D 3E",
         "invalid DER at offset 1: non-minimal length"},
        {"non-minimal integer", "30 07 A0 05 02 03 00 0D 3E",
         "invalid DER at offset 4: non-minimal INTEGER"},
        {"indefinite length", "30 80 A0 04 02 02 0D 3E 00 00",
         "invalid DER at offset 1: indefinite length"},
        {"trailing octets", "30 06 A0 04 02 02 0D 3E 00",
         "invalid DER at offset 8: octets after the outer SEQUENCE"},
        {"cut short", "30 06 A0 04 02 02 0D", "invalid DER at offset 0: length exceeds the input"},
        {"empty input", "", "invalid DER at offset 0: missing element"},
        {"not a SEQUENCE", "31 06 A0 04 02 02 0D 3E",
         "invalid DER at offset 0: expected a SEQUENCE"},
        {"no version", "30 00", "invalid DER at offset 0: missing version"},
        {"negative version", "30 05 A0 03 02 01 FF",
         "invalid DER at offset 4: version out of range"},
        {"version above 64 bits", "30 0D A0 0B 02 09 01 00 00 00 00 00 00 00 00",
         "invalid DER at offset 4: version out of range"},
        {"error code above 16 bits", "30 11 A0 04 02 02 0D 3E A1 09 30 07 A0 05 02 03 01 00 00",
         "invalid DER at offset 14: error code out of range"},
        {"TLS alert above 8 bits",
         "30 15 A0 04 02 02 0D 3E A1 0D 30 0B A0 03 02 01 01 A3 04 02 02 01 00",
         "invalid DER at offset 19: TLS alert code out of range"},
        {"error record without a code", "30 0C A0 04 02 02 0D 3E A1 04 30 02 A1 00",
         "invalid DER at offset 14: missing element"},
        {"fields out of order", "30 0B A2 03 0C 01 61 A0 04 02 02 0D 3E",
         "invalid DER at offset 7: field out of order or repeated"},
        {"repeated field", "30 0C A0 04 02 02 0D 3E A0 04 02 02 0D 3E",
         "invalid DER at offset 8: field out of order or repeated"},
        {"unused tag 8", "30 0B A0 04 02 02 0D 3E A8 03 0C 01 61",
         "invalid DER at offset 8: unexpected tag"},
        {"wrong inner type", "30 0B A0 04 02 02 0D 3E A2 03 04 01 61",
         "invalid DER at offset 10: unexpected tag for destination"},
        {"two values in one field", "30 0E A0 04 02 02 0D 3E A2 06 0C 01 61 0C 01 62",
         "invalid DER at offset 13: octets after destination"},
        {"destination not UTF-8", "30 0B A0 04 02 02 0D 3E A2 03 0C 01 FF",
         "invalid DER at offset 10: destination is not UTF-8"},
        {"certificate not an OCTET STRING", "30 0C A0 04 02 02 0D 3E A7 04 30 02 0C 00",
         "invalid DER at offset 12: unexpected tag for server_cert_chain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode(hex(c.octets));
        // Stops the test here if decoding succeeded, because there would be no error to read in
        // the next line.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.message);
    }
}

// Three records lack the code: one holds a foreign element, one starts with a later field, and one
// is empty. Only the empty one has its message fixed, at offset 10, where the record's own
// SEQUENCE begins.
TEST(RdCleanPathCodec, ErrorRecordWithoutCodeIsRefused) {
    auto decoded = decode(hex("30 0C A0 04 02 02 0D 3E A1 04 30 02 05 00"));
    ASSERT_FALSE(decoded);
    auto no_code = decode(hex("30 0E A0 04 02 02 0D 3E A1 06 30 04 A2 02 02 00"));
    ASSERT_FALSE(no_code);
    auto empty = decode(hex("30 0A A0 04 02 02 0D 3E A1 02 30 00"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "invalid DER at offset 10: missing error code");
}

TEST(RdCleanPathCodec, DetectsTheStartOfAMessage) {
    using K = DetectResult::Kind;
    // A std::string and not a literal pointer, so that a case below can append more octets with +.
    const std::string error401 =
        "30 15 A0 04 02 02 0D 3E A1 0D 30 0B A0 03 02 01 01 A1 04 02 02 01 91";
    struct Case {
        const char* name;
        std::string octets;
        K kind;
        // Header plus content: 30 15 means 2 + 21 = 23, and 30 82 01 00 means 4 + 256 = 260. Cases
        // with another outcome leave it at 0, as the loop reads it only for Detected.
        std::size_t total = 0;
    } cases[] = {
        {"whole PDU", error401, K::Detected, 23},
        {"PDU with more data after it", error401 + " 01 02 03", K::Detected, 23},
        {"header and version only", "30 15 A0 04 02 02 0D 3E", K::Detected, 23},
        {"long outer length", "30 82 01 00 A0 04 02 02 0D 3E", K::Detected, 260},
        {"first 4 octets", "30 15 A0 04", K::NotEnough},
        {"one octet", "30", K::NotEnough},
        {"nothing", "", K::NotEnough},
        {"cut inside the long length", "30 82 01", K::NotEnough},
        {"first field is not the version", "30 05 A2 03 0C 01 61", K::NotEnough},
        {"version 3389", "30 06 A0 04 02 02 0D 3D", K::Failed},
        {"indefinite outer length", "30 80 A0 04 02 02 0D 3E", K::Failed},
        {"non-minimal version", "30 07 A0 05 02 03 00 0D 3E", K::Failed},
        {"version not an INTEGER", "30 06 A0 04 04 02 0D 3E", K::Failed},
        {"any outer tag", "31 06 A0 04 02 02 0D 3E", K::Detected, 8},
    };
    // Detection needs only the outer header and the version, not the whole PDU. A prefix that is
    // too short asks for more, and so does a first field other than the version; a wrong or badly
    // encoded version fails. The outer tag is not examined, so 31 is detected like 30.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = detect(hex(c.octets));
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == K::Detected) {
            EXPECT_EQ(r.detected.version, kRdCleanPathVersion);
            EXPECT_EQ(r.detected.total_length, c.total);
        }
    }
}

// A destination makes it a request even when a server address is present too; a server address
// alone makes it a response. Absent fields are reported one at a time: a request lacking both
// token and X.224 data names proxy_auth. With neither address the error record is what counts, and
// only code 2 together with X.224 data is a negotiation error.
TEST(RdCleanPathCodec, ClassifiesByTheFieldsPresent) {
    // Builds a PDU by letting the lambda change an empty one, which allows the incomplete mixes
    // that the helpers do not produce.
    auto with = [](auto f) {
        RdCleanPathPdu p;
        f(p);
        return p;
    };
    struct Case {
        const char* name;
        RdCleanPathPdu pdu;
        // Holds either the kind or the exact error text, so one comparison in the loop covers both
        // outcomes.
        std::expected<PduKind, std::string> want;
    } cases[] = {
        {"request", request("h:1", "t", hex("03")), PduKind::Request},
        {"request without token or X.224", with([](RdCleanPathPdu& p) { p.destination = "h:1"; }),
         std::unexpected("RDCleanPath is missing proxy_auth field")},
        {"request without X.224", with([](RdCleanPathPdu& p) {
             p.destination = "h:1";
             p.proxy_auth = "t";
         }),
         std::unexpected("RDCleanPath is missing x224_connection_pdu field")},
        {"destination and server address", with([](RdCleanPathPdu& p) {
             p = request("h:1", "t", hex("03"));
             p.server_addr = "1.2.3.4";
         }),
         PduKind::Request},
        {"response", make_response("a", hex("03"), {}), PduKind::Response},
        {"response without X.224", with([](RdCleanPathPdu& p) { p.server_addr = "a"; }),
         std::unexpected("RDCleanPath is missing x224_connection_pdu field")},
        {"response without chain", with([](RdCleanPathPdu& p) {
             p.server_addr = "a";
             p.x224_connection_pdu = hex("03");
         }),
         std::unexpected("RDCleanPath is missing server_cert_chain field")},
        {"nothing at all", RdCleanPathPdu{}, std::unexpected("RDCleanPath is missing error field")},
        {"general error", make_error(1, 401), PduKind::GeneralError},
        {"code 2 without X.224", make_error(2, std::nullopt), PduKind::GeneralError},
        {"code 2 with X.224", with([](RdCleanPathPdu& p) {
             p = make_error(2, std::nullopt);
             p.x224_connection_pdu = hex("03");
         }),
         PduKind::NegotiationError},
        {"code 1 with X.224", with([](RdCleanPathPdu& p) {
             p = make_error(1, std::nullopt);
             p.x224_connection_pdu = hex("03");
         }),
         PduKind::GeneralError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.pdu), c.want);
    }
}

// Text is checked when encoding as well, so a PDU that decode would refuse for this reason is not
// produced. The message has no offset, since there is no input to point into.
TEST(RdCleanPathCodec, EncodeRefusesTextThatIsNotUtf8) {
    auto r = encode(request("h\xFF:1", "t", hex("03")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid DER value: destination is not UTF-8");
    // A name beyond ASCII is accepted as long as it is UTF-8. The single octet "x" is no real
    // X.224 packet, yet it passes, as encode does not examine those octets.
    EXPECT_TRUE(encode(request("höst:1", "t", text_octets("x"))));
}

}  // namespace
}  // namespace vorla::rdp
