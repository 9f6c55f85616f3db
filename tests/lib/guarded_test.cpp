/*
 * Checks that a callback which throws inside a guarded map's with() makes that map refuse later
 * use with its own error text, while the other maps of the same TerminalState keep working. A
 * separate test checks that session ids carry their prefix and a growing number.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "state/session_id.hpp"
#include "state/terminal_state.hpp"

namespace vorla::state {
namespace {

TEST(Guarded, FailedHolderMakesOnlyThatMapUnusable) {
    TerminalState st;
    EXPECT_THROW(
        (void)st.port_forward_sessions->with([](auto&) { throw std::runtime_error("boom"); }),
        std::runtime_error);
    // The exception has already reached the caller; the failure is remembered, so this harmless
    // callback gets an error in place of a size.
    auto again = st.port_forward_sessions->with([](auto& m) { return m.size(); });
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "failed to lock port forward sessions");
    auto other = st.rdp_session_errors->with([](auto& m) {
        m["x"] = "e";
        return m.size();
    });
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(*other, 1u);
}

TEST(Guarded, EveryMapHasItsOwnText) {
    TerminalState st;
    // A generic lambda, because the maps differ in type. It returns the error of the second
    // with(), which exists only because the first one threw.
    auto poison = [](auto& map) {
        try {
            (void)map->with([](auto&) { throw 1; });
        } catch (int) {
        }
        return map->with([](auto&) {}).error();
    };
    EXPECT_EQ(poison(st.terminal_sessions), "failed to lock terminal sessions");
    EXPECT_EQ(poison(st.sftp_sessions), "failed to lock sftp sessions");
    EXPECT_EQ(poison(st.sftp_auxiliary_sessions), "failed to lock sftp auxiliary sessions");
    EXPECT_EQ(poison(st.port_forward_sessions), "failed to lock port forward sessions");
    EXPECT_EQ(poison(st.rdp_sessions), "failed to lock RDP sessions");
    EXPECT_EQ(poison(st.rdp_session_errors), "failed to lock RDP session errors");
    EXPECT_EQ(poison(st.rdp_session_statuses), "failed to lock RDP session statuses");
}

TEST(SessionId, PrefixedAndUnique) {
    std::string a = new_session_id("term-"), b = new_session_id("term-");
    EXPECT_EQ(a.rfind("term-", 0), 0u);
    EXPECT_NE(a, b);
    // Position 5 skips "term-", leaving the digits to be compared as numbers and not as text.
    EXPECT_GT(std::stoull(b.substr(5)), std::stoull(a.substr(5)));
    EXPECT_GT(std::stoull(a.substr(5)), 1700000000000000000ull);  // nanoseconds, not seconds
}

}  // namespace
}  // namespace vorla::state
