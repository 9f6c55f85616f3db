/*
 * Checks how a login marker picks out, from a session's output, the one line that carries its
 * random token. Chunks go through feed(), which returns pieces of text with at most one expected
 * to be flagged as the login, and finish() then gives back what was still held. The tests join the
 * pieces again, so they check both that the login is seen once and that no other text is lost or
 * reordered. The token is new for each marker, so the input has to be built after the marker it is
 * meant for.
 */
#include "terminal/login_marker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorla::terminal {
namespace {

struct Fed {
    std::string text;   // every piece's text, in order, then what finish() gave
    std::string login;  // the login piece's text, if any
    int logins = 0;
    std::string before;  // the text passed on before the login piece
};

// The text from finish() goes only into text: what is still held when the output ends counts
// neither as a login nor as text before one.
Fed feed_all(LoginMarker& marker, const std::vector<std::string>& chunks) {
    Fed fed;
    for (const auto& chunk : chunks) {
        for (const auto& piece : marker.feed(chunk)) {
            fed.text += piece.text;
            if (piece.login) {
                ++fed.logins;
                fed.login = piece.text;
            } else if (fed.logins == 0) {
                fed.before += piece.text;
            }
        }
    }
    fed.text += marker.finish();
    return fed;
}

TEST(LoginMarker, TokenIsRandomHexAndDiffersPerSession) {
    LoginMarker a("VORLA_CONNECTED"), b("VORLA_CONNECTED");
    EXPECT_EQ(a.token().size(), 32u);
    EXPECT_EQ(a.token().find_first_not_of("0123456789abcdef"), std::string::npos) << a.token();
    EXPECT_NE(a.token(), b.token());
}

struct MarkerCase {
    const char* name;
    std::vector<std::string> chunks;
    int logins;
    std::string text;   // all that is passed on
    std::string login;  // the piece that begins at the marker
};

// The cases for a session whose client prints `line`.
std::vector<MarkerCase> marker_cases(const std::string& line) {
    // The passed-on text keeps the marker word but loses the space and the token. The flagged
    // piece runs on to the end of what was available, so with the forged line the second plain
    // VORLA_CONNECTED is part of it too. After the first login the marker no longer looks: a
    // repeated line passes with its token still in it.
    return {
        {"the client's line",
         {"Welcome\r\n" + line + "\r\n$ "},
         1,
         "Welcome\r\nVORLA_CONNECTED\r\n$ ",
         "VORLA_CONNECTED\r\n$ "},
        {"a line feed alone ends it", {line + "\n"}, 1, "VORLA_CONNECTED\n", "VORLA_CONNECTED\n"},
        {"the marker text from a banner",
         {"VORLA_CONNECTED\r\nu@h's password: "},
         0,
         "VORLA_CONNECTED\r\nu@h's password: ",
         ""},
        {"another token",
         {"VORLA_CONNECTED 0123456789abcdef0123456789abcdef\r\n"},
         0,
         "VORLA_CONNECTED 0123456789abcdef0123456789abcdef\r\n",
         ""},
        {"the command quoted by a log line",
         {"Executing sh -c \"echo " + line + "\"\r\n"},
         0,
         "Executing sh -c \"echo " + line + "\"\r\n",
         ""},
        {"a forged line first, then the client's",
         {"VORLA_CONNECTED\r\n", "pw: ", "\r\n" + line + "\r\nVORLA_CONNECTED\r\n"},
         1,
         "VORLA_CONNECTED\r\npw: \r\nVORLA_CONNECTED\r\nVORLA_CONNECTED\r\n",
         "VORLA_CONNECTED\r\nVORLA_CONNECTED\r\n"},
        {"only once",
         {line + "\r\n", line + "\r\n"},
         1,
         "VORLA_CONNECTED\r\n" + line + "\r\n",
         "VORLA_CONNECTED\r\n"},
        {"a start of the line at the end waits; the end of the output gives it back",
         {"motd VORLA_CONN"},
         0,
         "motd VORLA_CONN",
         ""},
        {"the whole line at the end waits for its line end",
         {line, "\r\n$ "},
         1,
         "VORLA_CONNECTED\r\n$ ",
         "VORLA_CONNECTED\r\n$ "},
    };
}

TEST(LoginMarker, OnlyTheLineWithTheTokenCounts) {
    // The number of cases does not depend on the line, so an empty one will do for counting.
    const std::size_t count = marker_cases("").size();
    for (std::size_t i = 0; i < count; ++i) {
        LoginMarker marker("VORLA_CONNECTED");
        // The table is built anew for each case because its chunks must hold this marker's own
        // token.
        const auto c = marker_cases("VORLA_CONNECTED " + marker.token())[i];
        SCOPED_TRACE(c.name);
        auto fed = feed_all(marker, c.chunks);
        EXPECT_EQ(fed.logins, c.logins);
        EXPECT_EQ(fed.text, c.text);
        EXPECT_EQ(fed.login, c.login);
    }
}

TEST(LoginMarker, ALineCutAnywhereByAReadCountsOnce) {
    const std::string before = "Warning: Permanently added '[127.0.0.1]:2222' (ED25519).\r\n";
    const std::string after = "\r\nLast login: today\r\n$ ";
    // The 32 stands for the token's hex digits, whose number is known before any marker exists.
    // The cuts at 0 and at size feed an empty chunk first or last.
    const std::size_t size = (before + "VORLA_CONNECTED " + after).size() + 32;
    for (std::size_t cut = 0; cut <= size; ++cut) {
        SCOPED_TRACE(cut);
        LoginMarker marker("VORLA_CONNECTED");
        const std::string all = before + "VORLA_CONNECTED " + marker.token() + after;
        auto fed = feed_all(marker, {all.substr(0, cut), all.substr(cut)});
        EXPECT_EQ(fed.logins, 1);
        EXPECT_EQ(fed.text, before + "VORLA_CONNECTED" + after);
        // The flagged piece begins where the client's line began.
        EXPECT_EQ(fed.before, before);
        // Only the start is compared, because how much of the text after the line shares its piece
        // depends on the cut.
        EXPECT_TRUE(fed.login.starts_with("VORLA_CONNECTED\r\n")) << fed.login;
    }
}

}  // namespace
}  // namespace vorla::terminal
