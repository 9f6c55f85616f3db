// Terminal output: decoding a chunk, the output and exit events, answering login prompts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_encoding.hpp"
#include "state/app.hpp"
#include "terminal/session.hpp"

namespace vorla::terminal {

inline constexpr const char* kOutputEvent = "terminal-output";
inline constexpr const char* kExitEvent = "terminal-exit";
// Emitted {sessionId} just before input that makes the terminal signal its program and flush
// its queued output reaches the terminal: output emitted before it was queued before that
// input, and whoever still holds some of it undrawn may drop it, as the terminal drops its own.
inline constexpr const char* kInterruptEvent = "terminal-interrupt";
// Emitted {sessionId, flushes} by a session's reader before its first output and whenever it
// changes: whether the session's terminal now flushes its queued output on an interrupt (so
// output held for the page can be dropped there too). For the window's flow control only.
inline constexpr const char* kInterruptFlushesEvent = "terminal-interrupt-flushes";

// One chunk decoded on its own with the session's label (UTF-8 when it names no encoding);
// a byte-order mark at the chunk's start overrides the label for this chunk.
std::string decode_terminal_output(std::span<const std::uint8_t> chunk,
                                   std::string_view encoding_label);

// A session's output decoder, one per session: a character cut by a read boundary is completed
// by the next read. A byte-order mark at a chunk's start (nothing cut before it) overrides the
// label for that chunk.
class OutputDecoder {
  public:
    explicit OutputDecoder(std::string_view encoding_label);
    std::string decode(std::span<const std::uint8_t> chunk);
    // The output has ended: a character still cut decodes as U+FFFD.
    std::string finish() { return decoder_.finish(); }

  private:
    platform::TextDecoder decoder_;
};

// Input text encoded with the session's label (UTF-8 when it names no encoding).
std::string encode_terminal_input(std::string_view text, std::string_view encoding_label);

// Decodes one chunk and emits "terminal-output" {sessionId, data}; nothing for an empty one.
void decode_and_emit_output(const state::App& app, const std::string& session_id,
                            std::span<const std::uint8_t> chunk, OutputDecoder& decoder);
// At the end of the output: emits what the decoder still holds, if anything.
void emit_output_rest(const state::App& app, const std::string& session_id, OutputDecoder& decoder);

// Emits "terminal-exit" {sessionId}; a failure to emit is ignored.
void emit_terminal_exit(const state::App& app, const std::string& session_id);

// Emits "terminal-interrupt" {sessionId}; a failure to emit is ignored.
void emit_terminal_interrupt(const state::App& app, const std::string& session_id);

// Emits "terminal-interrupt-flushes" {sessionId, flushes}; a failure to emit is ignored.
void emit_interrupt_flushes(const state::App& app, const std::string& session_id, bool flushes);

// Removes and returns the first entry one of whose patterns occurs in `lowered_text` (or ends
// it, for an entry that asks so). With `asking`, once a pattern matches: nothing when no
// program asks; when the client asks, its jump host's stage is over and the jump client's
// entries are dropped; only an entry of the program that asks is taken.
std::optional<PromptAnswer> take_prompt_answer(std::vector<PromptAnswer>& entries,
                                               std::string_view lowered_text,
                                               const AskingProgram& asking = {});

// Answers at most one prompt found in one chunk: the answer and LF through the writer.
void answer_prompt(SessionWriter& writer, PromptList& prompt_list,
                   std::span<const std::uint8_t> chunk, const AskingProgram& asking = {});

}  // namespace vorla::terminal
