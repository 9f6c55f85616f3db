// Feeds server bytes to the Telnet engine. Besides crashes it checks that cutting the input
// into chunks changes nothing and that the data never outgrows the input.
// fuzz-sources: src/telnet/engine.cpp src/platform/utf8.cpp src/platform/unicode_text.cpp
// fuzz-libs: -licuuc
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "telnet/engine.hpp"

using namespace vorla::telnet;

namespace {

EnvironmentReader fixed_environment() {
    return [](const char* name) -> std::optional<std::string> {
        std::string_view n(name);
        if (n == "LANG") return "C.UTF-8";
        if (n == "HOME") return "/home/fuzz";
        if (n == "SHELL") return std::string("\x01\xff", 2);
        return std::nullopt;
    };
}

TelnetEngine make_engine(std::uint16_t cols, std::uint16_t rows) {
    return TelnetEngine("xterm-256color",
                        std::string("al\xff\x02"
                                    "ce",
                                    6),
                        std::make_shared<TelnetWindowState>(cols, rows), fixed_environment());
}

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    auto cols = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    auto rows = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    std::size_t step = data[4] % 17 + 1;
    std::span<const std::uint8_t> input(data + 5, size - 5);

    TelnetEngine whole = make_engine(cols, rows);
    auto all = whole.feed(input);

    TelnetEngine pieces = make_engine(cols, rows);
    Bytes data_out, replies_out;
    for (std::size_t at = 0; at < input.size(); at += step) {
        auto part = pieces.feed(input.subspan(at, std::min(step, input.size() - at)));
        append(data_out, part.data);
        append(replies_out, part.replies);
    }
    if (data_out != all.data || replies_out != all.replies) std::abort();
    if (all.data.size() > input.size()) std::abort();

    bool last_was_cr = false;
    Bytes wire = encode_for_wire(all.data, last_was_cr);
    if (wire.size() > 2 * all.data.size()) std::abort();
    return 0;
}
