#include "shell/output_outbox.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vorla::shell {
namespace {

// The event sink's use of the outbox, with a UI queue that runs only when told to.
class Sink {
  public:
    void output(const std::string& session, const std::string& data, bool may_join = true) {
        if (auto box = outbox_.add(session, data, may_join))
            queue_.push_back([this, session, box] {
                delivered.push_back(session + ":" + outbox_.take(session, box));
            });
    }
    void other(const std::string& event) {
        outbox_.close_all();
        queue_.push_back([this, event] { delivered.push_back(event); });
    }
    void run_one() {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        task();
    }
    void run_all() {
        while (!queue_.empty()) run_one();
    }

    std::vector<std::string> delivered;

  private:
    OutputOutbox outbox_;
    std::deque<std::function<void()>> queue_;
};

TEST(OutputOutbox, MergesWhatWaitsAndKeepsTheOrderOfEvents) {
    struct Case {
        const char* what;
        std::function<void(Sink&)> script;
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        {"chunks that wait go out as one event",
         [](Sink& s) {
             s.output("a", "1");
             s.output("a", "2");
             s.output("a", "3");
             s.run_all();
         },
         {"a:123"}},
        {"a chunk after the delivery ran opens a new one",
         [](Sink& s) {
             s.output("a", "1");
             s.run_one();
             s.output("a", "2");
             s.run_all();
         },
         {"a:1", "a:2"}},
        {"sessions are kept apart",
         [](Sink& s) {
             s.output("a", "1");
             s.output("b", "x");
             s.output("a", "2");
             s.run_all();
         },
         {"a:12", "b:x"}},
        {"output after another event comes after it",
         [](Sink& s) {
             s.output("a", "1");
             s.other("exit");
             s.output("a", "2");
             s.run_all();
         },
         {"a:1", "exit", "a:2"}},
        {"a chunk that may not join goes out on its own, and later ones join it",
         [](Sink& s) {
             s.output("a", "1");
             s.output("a", "2", false);
             s.output("a", "3");
             s.run_all();
         },
         {"a:1", "a:23"}},
        {"an event closes every session's box",
         [](Sink& s) {
             s.output("a", "1");
             s.output("b", "x");
             s.other("event");
             s.output("b", "y");
             s.output("a", "2");
             s.run_all();
         },
         {"a:1", "b:x", "event", "b:y", "a:2"}},
    };
    for (const auto& c : cases) {
        Sink sink;
        c.script(sink);
        EXPECT_EQ(sink.delivered, c.delivered) << c.what;
    }
}

}  // namespace
}  // namespace vorla::shell
