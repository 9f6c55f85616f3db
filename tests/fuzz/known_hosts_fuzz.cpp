// fuzz-sources: src/known_hosts/parser.cpp src/platform/utf8.cpp
// fuzz-libs: -lcrypto
// The known_hosts line parser and lookups on arbitrary text: no crash; on UTF-8 text every
// entry serialises; numbering and removal agree on the number of lines.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "known_hosts/known_hosts.hpp"
#include "platform/utf8.hpp"

using namespace vorla::known_hosts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto lines = split_known_hosts_lines(text);
    auto entries = parse_known_hosts(text);
    if (entries.size() > lines.size()) std::abort();
    for (const auto& e : entries) {
        if (e.line_number == 0 || e.line_number > lines.size()) std::abort();
        if (vorla::platform::is_valid_utf8(text)) (void)known_host_entry_json(e).dump();
    }
    for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t(lines.size())}) {
        auto rest = text_without_line(text, n);
        if (rest.has_value() != (n >= 1 && n <= lines.size())) std::abort();
        // (Only blank lines left join to the empty text, which has no lines.)
        if (rest && !rest->empty() && split_known_hosts_lines(*rest).size() != lines.size() - 1)
            std::abort();
    }
    (void)known_key_types(text, "127.0.0.1", 2222);
    (void)key_revoked(text, "[127.0.0.1]:2222", std::string_view("\x00\x01", 2));
    return 0;
}
