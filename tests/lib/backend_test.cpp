#include <gtest/gtest.h>

#include <future>

#include "lib/startup.hpp"

namespace vorla::lib {
namespace {

// A reply sent from a session lane may be followed at once by the end of the back end; the
// lane's worker must not outlive what it uses.
TEST(Backend, EndsRightAfterALaneReply) {
    for (int i = 0; i < 200; ++i) {
        auto backend = std::make_unique<Backend>(nullptr);
        std::promise<std::string> replied;
        backend->delivery().deliver(Request{
            "stop_local_terminal", Payload{Json{{"sessionId", "term-" + std::to_string(i)}}},
            [&](const CommandResult& r) { replied.set_value(r ? json::compact(*r) : r.error()); }});
        EXPECT_EQ(replied.get_future().get(), "null");
        backend.reset();
    }
}

TEST(Backend, UnknownNamesAreAnsweredNotFound) {
    Backend backend(nullptr);
    std::promise<std::string> replied;
    backend.delivery().deliver(Request{
        "start_local_terminal ", Payload{},
        [&](const CommandResult& r) { replied.set_value(r ? json::compact(*r) : r.error()); }});
    EXPECT_EQ(replied.get_future().get(), "Command start_local_terminal  not found");
}

}  // namespace
}  // namespace vorla::lib
