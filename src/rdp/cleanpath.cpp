/*
 * Converts RDCleanPath messages between DER octets and RdCleanPathPdu. detect reads just the outer
 * header and the version field to tell whether a buffer starts such a message and how long the
 * whole is; decode wants exactly one whole message, and classify derives its kind from the fields
 * present. The readers share no state: they pass offsets into one input span and hand back a
 * Fault, whose truncated flag matters to detect alone. encode works from the inside out, since
 * each length stands before its content, and writes fields in the ascending order that decode
 * insists on.
 */
#include "rdp/cleanpath.hpp"

#include <limits>

#include "platform/utf8.hpp"

namespace vorla::rdp {

namespace {

using Span = std::span<const std::uint8_t>;

constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kUtf8String = 0x0C;
constexpr std::uint8_t kSequence = 0x30;
// Field n of a message has the identifier 0xA0 + n, so field 9 is 0xA9.
constexpr std::uint8_t kContext = 0xA0;  // constructed, context-specific, number 0

// Offsets in messages are from the start of the whole input.
struct Fault {
    // detect answers NotEnough when this is set and Failed when it is not; decode passes on only
    // the text.
    bool truncated;  // the input ended inside an element
    std::string text;
};

Fault fault_at(std::size_t offset, std::string_view what, bool truncated = false) {
    return Fault{truncated,
                 "invalid DER at offset " + std::to_string(offset) + ": " + std::string(what)};
}

// Holds offsets into the whole input rather than pointers. When it comes straight from
// read_header, end() may lie beyond the octets that have arrived; read_element rules that out.
struct Element {
    std::size_t start;         // offset of the identifier
    std::size_t content;       // offset of the first content octet
    std::size_t length;        // content length
    std::uint32_t tag_number;  // low-tag identifiers keep their whole first octet in `identifier`
    std::uint8_t identifier;
    std::size_t end() const { return content + length; }
};

// Reads an identifier and a definite length at `pos`; the contents are not looked at. High tag
// numbers are read only when allowed (the start of detection).
std::expected<Element, Fault> read_header(Span in, std::size_t pos, std::size_t limit,
                                          bool allow_high_tag = false) {
    Element e{};
    e.start = pos;
    // limit is the end of the enclosing element or of the input, and it is tested before each
    // octet is read.
    if (pos >= limit) return std::unexpected(fault_at(pos, "missing element", true));
    e.identifier = in[pos++];
    e.tag_number = e.identifier & 0x1F;
    // Five low bits all set mean that the tag number follows in groups of seven bits, highest
    // first, with the top bit set on all but the last: 81 00 gives 128.
    if (e.tag_number == 0x1F) {
        if (!allow_high_tag) return std::unexpected(fault_at(e.start, "unexpected tag"));
        std::uint32_t n = 0;
        for (;;) {
            if (pos >= limit) return std::unexpected(fault_at(pos, "truncated tag", true));
            std::uint8_t b = in[pos++];
            // Tested before the shift, because a larger n would lose its top bits when moved left
            // by seven.
            if (n > (std::numeric_limits<std::uint32_t>::max() >> 7))
                return std::unexpected(fault_at(e.start, "tag number too large"));
            n = (n << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        e.tag_number = n;
    }
    if (pos >= limit) return std::unexpected(fault_at(pos, "truncated length", true));
    std::uint8_t first = in[pos++];
    if (first < 0x80) {
        e.length = first;
    } else if (first == 0x80) {
        return std::unexpected(fault_at(pos - 1, "indefinite length"));
    } else {
        // In the long form the low seven bits count the length octets that follow: 82 01 2C has a
        // count of 2 and a length of 0x012C, which is 300.
        std::size_t count = first & 0x7F;
        // Four octets hold at most 2^32 - 1, so the sum below can't overflow a 32-bit size.
        if (count > 4) return std::unexpected(fault_at(pos - 1, "length too large"));
        if (limit - pos < count) return std::unexpected(fault_at(pos, "truncated length", true));
        // count is at least 1 here, as 0x80 was refused above, so in[pos] exists. DER allows one
        // encoding per length, which rules out leading zeros.
        if (in[pos] == 0) return std::unexpected(fault_at(pos - 1, "non-minimal length"));
        std::size_t len = 0;
        for (std::size_t i = 0; i < count; ++i) len = (len << 8) | in[pos++];
        // A length under 128 has to use the short form, so 81 05 is refused.
        if (len < 0x80) return std::unexpected(fault_at(e.start, "non-minimal length"));
        e.length = len;
    }
    e.content = pos;
    return e;
}

// A header whose contents lie within `limit`.
std::expected<Element, Fault> read_element(Span in, std::size_t pos, std::size_t limit) {
    auto e = read_header(in, pos, limit);
    // content never exceeds limit after read_header, so the subtraction can't wrap, whereas
    // content + length could. An element that overruns its parent is also marked truncated, even
    // if the input itself is complete.
    if (e && limit - e->content < e->length)
        return std::unexpected(fault_at(e->start, "length exceeds the input", true));
    return e;
}

// The one element of an EXPLICIT wrapper, with the universal tag the field needs.
std::expected<Element, Fault> read_wrapped(Span in, const Element& wrapper, std::uint8_t tag,
                                           std::string_view field) {
    auto inner = read_element(in, wrapper.content, wrapper.end());
    if (!inner) return std::unexpected(inner.error());
    if (inner->identifier != tag)
        return std::unexpected(fault_at(inner->start, "unexpected tag for " + std::string(field)));
    // The wrapper must hold this one element and nothing after it; otherwise extra octets would be
    // dropped unnoticed.
    if (inner->end() != wrapper.end())
        return std::unexpected(fault_at(inner->end(), "octets after " + std::string(field)));
    return inner;
}

std::expected<std::uint64_t, Fault> read_unsigned(Span in, const Element& e, std::uint64_t max,
                                                  std::string_view field) {
    if (e.length == 0) return std::unexpected(fault_at(e.start, "empty INTEGER"));
    const std::uint8_t* c = in.data() + e.content;
    // A leading 00 is allowed only when the next octet has its top bit set, and a leading FF only
    // when it has not. So 00 80 is a valid 128, while 00 7F must be written as 7F.
    if (e.length > 1 && ((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80))))
        return std::unexpected(fault_at(e.start, "non-minimal INTEGER"));
    // INTEGER is two's complement, so a set top bit means a negative number, which no field here
    // accepts.
    if (c[0] & 0x80)
        return std::unexpected(fault_at(e.start, std::string(field) + " out of range"));
    // Skipping the sign octet lets a nine-octet encoding such as 00 FF .. FF fill all 64 bits. For
    // the single octet 00 the loop below doesn't run and the value stays 0.
    std::size_t skip = c[0] == 0x00 ? 1 : 0;
    if (e.length - skip > 8)
        return std::unexpected(fault_at(e.start, std::string(field) + " out of range"));
    std::uint64_t v = 0;
    for (std::size_t i = skip; i < e.length; ++i) v = (v << 8) | c[i];
    // Callers choose max to fit the type they store into, so their later narrowing casts lose
    // nothing.
    if (v > max) return std::unexpected(fault_at(e.start, std::string(field) + " out of range"));
    return v;
}

std::expected<std::uint64_t, Fault> read_wrapped_unsigned(Span in, const Element& wrapper,
                                                          std::uint64_t max,
                                                          std::string_view field) {
    auto inner = read_wrapped(in, wrapper, kInteger, field);
    if (!inner) return std::unexpected(inner.error());
    return read_unsigned(in, *inner, max, field);
}

std::expected<std::string, Fault> read_wrapped_text(Span in, const Element& wrapper,
                                                    std::string_view field) {
    auto inner = read_wrapped(in, wrapper, kUtf8String, field);
    if (!inner) return std::unexpected(inner.error());
    std::string text(reinterpret_cast<const char*>(in.data() + inner->content), inner->length);
    // encode makes the same test, so text accepted here can be encoded again.
    if (!platform::is_valid_utf8(text))
        return std::unexpected(fault_at(inner->start, std::string(field) + " is not UTF-8"));
    return text;
}

// Copies the octets, so the decoded message doesn't depend on the caller's buffer.
Octets copy_content(Span in, const Element& e) {
    return Octets(in.begin() + static_cast<std::ptrdiff_t>(e.content),
                  in.begin() + static_cast<std::ptrdiff_t>(e.end()));
}

// Walks the EXPLICIT fields of a SEQUENCE in strictly increasing tag order.
template <class OnField>
std::optional<Fault> each_field(Span in, const Element& seq, std::uint32_t highest,
                                OnField on_field) {
    std::size_t pos = seq.content;
    // Starts below 0 so that field 0 may come first.
    int last = -1;
    while (pos < seq.end()) {
        auto f = read_element(in, pos, seq.end());
        if (!f) return f.error();
        // An identifier below 0xA0 wraps to a huge number and fails the next test. The mask keeps
        // the class and constructed bits: 0xA3 passes as field 3, while 0x83 is primitive and is
        // refused.
        std::uint32_t number = f->identifier - kContext;
        if ((f->identifier & 0xE0) != kContext || number > highest)
            return fault_at(f->start, "unexpected tag");
        // Because the order is strict, this also catches duplicates. Gaps are fine: an absent
        // field just never reaches on_field, and the caller must check for those it requires.
        if (static_cast<int>(number) <= last)
            return fault_at(f->start, "field out of order or repeated");
        last = static_cast<int>(number);
        // The callback gets the wrapper element, not its content, and a fault from it ends the
        // walk at once.
        if (auto err = on_field(number, *f)) return err;
        pos = f->end();
    }
    return std::nullopt;
}

std::expected<RdCleanPathError, Fault> read_error_record(Span in, const Element& wrapper) {
    auto seq = read_wrapped(in, wrapper, kSequence, "error");
    if (!seq) return std::unexpected(seq.error());
    RdCleanPathError out;
    bool have_code = false;
    auto err =
        each_field(in, *seq, 3, [&](std::uint32_t n, const Element& f) -> std::optional<Fault> {
            // The TLS alert code is stored in eight bits and the other three in sixteen.
            // each_field was given 3 as the highest number, so n stays within names.
            std::uint64_t max = n == 3 ? 0xFF : 0xFFFF;
            static constexpr std::string_view names[] = {"error code", "HTTP status code",
                                                         "socket error code", "TLS alert code"};
            auto v = read_wrapped_unsigned(in, f, max, names[n]);
            if (!v) return v.error();
            switch (n) {
                case 0:
                    out.error_code = static_cast<std::uint16_t>(*v);
                    have_code = true;
                    break;
                case 1:
                    out.http_status_code = static_cast<std::uint16_t>(*v);
                    break;
                case 2:
                    out.wsa_last_error = static_cast<std::uint16_t>(*v);
                    break;
                default:
                    out.tls_alert_code = static_cast<std::uint8_t>(*v);
                    break;
            }
            return std::nullopt;
        });
    if (err) return std::unexpected(*err);
    // Of the four fields only the error code is required, so an empty SEQUENCE ends here.
    if (!have_code) return std::unexpected(fault_at(seq->start, "missing error code"));
    return out;
}

std::expected<std::vector<Octets>, Fault> read_cert_chain(Span in, const Element& wrapper) {
    auto seq = read_wrapped(in, wrapper, kSequence, "server_cert_chain");
    if (!seq) return std::unexpected(seq.error());
    std::vector<Octets> chain;
    // An empty SEQUENCE gives an empty chain, which still counts as a present field for classify.
    for (std::size_t pos = seq->content; pos < seq->end();) {
        auto cert = read_element(in, pos, seq->end());
        if (!cert) return std::unexpected(cert.error());
        if (cert->identifier != kOctetString)
            return std::unexpected(fault_at(cert->start, "unexpected tag for server_cert_chain"));
        chain.push_back(copy_content(in, *cert));
        pos = cert->end();
    }
    return chain;
}

// --- encoding ---------------------------------------------------------------------------

void put_length(Octets& out, std::size_t len) {
    // Writes the shortest form, the only one read_header accepts.
    if (len < 0x80) {
        out.push_back(static_cast<std::uint8_t>(len));
        return;
    }
    std::uint8_t bytes[sizeof(std::size_t)];
    std::size_t n = 0;
    // Collects the octets lowest first, to be written in reverse: 300 gives 2C, 01 and goes out as
    // 82 01 2C. Stopping at zero keeps leading zeros out.
    for (std::size_t v = len; v != 0; v >>= 8) bytes[n++] = static_cast<std::uint8_t>(v & 0xFF);
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
    while (n > 0) out.push_back(bytes[--n]);
}

Octets tlv(std::uint8_t identifier, const Octets& content) {
    Octets out;
    // Room for one identifier octet and up to nine length octets, so the inserts below need no
    // second allocation.
    out.reserve(content.size() + 10);
    out.push_back(identifier);
    put_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Octets integer(std::uint64_t v) {
    Octets c;
    for (int shift = 56; shift >= 0; shift -= 8) {
        auto b = static_cast<std::uint8_t>((v >> shift) & 0xFF);
        // Drops leading zero octets but keeps the last one, so 0 is encoded as 00 and not as an
        // empty INTEGER, which read_unsigned refuses.
        if (c.empty() && b == 0 && shift != 0) continue;
        // Without this sign octet a value such as 200 (C8) would read back as negative; it goes
        // out as 02 02 00 C8.
        if (c.empty() && (b & 0x80)) c.push_back(0x00);
        c.push_back(b);
    }
    return tlv(kInteger, c);
}

// The number must stay below 31, since a low part of 0x1F announces a multi-octet tag.
Octets explicit_field(std::uint32_t number, const Octets& inner) {
    return tlv(static_cast<std::uint8_t>(kContext + number), inner);
}

void append(Octets& out, const Octets& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

DetectResult detect(std::span<const std::uint8_t> octets) {
    constexpr DetectResult not_enough{DetectResult::Kind::NotEnough};
    constexpr DetectResult failed{DetectResult::Kind::Failed};
    // The outer header alone: its contents need not have arrived yet.
    Span in = octets;
    auto outer = read_header(in, 0, in.size(), true);
    // A header cut short may still become valid with more data; other faults can't be mended by
    // waiting.
    if (!outer) return outer.error().truncated ? not_enough : failed;
    auto version = read_header(in, outer->content, in.size(), true);
    if (!version) return version.error().truncated ? not_enough : failed;
    if (version->identifier != kContext) return not_enough;
    // Waits for the whole version field, so a fault found while reading it below is final,
    // whatever its truncated flag says.
    if (in.size() - version->content < version->length) return not_enough;
    auto value =
        read_wrapped_unsigned(in, *version, std::numeric_limits<std::uint64_t>::max(), "version");
    if (!value || *value != kRdCleanPathVersion) return failed;
    // The total is header plus content: an outer header of 30 82 01 2C gives 4 + 300 = 304 octets.
    // That may be more than has arrived, so the caller has to collect that many before calling
    // decode.
    return DetectResult{DetectResult::Kind::Detected,
                        Detected{*value, outer->content + outer->length}};
}

std::expected<RdCleanPathPdu, std::string> decode(std::span<const std::uint8_t> octets) {
    Span in = octets;
    auto outer = read_element(in, 0, in.size());
    if (!outer) return std::unexpected(outer.error().text);
    if (outer->identifier != kSequence)
        return std::unexpected(fault_at(0, "expected a SEQUENCE").text);
    // The span must end with the message, so a caller holding more data has to cut it to the
    // length detect reported.
    if (outer->end() != in.size())
        return std::unexpected(fault_at(outer->end(), "octets after the outer SEQUENCE").text);

    RdCleanPathPdu pdu;
    bool have_version = false;
    // Field 8 passes the limit of 9 but has no case of its own, so it ends in the default branch
    // as an unexpected tag.
    auto err =
        each_field(in, *outer, 9, [&](std::uint32_t n, const Element& f) -> std::optional<Fault> {
            switch (n) {
                case 0: {
                    auto v = read_wrapped_unsigned(in, f, std::numeric_limits<std::uint64_t>::max(),
                                                   "version");
                    if (!v) return v.error();
                    pdu.version = *v;
                    have_version = true;
                    return std::nullopt;
                }
                case 1: {
                    auto e = read_error_record(in, f);
                    if (!e) return e.error();
                    pdu.error = *e;
                    return std::nullopt;
                }
                case 2:
                case 3:
                case 4:
                case 5:
                case 9: {
                    static constexpr std::string_view names[] = {"",
                                                                 "",
                                                                 "destination",
                                                                 "proxy_auth",
                                                                 "server_auth",
                                                                 "preconnection_blob",
                                                                 "",
                                                                 "",
                                                                 "",
                                                                 "server_addr"};
                    auto t = read_wrapped_text(in, f, names[n]);
                    if (!t) return t.error();
                    // Indexed by field number like names; the null slots belong to numbers that
                    // don't reach this case.
                    std::optional<std::string>* slots[] = {
                        nullptr,         nullptr,          &pdu.destination,
                        &pdu.proxy_auth, &pdu.server_auth, &pdu.preconnection_blob,
                        nullptr,         nullptr,          nullptr,
                        &pdu.server_addr};
                    *slots[n] = std::move(*t);
                    return std::nullopt;
                }
                case 6: {
                    auto o = read_wrapped(in, f, kOctetString, "x224_connection_pdu");
                    if (!o) return o.error();
                    pdu.x224_connection_pdu = copy_content(in, *o);
                    return std::nullopt;
                }
                case 7: {
                    auto chain = read_cert_chain(in, f);
                    if (!chain) return chain.error();
                    pdu.server_cert_chain = std::move(*chain);
                    return std::nullopt;
                }
                default:
                    return fault_at(f.start, "unexpected tag");
            }
        });
    if (err) return std::unexpected(err->text);
    // The version must be present but its value isn't compared here; detect does that. Which other
    // fields are needed depends on the kind, so that is left to classify.
    if (!have_version) return std::unexpected(fault_at(0, "missing version").text);
    return pdu;
}

// The first field found decides, in the order destination, server_addr, error. A message with both
// a destination and an error is therefore a Request, and the error isn't looked at.
std::expected<PduKind, std::string> classify(const RdCleanPathPdu& pdu) {
    auto missing = [](std::string_view field) {
        return std::unexpected("RDCleanPath is missing " + std::string(field) + " field");
    };
    if (pdu.destination) {
        if (!pdu.proxy_auth) return missing("proxy_auth");
        if (!pdu.x224_connection_pdu) return missing("x224_connection_pdu");
        return PduKind::Request;
    }
    if (pdu.server_addr) {
        if (!pdu.x224_connection_pdu) return missing("x224_connection_pdu");
        if (!pdu.server_cert_chain) return missing("server_cert_chain");
        return PduKind::Response;
    }
    if (!pdu.error) return missing("error");
    // The code alone is not enough: without the X.224 PDU the message counts as a general error.
    if (pdu.error->error_code == kNegotiationErrorCode && pdu.x224_connection_pdu)
        return PduKind::NegotiationError;
    return PduKind::GeneralError;
}

// Returns an error only for text that isn't UTF-8. It doesn't check that the fields form a valid
// kind; classify does that.
std::expected<Octets, std::string> encode(const RdCleanPathPdu& pdu) {
    Octets body = explicit_field(0, integer(pdu.version));
    if (pdu.error) {
        const auto& e = *pdu.error;
        Octets rec = explicit_field(0, integer(e.error_code));
        if (e.http_status_code) append(rec, explicit_field(1, integer(*e.http_status_code)));
        if (e.wsa_last_error) append(rec, explicit_field(2, integer(*e.wsa_last_error)));
        if (e.tls_alert_code) append(rec, explicit_field(3, integer(*e.tls_alert_code)));
        append(body, explicit_field(1, tlv(kSequence, rec)));
    }
    // Points at the optional inside pdu instead of copying it, so it must not outlive the call.
    struct TextField {
        std::uint32_t number;
        const std::optional<std::string>* value;
        std::string_view name;
    };
    // Appends one text field to body. An empty result means success, including for an absent
    // field, which writes nothing; a string is the error message.
    auto text = [&](const TextField& f) -> std::optional<std::string> {
        if (!*f.value) return std::nullopt;
        if (!platform::is_valid_utf8(**f.value))
            return "invalid DER value: " + std::string(f.name) + " is not UTF-8";
        append(body, explicit_field(f.number, tlv(kUtf8String,
                                                  Octets((*f.value)->begin(), (*f.value)->end()))));
        return std::nullopt;
    };
    for (const TextField& f : {TextField{2, &pdu.destination, "destination"},
                               TextField{3, &pdu.proxy_auth, "proxy_auth"},
                               TextField{4, &pdu.server_auth, "server_auth"},
                               TextField{5, &pdu.preconnection_blob, "preconnection_blob"}}) {
        if (auto e = text(f)) return std::unexpected(*e);
    }
    if (pdu.x224_connection_pdu)
        append(body, explicit_field(6, tlv(kOctetString, *pdu.x224_connection_pdu)));
    if (pdu.server_cert_chain) {
        // An empty chain is written as an empty SEQUENCE, so it stays distinct from an absent one
        // after decoding.
        Octets seq;
        for (const auto& cert : *pdu.server_cert_chain) append(seq, tlv(kOctetString, cert));
        append(body, explicit_field(7, tlv(kSequence, seq)));
    }
    // Kept apart from the loop above because field 9 has to follow fields 6 and 7; each_field
    // would refuse it any earlier.
    if (auto e = text(TextField{9, &pdu.server_addr, "server_addr"})) return std::unexpected(*e);
    return tlv(kSequence, body);
}

// Fills the three fields classify wants for a Response and leaves destination unset, which would
// otherwise turn it into a Request.
RdCleanPathPdu make_response(std::string server_addr, Octets x224_confirm,
                             std::vector<Octets> cert_chain) {
    RdCleanPathPdu pdu;
    pdu.x224_connection_pdu = std::move(x224_confirm);
    pdu.server_cert_chain = std::move(cert_chain);
    pdu.server_addr = std::move(server_addr);
    return pdu;
}

// Sets no X.224 PDU, so classify reports the result as a GeneralError even when error_code is
// kNegotiationErrorCode; a caller that wants a NegotiationError must add the PDU itself.
RdCleanPathPdu make_error(std::uint16_t error_code, std::optional<std::uint16_t> http_status_code) {
    RdCleanPathPdu pdu;
    pdu.error = RdCleanPathError{error_code, http_status_code, std::nullopt, std::nullopt};
    return pdu;
}

}  // namespace vorla::rdp
