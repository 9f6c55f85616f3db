// The line a client's LocalCommand prints once its login is complete, made unforgeable: the
// marker text followed by a random token of this session. The command runs on this machine
// after the login, so a server can print the marker text but never the token.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorla::terminal {

class LoginMarker {
  public:
    // `text` is what the page recognises ("VORLA_CONNECTED"); the token is made here.
    explicit LoginMarker(std::string_view text);

    // Output to pass on; `login` marks the piece that begins at the client's own marker line,
    // its text kept and the token cut out.
    struct Piece {
        std::string text;
        bool login = false;
    };

    // Splits decoded output at the client's marker, once. Until it has shown, an end of the
    // text that may begin it waits for the next call (the line may be cut by a read); after
    // that, text goes through whole.
    std::vector<Piece> feed(std::string_view text);
    // The output has ended: what was held back, if anything.
    std::string finish();

    bool seen() const { return seen_; }
    // The client prints "<text> <token>": its option is "LocalCommand=echo <text> <token>".
    const std::string& token() const { return token_; }

  private:
    std::string text_;
    std::string token_;
    std::string line_;  // text_ + " " + token_
    std::string held_;
    bool seen_ = false;
};

}  // namespace vorla::terminal
