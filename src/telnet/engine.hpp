// The client side of Telnet option negotiation: pure code over bytes, no I/O.
//
// The engine never opens a negotiation. It keeps each option's state on both sides and answers
// only a request that would change it, so a peer that acknowledges every acknowledgement
// cannot keep the two sides answering each other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorla::telnet {

using Bytes = std::vector<std::uint8_t>;

namespace code {
inline constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                              SE = 240;
inline constexpr std::uint8_t BINARY = 0, ECHO = 1, SGA = 3, TERMINAL_TYPE = 24, NAWS = 31,
                              LINEMODE = 34, NEW_ENVIRON = 39;
inline constexpr std::uint8_t IS = 0, SEND = 1, INFO = 2;
inline constexpr std::uint8_t LM_MODE = 1, LM_SLC = 3, MODE_ACK = 0x04;
inline constexpr std::uint8_t VAR = 0, VALUE = 1, ESC = 2, USERVAR = 3;
}  // namespace code

// A subnegotiation whose payload grows past this is dropped, so a server cannot make the
// client buffer without bound.
inline constexpr std::size_t kMaxSubnegotiation = 64 * 1024;

// The session's window size and NAWS flag, shared by the engine, the session record and
// resizes. A holder that throws leaves the lock unusable, as with the other session locks.
class TelnetWindowState {
  public:
    struct Fields {
        std::uint16_t cols = 80;
        std::uint16_t rows = 24;
        bool naws_enabled = false;
    };

    TelnetWindowState(std::uint16_t cols, std::uint16_t rows) : fields_{cols, rows, false} {}

    // Runs f(fields) under the lock; false (f not run) when the lock is unusable.
    template <class F>
    bool with(F&& f) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return false;
        try {
            std::forward<F>(f)(fields_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
        return true;
    }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;
    Fields fields_;
};

// (cols, rows); 80 by 24 when the lock is unusable.
std::pair<std::uint16_t, std::uint16_t> window_size(TelnetWindowState& window);

// IAC SB NAWS width(2) height(2) IAC SE, big-endian, 255 doubled.
Bytes build_naws_report(std::uint16_t cols, std::uint16_t rows);

// Appends type, escaped name, VALUE, escaped value (ESC before 0..3, 255 doubled).
void append_environ_variable(Bytes& buffer, std::uint8_t type, std::string_view name,
                             std::string_view value);

// Reads one variable of the process environment; none when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
EnvironmentReader process_environment();

class TelnetEngine {
  public:
    struct Output {
        Bytes data;     // terminal output, protocol removed
        Bytes replies;  // answers to send, in the order of the commands
    };

    TelnetEngine(std::string terminal_type, std::string user_name,
                 std::shared_ptr<TelnetWindowState> window,
                 EnvironmentReader environment = process_environment());

    // Takes one received chunk; commands split across chunks are carried over.
    Output feed(std::span<const std::uint8_t> chunk);

  private:
    enum class State { Data, AfterIac, OptionCode, SubOption, SubData, SubAfterIac };

    void answer_option(std::uint8_t verb, std::uint8_t option, Bytes& replies);
    void answer_subnegotiation(Bytes& replies);
    void answer_slc(Bytes& replies) const;
    void answer_environ(Bytes& replies) const;
    void set_naws(bool enabled);

    State state_ = State::Data;
    std::uint8_t command_ = 0;
    // Per option: the server has it on (after our DO), and we have it on (after our WILL).
    std::array<bool, 256> server_on_{};
    std::array<bool, 256> client_on_{};
    bool cr_pending_ = false;
    Bytes payload_;
    std::string terminal_type_;
    std::string user_name_;
    std::shared_ptr<TelnetWindowState> window_;
    EnvironmentReader environment_;
};

// The writer's conversion: LF becomes CR LF unless it follows a CR, 255 is doubled.
// `last_was_cr` carries over from one write to the next.
Bytes encode_for_wire(std::span<const std::uint8_t> input, bool& last_was_cr);

}  // namespace vorla::telnet
