/*
 * Plays the UI thread and the page by hand to pin down how OutputOutbox merges, orders, holds back
 * and drops terminal output. Text goes from add into a queued task and through due to deliver; a
 * session whose delivery the page still runs gets its waiting text from finished instead. Nothing
 * moves until a script runs the queue or the page, so each interleaving is exact and needs no
 * threads. The tests compare one log in which deliveries, events and drops stand in the order they
 * happened.
 */
#include "shell/output_outbox.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vorla::shell {
namespace {

// The event sink's and the window's use of the outbox, with a UI queue that runs only when
// told to, and a page that finishes the deliveries it was handed only when told to.
class Sink {
  public:
    void output(const std::string& session, const std::string& data, bool may_join = true) {
        // A task is posted only when add returns a box. It asks due for the text when it runs, not
        // now, so chunks that join in between go out with it. due yields nothing when the box was
        // dropped meanwhile or must wait for a busy page.
        if (auto box = outbox_.add(session, data, may_join))
            queue_.push_back([this, session, box] {
                if (auto text = outbox_.due(session, box)) deliver(session, *text);
            });
    }
    void other(const std::string& event) {
        // Boxes close now, while the drain waits its turn in the queue. Output that comes after
        // this call therefore opens a new box, whose task stands behind the event's.
        outbox_.close_all();
        queue_.push_back([this, event] {
            // Text still held for a busy page is handed over here without waiting for finished;
            // otherwise the event would overtake it.
            for (auto& [id, text] : outbox_.drain()) deliver(id, text);
            delivered.push_back(event);
        });
    }
    // An interrupt that flushes the terminal's output: the sink drops, then posts the event.
    void interrupt(const std::string& session) {
        // drop acts at once, ahead of the tasks already queued, so its texts are logged before
        // anything the queue still holds.
        for (auto& text : outbox_.drop(session))
            delivered.push_back("dropped " + session + ":" + text);
        other("interrupt");
    }
    void run_one() {
        // front needs a non-empty queue, so a script must have posted something first. The task is
        // moved out because pop_front destroys the element.
        auto task = std::move(queue_.front());
        queue_.pop_front();
        task();
    }
    // The UI thread runs what it was posted.
    void run_ui() {
        while (!queue_.empty()) run_one();
    }
    // The page finishes every delivery it runs now.
    void page_runs() {
        // deliver appends to running_, so the list is taken out before the loop. Deliveries
        // started here finish on the next call, and the loop does not walk a vector that grows
        // under it.
        auto running = std::move(running_);
        running_.clear();
        for (const auto& session : running)
            for (auto& text : outbox_.finished(session)) deliver(session, text);
    }
    // Both, until nothing is left.
    void run_all() {
        // One round is not enough: finished can hand over more text, which puts the session back
        // into running_.
        while (!queue_.empty() || !running_.empty()) {
            run_ui();
            page_runs();
        }
    }
    void page_gone() {
        // Both sides have to forget the deliveries: with running_ empty, finished is not called
        // for them, and an outbox still counting on it would hold later output back.
        running_.clear();
        outbox_.page_gone();
    }

    std::vector<std::string> delivered;

  private:
    void deliver(const std::string& session, const std::string& text) {
        delivered.push_back(session + ":" + text);
        running_.push_back(session);
    }

    OutputOutbox outbox_;
    std::deque<std::function<void()>> queue_;
    // One entry for each delivery, not for each session: a drain can hand over a second text while
    // the first still runs, and finished is then called twice.
    std::vector<std::string> running_;
};

TEST(OutputOutbox, AFloodGoesInBoxesOfAtMostTheLargestSizeInOrder) {
    Sink s;
    // Leaves room for one more byte. The two of "bc" would make kMaxBox + 1.
    const std::string first(OutputOutbox::kMaxBox - 1, 'a');
    s.output("a", "<");
    s.run_ui();  // the page runs this one while the flood comes
    s.output("a", first);
    s.output("a", "bc");  // would not fit: a box of its own
    s.output("a", std::string(OutputOutbox::kMaxBox, 'd'));
    s.output("a", "e");
    s.run_all();
    ASSERT_EQ(s.delivered.size(), 5u);
    EXPECT_EQ(s.delivered[0], "a:<");
    EXPECT_EQ(s.delivered[1], "a:" + first);
    EXPECT_EQ(s.delivered[2], "a:bc");
    EXPECT_EQ(s.delivered[3], "a:" + std::string(OutputOutbox::kMaxBox, 'd'));
    EXPECT_EQ(s.delivered[4], "a:e");
}

TEST(OutputOutbox, ATextLetGoServesALaterFloodBoxWithNothingOfItsOwn) {
    // As the window does once the page has taken a box's text.
    for (std::size_t i = 0; i < 2 * OutputOutbox::kKeptTexts; ++i)
        OutputOutbox::let_go(std::string(OutputOutbox::kMaxBox, 'x'));
    // let_go is called without an outbox, so kept texts do not belong to one. They held only 'x',
    // so an 'x' in the log below would be old content showing through.
    Sink s;
    s.output("a", "<");
    s.run_ui();
    s.output("a", "bc");  // a flood's box, made from a kept text
    s.output("a", "de");
    s.output("b", "f", false);
    // The waiting box holds the 4 bytes "bcde", and 4 + kMaxBox - 3 is one over the limit.
    s.output("a", std::string(OutputOutbox::kMaxBox - 3, 'g'));  // too long to join: another
    s.run_all();
    // "b" is not held back by the delivery of "a" the page still runs.
    EXPECT_EQ(s.delivered,
              (std::vector<std::string>{"a:<", "b:f", "a:bcde",
                                        "a:" + std::string(OutputOutbox::kMaxBox - 3, 'g')}));
}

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
             // "y" is output before "2" but logged after it: the page finishes its deliveries in
             // the order it got them, "a" first, and each finish releases that session's text.
             s.output("a", "1");
             s.output("b", "x");
             s.other("event");
             s.output("b", "y");
             s.output("a", "2");
             s.run_all();
         },
         // Sessions are apart: each one's later output waits for its own delivery.
         {"a:1", "b:x", "event", "a:2", "b:y"}},
        {"while the page runs a delivery, what comes meanwhile waits and goes out as one",
         [](Sink& s) {
             // The second run_ui finds the page still running "1", so "23" stays in its box. "4"
             // can join although the box's task has already run, and page_runs releases all three
             // together.
             s.output("a", "1");
             s.run_ui();
             s.output("a", "2");
             s.output("a", "3");
             s.run_ui();
             s.output("a", "4");
             s.run_ui();
             s.page_runs();
         },
         {"a:1", "a:234"}},
        {"an event goes after the output that waits for a busy page",
         [](Sink& s) {
             // "2" is held back when its own task runs. The drain in the event's task then sends
             // it, with "1" still unfinished, and "3" waits for page_runs.
             s.output("a", "1");
             s.run_ui();
             s.output("a", "2");
             s.run_ui();
             s.other("exit");
             s.output("a", "3");
             s.run_ui();
             s.run_all();
         },
         {"a:1", "a:2", "exit", "a:3"}},
        {"a session is not held back by another one's delivery",
         [](Sink& s) {
             s.output("a", "1");
             s.run_ui();
             s.output("b", "x");
             s.run_ui();
         },
         {"a:1", "b:x"}},
        {"a page that went away is not waited for",
         [](Sink& s) {
             s.output("a", "1");
             s.run_ui();
             s.page_gone();
             s.output("a", "2");
             s.run_ui();
         },
         {"a:1", "a:2"}},
        {"an interrupt drops the output still waiting for a busy page; later output goes out",
         [](Sink& s) {
             s.output("a", "1");
             s.run_ui();
             s.output("a", "2");
             s.run_ui();
             s.output("a", "3");
             s.interrupt("a");
             s.output("a", "4");
             s.run_all();
         },
         {"a:1", "dropped a:23", "interrupt", "a:4"}},
        {"an interrupt drops a box posted but not yet due",
         [](Sink& s) {
             // The task for "1" is still queued when its box is dropped. It runs later, gets
             // nothing from due and logs nothing.
             s.output("a", "1");
             s.interrupt("a");
             s.output("a", "2");
             s.run_all();
         },
         {"dropped a:1", "interrupt", "a:2"}},
        {"an interrupt keeps other sessions' output and what the page was handed",
         [](Sink& s) {
             s.output("a", "1");
             s.run_ui();
             s.output("b", "x");
             s.interrupt("a");
             s.run_all();
         },
         {"a:1", "b:x", "interrupt"}},
        {"an interrupt with nothing waiting drops nothing",
         [](Sink& s) {
             s.output("a", "1");
             s.run_all();
             s.interrupt("a");
             s.output("a", "2");
             s.run_all();
         },
         {"a:1", "interrupt", "a:2"}},
    };
    for (const auto& c : cases) {
        Sink sink;
        c.script(sink);
        EXPECT_EQ(sink.delivered, c.delivered) << c.what;
    }
}

}  // namespace
}  // namespace vorla::shell
