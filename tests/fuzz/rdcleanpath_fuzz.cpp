// fuzz-sources: src/rdp/cleanpath.cpp src/platform/utf8.cpp
// The RDCleanPath decoder on arbitrary octets: no crash, and whatever strict DER accepts
// encodes back to exactly the same octets.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rdp/cleanpath.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorla::rdp;
    std::span<const std::uint8_t> in(data, size);
    auto d = detect(in);
    auto pdu = decode(in);
    if (!pdu) return 0;
    // A PDU that decodes whole must also be recognised at the start of its message.
    if (pdu->version == kRdCleanPathVersion &&
        (d.kind != DetectResult::Kind::Detected || d.detected.total_length != size))
        std::abort();
    (void)classify(*pdu);
    auto again = encode(*pdu);
    if (!again || again->size() != size || std::memcmp(again->data(), data, size) != 0)
        std::abort();
    return 0;
}
