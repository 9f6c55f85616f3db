/*
 * Runs the client side of the Telnet protocol as a byte-by-byte state machine that does no socket
 * I/O. feed splits incoming bytes into terminal data and replies, and the caller has to send the
 * replies. Finished option commands go through answer_option and finished subnegotiations through
 * answer_subnegotiation, both appending to the same reply buffer. Parser state is kept in members,
 * so a sequence may be cut between chunks, but chunks must arrive in stream order. Sizes are read
 * from the shared window state when a reply is built. encode_for_wire covers the outgoing
 * direction and keeps its state with the caller.
 */
#include "telnet/engine.hpp"

#include <array>
#include <cstdlib>
#include <set>

#include "platform/unicode_text.hpp"
#include "platform/utf8.hpp"

namespace vorla::telnet {

using namespace code;

namespace {

// IAC (255) introduces a command, so a literal 255 must be sent twice or the server would take the
// next byte as a command.
void push_doubled(Bytes& out, std::uint8_t b) {
    out.push_back(b);
    if (b == IAC) out.push_back(IAC);
}

bool is_blank(std::string_view text) { return platform::trim_white_space(text).empty(); }

// One special character as LINEMODE's SLC exchange carries it. level goes in the low two bits of
// the flags byte: 0 means not supported, 1 a value that cannot be changed.
struct SlcEntry {
    std::uint8_t function;
    std::uint8_t level;
    std::uint8_t value;
};

// The client's special characters, in the order they are offered.
constexpr std::array<SlcEntry, 16> kSlcTable = {{
    {3, 1, 0x03},   // IP
    {4, 0, 0x00},   // AO
    {5, 0, 0x00},   // AYT
    {7, 1, 0x1C},   // ABORT
    {8, 1, 0x04},   // EOF
    {9, 1, 0x1A},   // SUSP
    {10, 1, 0x7F},  // EC
    {11, 1, 0x15},  // EL
    {12, 1, 0x17},  // EW
    {13, 0, 0x00},  // RP
    {14, 1, 0x16},  // LNEXT
    {15, 1, 0x11},  // XON
    {16, 1, 0x13},  // XOFF
    {1, 0, 0x00},   // SYNCH
    {2, 0, 0x00},   // BRK
    {6, 0, 0x00},   // EOR
}};

// The table has a row for each function from 1 to 16, though not in numeric order, hence the
// search. answer_slc filters out 0 and anything from 17 up before it calls this.
const SlcEntry& slc_entry(std::uint8_t function) {
    for (const auto& e : kSlcTable)
        if (e.function == function) return e;
    return kSlcTable[0];  // unreachable for 1..16
}

constexpr std::uint8_t kSlcAck = 0x80;

// The option byte is written without doubling, so it must not be 255. Each begin_sub needs an
// end_sub, or the server keeps reading later bytes as payload.
void begin_sub(Bytes& out, std::uint8_t option) { out.insert(out.end(), {IAC, SB, option}); }

void end_sub(Bytes& out) { out.insert(out.end(), {IAC, SE}); }

}  // namespace

// Both fields are read in a single with call, so cols and rows belong to the same access. 80 by 24
// remains the result should the callback not run.
std::pair<std::uint16_t, std::uint16_t> window_size(TelnetWindowState& window) {
    std::pair<std::uint16_t, std::uint16_t> size{80, 24};
    window.with([&](TelnetWindowState::Fields& f) { size = {f.cols, f.rows}; });
    return size;
}

// Each dimension goes out high byte first, with doubling applied per byte: 80 by 24 becomes 0, 80,
// 0, 24, while a width of 255 becomes 0, 255, 255.
Bytes build_naws_report(std::uint16_t cols, std::uint16_t rows) {
    Bytes out;
    begin_sub(out, NAWS);
    push_doubled(out, static_cast<std::uint8_t>(cols >> 8));
    push_doubled(out, static_cast<std::uint8_t>(cols & 0xFF));
    push_doubled(out, static_cast<std::uint8_t>(rows >> 8));
    push_doubled(out, static_cast<std::uint8_t>(rows & 0xFF));
    end_sub(out);
    return out;
}

// The type and VALUE markers are written raw, while name and value are escaped, so that marker
// bytes inside the text cannot end a field early.
void append_environ_variable(Bytes& buffer, std::uint8_t type, std::string_view name,
                             std::string_view value) {
    auto escaped = [&](std::string_view text) {
        for (char ch : text) {
            auto b = static_cast<std::uint8_t>(ch);
            // Codes up to USERVAR are the markers of this option, ESC included. ESC makes the
            // receiver take the next byte literally; a 255 needs IAC doubling instead.
            if (b <= USERVAR) buffer.push_back(ESC);
            push_doubled(buffer, b);
        }
    };
    buffer.push_back(type);
    escaped(name);
    buffer.push_back(VALUE);
    escaped(value);
}

// The text is copied at once because a later change to the environment may invalidate getenv's
// pointer. An unset variable gives nullopt, a set but empty one an empty string.
EnvironmentReader process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

// last_was_cr outlives the call, so a CR at the end of one chunk still affects an LF that opens
// the next. Keep one flag per outgoing stream and start it at false. A lone LF becomes CR LF, and
// a 255 is doubled.
Bytes encode_for_wire(std::span<const std::uint8_t> input, bool& last_was_cr) {
    Bytes out;
    out.reserve(input.size() + 8);
    for (std::uint8_t b : input) {
        if (b == '\n') {
            if (!last_was_cr) out.insert(out.end(), {'\r', '\n'});
            last_was_cr = false;
        } else if (b == '\r') {
            out.push_back('\r');
            last_was_cr = true;
        } else {
            push_doubled(out, b);
            last_was_cr = false;
        }
    }
    return out;
}

// window must not be null, since replies dereference it unchecked. environment may be empty, in
// which case variables count as unset.
TelnetEngine::TelnetEngine(std::string terminal_type, std::string user_name,
                           std::shared_ptr<TelnetWindowState> window, EnvironmentReader environment)
    : terminal_type_(std::move(terminal_type)),
      user_name_(std::move(user_name)),
      window_(std::move(window)),
      environment_(std::move(environment)) {}

TelnetEngine::Output TelnetEngine::feed(std::span<const std::uint8_t> chunk) {
    Output out;
    for (std::uint8_t b : chunk) {
        switch (state_) {
            case State::Data:
                if (b == IAC) {
                    state_ = State::AfterIac;
                    cr_pending_ = false;
                } else if (b == 0 && cr_pending_) {
                    cr_pending_ = false;  // CR NUL is a bare CR
                } else {
                    out.data.push_back(b);
                    // The flag survives the end of a chunk, so a CR that ends one and a NUL that
                    // starts the next still come out as a single CR.
                    cr_pending_ = (b == '\r');
                }
                break;
            case State::AfterIac:
                if (b == WILL || b == WONT || b == DO || b == DONT) {
                    command_ = b;
                    state_ = State::OptionCode;
                } else if (b == SB) {
                    payload_.clear();
                    state_ = State::SubOption;
                } else if (b == IAC) {
                    // The second IAC of a doubled pair is the literal byte 255, so it belongs to
                    // the terminal data.
                    out.data.push_back(IAC);
                    state_ = State::Data;
                } else {
                    state_ = State::Data;  // NOP, GA, DM, BRK, ... carry nothing for us
                }
                break;
            case State::OptionCode:
                answer_option(command_, b, out.replies);
                state_ = State::Data;
                break;
            case State::SubOption:
                payload_.clear();
                // command_ held a verb in OptionCode. From here to the closing SE it holds the
                // option number, which answer_subnegotiation switches on.
                command_ = b;
                state_ = State::SubData;
                break;
            case State::SubData:
                if (b == IAC) {
                    state_ = State::SubAfterIac;
                } else if (payload_.size() >= kMaxSubnegotiation) {
                    payload_.clear();
                    payload_.shrink_to_fit();
                    state_ = State::Data;
                } else {
                    payload_.push_back(b);
                }
                break;
            case State::SubAfterIac:
                if (b == SE) {
                    answer_subnegotiation(out.replies);
                    payload_.clear();
                    state_ = State::Data;
                } else if (b == IAC && payload_.size() < kMaxSubnegotiation) {
                    payload_.push_back(IAC);
                    state_ = State::SubData;
                } else {
                    // Reached when IAC is followed by something other than SE or IAC, or when a
                    // literal 255 no longer fits. The payload is dropped without a reply and the
                    // byte is consumed.
                    payload_.clear();
                    // Vector growth can reserve more than the cap even though the contents stay
                    // within it, so only an oversized buffer is given back.
                    if (payload_.capacity() > kMaxSubnegotiation) payload_.shrink_to_fit();
                    state_ = State::Data;
                }
                break;
        }
    }
    return out;
}

// window_ is shared, so the other holders of the window state see this flag too.
void TelnetEngine::set_naws(bool enabled) {
    window_->with([&](TelnetWindowState::Fields& f) { f.naws_enabled = enabled; });
}

// server_on_ and client_on_ record each side's options separately, indexed by option number. An
// accepted request sets the flag and is answered once: the first WILL ECHO gets DO ECHO, a repeat
// gets nothing. A refusal leaves the flag false, so each repeat is refused again.
void TelnetEngine::answer_option(std::uint8_t verb, std::uint8_t option, Bytes& replies) {
    auto reply = [&](std::uint8_t v) { replies.insert(replies.end(), {IAC, v, option}); };
    // A request for the state the option is already in is an acknowledgement: answering it
    // would start the exchange over (RFC 854; RFC 1143 spells out the states).
    switch (verb) {
        case WILL:
            if (server_on_[option]) break;
            switch (option) {
                case BINARY:
                case ECHO:
                case SGA:
                case LINEMODE:
                case NEW_ENVIRON:
                    server_on_[option] = true;
                    reply(DO);
                    break;
                default:
                    reply(DONT);
            }
            break;
        case DO:
            if (client_on_[option]) break;
            switch (option) {
                case BINARY:
                case SGA:
                case TERMINAL_TYPE:
                case NEW_ENVIRON:
                    client_on_[option] = true;
                    reply(WILL);
                    break;
                case NAWS: {
                    client_on_[option] = true;
                    set_naws(true);
                    // WILL goes before the report, so the server knows the option is agreed when
                    // the size arrives.
                    reply(WILL);
                    auto [cols, rows] = window_size(*window_);
                    Bytes report = build_naws_report(cols, rows);
                    replies.insert(replies.end(), report.begin(), report.end());
                    break;
                }
                case LINEMODE:
                    client_on_[option] = true;
                    reply(WILL);
                    replies.insert(replies.end(), {IAC, SB, LINEMODE, LM_MODE, MODE_ACK, IAC, SE});
                    break;
                default:
                    reply(WONT);
            }
            break;
        case WONT:
            // Servers send WONT NAWS to stop the reports as well.
            if (option == NAWS) {
                set_naws(false);
                // Clearing the flag makes a later DO NAWS count as a new request, which gets WILL
                // and a fresh size report.
                client_on_[option] = false;
            }
            if (!server_on_[option]) break;
            server_on_[option] = false;
            reply(DONT);
            break;
        case DONT:
            // This runs before the early exit below, so reports are turned off even if the option
            // was not marked as on.
            if (option == NAWS) set_naws(false);
            if (!client_on_[option]) break;
            client_on_[option] = false;
            reply(WONT);
            break;
    }
}

// Runs when SE arrives, with payload_ already stripped of IAC doubling and the option number in
// command_. Options not listed here get no reply.
void TelnetEngine::answer_subnegotiation(Bytes& replies) {
    switch (command_) {
        case TERMINAL_TYPE:
            if (!payload_.empty() && payload_[0] == SEND) {
                begin_sub(replies, TERMINAL_TYPE);
                replies.push_back(IS);
                for (char ch : terminal_type_) push_doubled(replies, static_cast<std::uint8_t>(ch));
                end_sub(replies);
            }
            break;
        case NAWS:
            // An empty payload is taken as a request for the current size; a payload with content
            // is ignored.
            if (payload_.empty()) {
                auto [cols, rows] = window_size(*window_);
                Bytes report = build_naws_report(cols, rows);
                replies.insert(replies.end(), report.begin(), report.end());
            }
            break;
        case LINEMODE:
            if (payload_.empty()) break;
            if (payload_[0] == LM_MODE) {
                replies.insert(replies.end(), {IAC, SB, LINEMODE, LM_MODE, MODE_ACK, IAC, SE});
            } else if (payload_[0] == LM_SLC) {
                answer_slc(replies);
            }
            break;
        case NEW_ENVIRON:
            if (!payload_.empty() && (payload_[0] == SEND || payload_[0] == INFO))
                answer_environ(replies);
            break;
        default:
            break;
    }
}

// Answers the server's special-character list, or sends the client's own. payload_[0] is the
// LM_SLC byte, and what follows are triplets of function, flags and value.
void TelnetEngine::answer_slc(Bytes& replies) const {
    begin_sub(replies, LINEMODE);
    replies.push_back(LM_SLC);
    // A function number of 255 arrives as IAC IAC; it must go back doubled too.
    auto triplet = [&](std::uint8_t f, std::uint8_t flags, std::uint8_t value) {
        push_doubled(replies, f);
        push_doubled(replies, flags);
        push_doubled(replies, value);
    };
    // LM_SLC with no triplets gets the whole table, sent without the acknowledge bit.
    if (payload_.size() == 1) {
        for (const auto& e : kSlcTable) triplet(e.function, e.level, e.value);
    } else {
        for (std::size_t i = 1; i < payload_.size(); i += 3) {
            std::uint8_t f = payload_[i];
            // The last triplet may be cut short. It is still answered, and this check keeps the
            // flags read inside the payload.
            bool has_level = i + 1 < payload_.size();
            if (f == 0) continue;
            // The table ends at 16, so a higher function is acknowledged with level 0 and value 0,
            // meaning not supported.
            if (f >= 17) {
                triplet(f, kSlcAck, 0x00);
                continue;
            }
            const SlcEntry& e = slc_entry(f);
            std::uint8_t level = has_level ? (payload_[i + 1] & 3) : 0;
            if (has_level && (level == 2 || level == 3)) {
                // The requested level is echoed but the value stays the table's: function 10 with
                // flags 2 and value 8 is answered with 10, 0x82, 0x7F.
                triplet(f, static_cast<std::uint8_t>(kSlcAck | level), e.value);
            } else {
                triplet(f, static_cast<std::uint8_t>(kSlcAck | e.level), e.value);
            }
        }
    }
    end_sub(replies);
}

// Builds the environment reply in three steps: parse the requested names, collect the candidate
// values, then write those that were asked for and have a value.
void TelnetEngine::answer_environ(Bytes& replies) const {
    auto [cols, rows] = window_size(*window_);

    // The names asked for, as (type, name); empty means every variable.
    std::set<std::pair<std::uint8_t, std::string>> asked;
    if (payload_.size() > 1) {
        bool open = false;
        std::uint8_t open_type = VAR;
        std::string open_name;
        // Files the name read so far, if one is open. The explicit clear is needed because a
        // moved-from string has unspecified contents.
        auto close = [&] {
            if (open) asked.emplace(open_type, std::move(open_name));
            open = false;
            open_name.clear();
        };
        for (std::size_t i = 1; i < payload_.size(); ++i) {
            std::uint8_t b = payload_[i];
            if (b == VAR || b == USERVAR) {
                close();
                open = true;
                open_type = b;
            } else if (b == VALUE) {
                // VALUE ends the name. Bytes after it are skipped until the next VAR or USERVAR,
                // because open is now false.
                close();
            } else if (b == ESC) {
                // The byte after ESC is taken literally, even if it equals a marker. A trailing
                // ESC ends the loop, and the close below still files the open name.
                if (++i >= payload_.size()) break;
                if (open) open_name.push_back(static_cast<char>(payload_[i]));
            } else if (open) {
                open_name.push_back(static_cast<char>(b));
            }
        }
        close();
    }

    auto read_env = [&](const char* name) -> std::optional<std::string> {
        auto v = environment_ ? environment_(name) : std::nullopt;
        // A value that is not valid UTF-8 is treated as unset, so it gets the default or is left
        // out.
        if (!v || !platform::is_valid_utf8(*v)) return std::nullopt;
        return v;
    };
    auto non_blank = [&](const char* name) -> std::optional<std::string> {
        auto v = read_env(name);
        if (!v || is_blank(*v)) return std::nullopt;
        return v;
    };
    auto or_default = [](std::optional<std::string> v, const char* fallback) {
        return v ? std::move(*v) : std::string(fallback);
    };

    struct Candidate {
        std::uint8_t type;
        const char* name;
        std::string value;
    };
    // LANG goes through read_env, so a set but empty LANG stays empty and is left out, while a
    // blank COLORTERM gets its default. LOGNAME is listed twice on purpose of type: the USERVAR
    // row carries user_name_, the VAR row the local environment's value.
    const Candidate candidates[] = {
        {VAR, "TERM", terminal_type_},
        {VAR, "LANG", or_default(read_env("LANG"), "en_US.UTF-8")},
        {VAR, "COLUMNS", std::to_string(cols)},
        {VAR, "LINES", std::to_string(rows)},
        {VAR, "COLORTERM", or_default(non_blank("COLORTERM"), "truecolor")},
        {VAR, "TERM_PROGRAM", or_default(non_blank("TERM_PROGRAM"), "Vorla")},
        {VAR, "TERM_PROGRAM_VERSION", or_default(non_blank("TERM_PROGRAM_VERSION"), "0.1.0")},
        {VAR, "VORLA", "1"},
        {USERVAR, "USER", user_name_},
        {USERVAR, "LOGNAME", user_name_},
        {VAR, "LC_ALL", non_blank("LC_ALL").value_or("")},
        {VAR, "HOME", non_blank("HOME").value_or("")},
        {VAR, "SHELL", non_blank("SHELL").value_or("")},
        {VAR, "LOGNAME", non_blank("LOGNAME").value_or("")},
    };

    Bytes entries;
    for (const auto& c : candidates) {
        if (c.value.empty()) continue;
        // With nothing asked for, each candidate that has a value passes. Otherwise type and name
        // must both match, so (VAR, LOGNAME) and (USERVAR, LOGNAME) select different rows.
        if (!asked.empty() && !asked.contains({c.type, std::string(c.name)})) continue;
        append_environ_variable(entries, c.type, c.name, c.value);
    }
    // When no candidate qualifies, TERM is sent even if it was not requested, so the reply carries
    // at least one variable.
    if (entries.empty()) append_environ_variable(entries, VAR, "TERM", terminal_type_);

    begin_sub(replies, NEW_ENVIRON);
    replies.push_back(IS);
    // entries is already escaped and doubled, so it is copied as it is; doubling it again would
    // corrupt any 255.
    replies.insert(replies.end(), entries.begin(), entries.end());
    end_sub(replies);
}

}  // namespace vorla::telnet
