/*
 * Turns the bytes a session's program prints into text events for the page, and answers login
 * prompts found in those bytes. A reader hands each chunk to decode_and_emit_output and may then
 * hand the same raw bytes to answer_prompt, which searches the prompt list and replies through the
 * session's writer. The decoder carries a cut character from one chunk to the next, so a session's
 * chunks must go through its own decoder in read order, with emit_output_rest after the last one.
 * Exceptions thrown while emitting stop here and don't reach the reader or writer.
 */
#include "terminal/output.hpp"

#include <algorithm>

#include "json/pretty.hpp"
#include "platform/text_encoding.hpp"

namespace vorla::terminal {

namespace {

// Input and output both resolve their label here, so an unknown label gives the same encoding in
// both directions.
platform::TextEncoding encoding_for(std::string_view label) {
    return platform::TextEncoding::for_label(label).value_or(platform::TextEncoding::utf8());
}

// The size test has to come first: std::equal reads as many bytes from the chunk as the mark has,
// which would run past the end of a shorter one.
bool starts_with(std::span<const std::uint8_t> chunk, std::initializer_list<std::uint8_t> mark) {
    return chunk.size() >= mark.size() && std::equal(mark.begin(), mark.end(), chunk.begin());
}

}  // namespace

std::string decode_terminal_output(std::span<const std::uint8_t> chunk,
                                   std::string_view encoding_label) {
    if (starts_with(chunk, {0xEF, 0xBB, 0xBF}))
        return platform::TextEncoding::utf8().decode(chunk.subspan(3));
    // The mark's bytes are cut off before decoding: FF FE 41 00 gives "A".
    if (starts_with(chunk, {0xFF, 0xFE}))
        return platform::TextEncoding::utf16le().decode(chunk.subspan(2));
    if (starts_with(chunk, {0xFE, 0xFF}))
        return platform::TextEncoding::utf16be().decode(chunk.subspan(2));
    return encoding_for(encoding_label).decode(chunk);
}

OutputDecoder::OutputDecoder(std::string_view encoding_label)
    : decoder_(encoding_for(encoding_label)) {}

std::string OutputDecoder::decode(std::span<const std::uint8_t> chunk) {
    // While part of a character is pending, the chunk's first bytes continue it, so they must not
    // be read as a mark.
    if (!decoder_.pending()) {
        std::optional<platform::TextEncoding> marked;
        std::size_t mark = 0;
        if (starts_with(chunk, {0xEF, 0xBB, 0xBF})) {
            marked = platform::TextEncoding::utf8();
            mark = 3;
        } else if (starts_with(chunk, {0xFF, 0xFE})) {
            marked = platform::TextEncoding::utf16le();
            mark = 2;
        } else if (starts_with(chunk, {0xFE, 0xFF})) {
            marked = platform::TextEncoding::utf16be();
            mark = 2;
        }
        // A mark of the session's own encoding is only dropped; another one rules this chunk.
        if (marked && *marked == decoder_.encoding()) return decoder_.decode(chunk.subspan(mark));
        // The session's decoder takes no part here, so the next chunk without a mark follows the
        // label again.
        if (marked) return marked->decode(chunk.subspan(mark));
    }
    return decoder_.decode(chunk);
}

namespace {

void emit_output_text(const state::App& app, const std::string& session_id, std::string text) {
    json::Out payload = json::Out::object();
    payload["sessionId"] = session_id;
    payload["data"] = std::move(text);
    try {
        app.emit(kOutputEvent, payload);
    } catch (...) {
        // a lost event is not the session's failure
    }
}

}  // namespace

std::string encode_terminal_input(std::string_view text, std::string_view encoding_label) {
    return encoding_for(encoding_label).encode(text);
}

void decode_and_emit_output(const state::App& app, const std::string& session_id,
                            std::span<const std::uint8_t> chunk, OutputDecoder& decoder) {
    if (chunk.empty()) return;
    // Emptiness is judged on bytes, not on decoded text: a chunk that is just a byte-order mark
    // still sends an event, with empty data.
    emit_output_text(app, session_id, decoder.decode(chunk));
}

void emit_output_rest(const state::App& app, const std::string& session_id,
                      OutputDecoder& decoder) {
    std::string rest = decoder.finish();
    if (!rest.empty()) emit_output_text(app, session_id, std::move(rest));
}

namespace {
void emit_session_event(const state::App& app, const char* event, const std::string& session_id) {
    json::Out payload = json::Out::object();
    payload["sessionId"] = session_id;
    // The reader thread calls this too, and an exception leaving a thread's function calls
    // std::terminate, which would end every session.
    try {
        app.emit(event, payload);
    } catch (...) {
    }
}
}  // namespace

void emit_terminal_exit(const state::App& app, const std::string& session_id) {
    emit_session_event(app, kExitEvent, session_id);
}

void emit_terminal_interrupt(const state::App& app, const std::string& session_id) {
    emit_session_event(app, kInterruptEvent, session_id);
}

void emit_interrupt_flushes(const state::App& app, const std::string& session_id, bool flushes) {
    json::Out payload = json::Out::object();
    payload["sessionId"] = session_id;
    payload["flushes"] = flushes;
    try {
        app.emit(kInterruptFlushesEvent, payload);
    } catch (...) {
    }
}

std::optional<PromptAnswer> take_prompt_answer(std::vector<PromptAnswer>& entries,
                                               std::string_view lowered_text,
                                               const AskingProgram& asking) {
    // Blanks are trimmed for the `ends_chunk` test alone. "me@box's password: " then ends with its
    // pattern; with a newline after it, it does not, since line ends stay.
    std::string_view end = lowered_text;
    while (!end.empty() && (end.back() == ' ' || end.back() == '\t')) end.remove_suffix(1);
    auto hit = [&](const PromptAnswer& entry) {
        // The comparison is byte for byte against lower-cased text, so a pattern containing a
        // capital letter cannot match.
        return std::any_of(entry.patterns.begin(), entry.patterns.end(), [&](const auto& p) {
            return entry.ends_chunk ? end.ends_with(p)
                                    : lowered_text.find(p) != std::string_view::npos;
        });
    };
    // This pass changes nothing and comes first because `asking` may have to query the terminal
    // and its processes; ordinary output is spared that cost.
    if (std::none_of(entries.begin(), entries.end(), hit)) return std::nullopt;
    PromptOwner owner = PromptOwner::Any;
    if (asking) {
        auto who = asking();
        if (!who) return std::nullopt;  // printed, not asked: a banner
        owner = *who;
        // The erase stands even if the loop below takes nothing, and it must precede that loop
        // because it invalidates iterators.
        if (owner == PromptOwner::Client)
            std::erase_if(entries,
                          [](const auto& e) { return e.owner == PromptOwner::JumpClient; });
    }
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // List order decides between several matches. When JumpClient asks, a matching Client
        // entry is passed over, so one host's password is not sent to the other.
        if (asking && it->owner != PromptOwner::Any && it->owner != owner) continue;
        if (!hit(*it)) continue;
        // Taking the entry out makes it single-use: if the prompt returns after a refused
        // password, this entry is not sent again.
        PromptAnswer taken = std::move(*it);
        entries.erase(it);
        return taken;
    }
    return std::nullopt;
}

// Each chunk is searched alone, so a prompt must arrive whole in one. The writer's lock is taken
// while the list's is held; code that needs both must keep that order.
void answer_prompt(SessionWriter& writer, PromptList& prompt_list,
                   std::span<const std::uint8_t> chunk, const AskingProgram& asking) {
    (void)prompt_list.with([&](std::vector<PromptAnswer>& entries) {
        if (entries.empty()) return;  // nothing to look for: skip lower-casing the chunk
        std::string lowered = platform::to_lower_utf8(
            std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
        auto taken = take_prompt_answer(entries, lowered, asking);
        // An entry with an empty answer is used up as well, but nothing is sent and the prompt is
        // left to the user.
        if (!taken || taken->answer.empty()) return;
        std::string line = taken->answer + "\n";
        (void)write_terminal_input(
            writer, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    });
}

}  // namespace vorla::terminal
