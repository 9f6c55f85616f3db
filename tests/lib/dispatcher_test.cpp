/*
 * Runs commands through a Dispatcher and RequestDelivery over a small table and compares each
 * reply with an exact string. Table entries read their arguments with typed readers, and the first
 * reader that fails ends the command with an error naming the argument. The fixture's call() turns
 * the reply callback into a blocking return value, so most tests are pairs of request and expected
 * text. The BlockingPool tests leave the dispatcher out: they block closures on a shared gate to
 * prove that the pool grows, and count thread exits to prove that drain waits for them.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/delivery.hpp"

namespace vorla::lib {
namespace {

using json::Out;

// A small table with one command of each argument kind, echoing what it decoded.
std::shared_ptr<CommandTable> test_table() {
    auto t = std::make_shared<CommandTable>();
    t->add_immediate("start_local_terminal", [](CommandContext& c) -> CommandResult {
        // VORLA_TRY leaves the handler with the reader's error, so cols is judged before rows. The
        // error texts expected further down depend on this reading order.
        VORLA_TRY(cols, c.args.u16("cols"));
        VORLA_TRY(rows, c.args.u16("rows"));
        return Out{{"cols", cols}, {"rows", rows}};
    });
    t->add_immediate("resize_terminal", [](CommandContext& c) -> CommandResult {
        // The three values are read only so that their failures can be seen; a request that passes
        // them all answers null.
        VORLA_TRY(id, c.args.text("sessionId"));
        VORLA_TRY(cols, c.args.u16("cols"));
        VORLA_TRY(rows, c.args.u16("rows"));
        return Out(nullptr);
    });
    t->add_immediate("remove_known_host_entry", [](CommandContext& c) -> CommandResult {
        // Echoing the number lets a test check that the largest u64 survives both parsing and
        // printing.
        VORLA_TRY(line, c.args.u64("lineNumber"));
        return Out(line);
    });
    t->add_immediate("list_known_hosts",
                     [](CommandContext&) -> CommandResult { return Out::array(); });
    t->add_immediate("fails", [](CommandContext&) -> CommandResult {
        // An error returned by the handler itself reaches the reply unchanged, without the
        // "invalid args" prefix that a failed reader adds.
        return std::unexpected("terminal session not found");
    });
    t->add_immediate("throws",
                     [](CommandContext&) -> CommandResult { throw std::logic_error("broken"); });
    t->add_task("local_list_directory",
                [](CommandContext& c) -> std::expected<BlockingWork, std::string> {
                    // A missing key and a null both give an empty optional here, while a value of
                    // another type is still an error.
                    VORLA_TRY(path, c.args.optional_text("path"));
                    // The work is handed back to be run later, after this lambda and its locals
                    // are gone, so path is captured by copy.
                    return BlockingWork(
                        [path] { return CommandResult(path ? Out(*path) : Out("<home>")); });
                });
    t->add_task("sftp_upload_file",
                [](CommandContext& c) -> std::expected<BlockingWork, std::string> {
                    VORLA_TRY(id, c.args.text("sessionId"));
                    VORLA_TRY(data, c.args.bytes("data"));
                    VORLA_TRY(list, c.args.texts("paths"));
                    VORLA_TRY(flag, c.args.boolean("isDirectory"));
                    // Only the size is captured, taken while data still exists; the reply is
                    // therefore the number of decoded bytes.
                    return BlockingWork([n = data.size()] { return CommandResult(Out(n)); });
                });
    t->add_task("task_throws", [](CommandContext&) -> std::expected<BlockingWork, std::string> {
        // This throws when the work runs, not while it is being prepared, which is a different
        // place from the "throws" command above.
        return BlockingWork(
            []() -> CommandResult { throw std::runtime_error("pool work failed"); });
    });
    return t;
}

class Dispatch : public ::testing::Test {
  protected:
    // Members are built in the order written and destroyed in reverse. The dispatcher is given the
    // runtime and the two state objects, and the delivery is given the dispatcher, so each must
    // stand below what it uses.
    AsyncRuntime runtime{2};
    std::shared_ptr<state::App> app = std::make_shared<state::App>(nullptr);
    std::shared_ptr<state::TerminalState> st = std::make_shared<state::TerminalState>();
    Dispatcher dispatcher{app, st, test_table(), runtime};
    RequestDelivery delivery{dispatcher};

    // Delivers one request and waits for its single reply: "ok:<json>" or "error:<text>".
    std::string call(const std::string& name, Payload payload) {
        // The callback keeps its own shares of the promise and the counter, so it never refers to
        // locals of call(), even if it is still held after call() has returned.
        auto done = std::make_shared<std::promise<std::string>>();
        auto f = done->get_future();
        auto replies = std::make_shared<std::atomic<int>>(0);
        delivery.deliver(Request{name, std::move(payload), [done, replies](const CommandResult& r) {
                                     // A promise can be set once; a second set_value would throw
                                     // std::future_error. Only the reply that finds the counter at
                                     // 0 sets it.
                                     if (replies->fetch_add(1) == 0)
                                         done->set_value(r ? "ok:" + json::compact(*r)
                                                           : "error:" + r.error());
                                 }});
        return f.get();
    }
    std::string call(const std::string& name, const char* args) {
        return call(name, Payload{Json::parse(args)});
    }
};

TEST_F(Dispatch, NamesMatchExactly) {
    EXPECT_EQ(call("Start_local_terminal", "{}"), "error:Command Start_local_terminal not found");
    // The trailing space is kept as part of the name, hence the two spaces before "not found" in
    // the expected text.
    EXPECT_EQ(call("start_local_terminal ", "{}"), "error:Command start_local_terminal  not found");
    Request r{"nope", Payload{}, [](const CommandResult&) {}};
    // Asked directly, the dispatcher reports an unknown name through its return value.
    EXPECT_FALSE(dispatcher.dispatch_command(std::move(r)));
}

TEST_F(Dispatch, ArgumentFailuresAreWrapped) {
    const std::string cols = "error:invalid args `cols` for command `start_local_terminal`: ";
    // A whole number outside the range is an "invalid value" (70000 is above the u16 limit of
    // 65535), while any other kind of JSON is an "invalid type". The form of a number counts, not
    // its worth: 1e3 is parsed as floating point and refused for a u64. An array is not matched to
    // arguments by position, so [80, 24] still lacks the key cols.
    struct Case {
        const char* cmd;
        const char* args;
        std::string reply;
    } cases[] = {
        {"start_local_terminal", R"({"cols": 80, "rows": 24})", R"(ok:{"cols":80,"rows":24})"},
        {"start_local_terminal", R"({"cols": 80.5, "rows": 24})",
         cols + "invalid type: floating point `80.5`, expected u16"},
        {"start_local_terminal", R"({"cols": 70000, "rows": 24})",
         cols + "invalid value: integer `70000`, expected u16"},
        {"start_local_terminal", R"({"cols": -1, "rows": 24})",
         cols + "invalid value: integer `-1`, expected u16"},
        {"start_local_terminal", R"({"cols": "80", "rows": 24})",
         cols + "invalid type: string \"80\", expected u16"},
        {"start_local_terminal", R"({"cols": 80})",
         "error:invalid args `rows` for command `start_local_terminal`: command "
         "start_local_terminal missing required key rows"},
        {"start_local_terminal", R"([80, 24])",
         "error:invalid args `cols` for command `start_local_terminal`: command "
         "start_local_terminal missing required key cols"},
        // First failing argument in table order wins.
        {"resize_terminal", R"({"cols": "x"})",
         "error:invalid args `sessionId` for command `resize_terminal`: command resize_terminal "
         "missing required key sessionId"},
        // Injected keys in the payload are ignored.
        {"resize_terminal", R"({"sessionId": "a", "cols": 1, "rows": 2, "state": 5, "app": null})",
         "ok:null"},
        {"remove_known_host_entry", R"({"lineNumber": 18446744073709551615})",
         "ok:18446744073709551615"},
        {"remove_known_host_entry", R"({"lineNumber": 1e3})",
         "error:invalid args `lineNumber` for command `remove_known_host_entry`: invalid type: "
         "floating point `1000.0`, expected u64"},
        {"list_known_hosts", R"("anything")", "ok:[]"},
        {"fails", "{}", "error:terminal session not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args), c.reply) << c.cmd << " " << c.args;
}

// Absent and null paths both fall back to the task's "<home>" answer. A path of the wrong type is
// reported and does not fall back.
TEST_F(Dispatch, OptionalArguments) {
    EXPECT_EQ(call("local_list_directory", "{}"), "ok:\"<home>\"");
    EXPECT_EQ(call("local_list_directory", R"({"path": null})"), "ok:\"<home>\"");
    EXPECT_EQ(call("local_list_directory", R"({"path": "/tmp"})"), "ok:\"/tmp\"");
    EXPECT_EQ(call("local_list_directory", R"({"path": 5})"),
              "error:invalid args `path` for command `local_list_directory`: invalid type: integer "
              "`5`, expected a string");
}

TEST_F(Dispatch, TaskArgumentKinds) {
    EXPECT_EQ(call("sftp_upload_file",
                   R"({"sessionId": "s", "data": [1,2,3], "paths": ["a"], "isDirectory": false})"),
              "ok:3");
    // Bytes arrive as a JSON array of integers from 0 to 255, so 256 is the first value refused.
    // The reader fails before any work is created.
    EXPECT_EQ(call("sftp_upload_file",
                   R"({"sessionId": "s", "data": [1,256], "paths": [], "isDirectory": false})"),
              "error:invalid args `data` for command `sftp_upload_file`: invalid value: integer "
              "`256`, expected u8");
    // The session id and the empty data array pass first, so the error names paths. A lone string
    // is not taken as a list of one.
    EXPECT_EQ(call("sftp_upload_file",
                   R"({"sessionId": "s", "data": [], "paths": "a", "isDirectory": false})"),
              "error:invalid args `paths` for command `sftp_upload_file`: invalid type: string "
              "\"a\", expected a sequence");
    EXPECT_EQ(call("sftp_upload_file",
                   R"({"sessionId": "s", "data": [], "paths": [], "isDirectory": 0})"),
              "error:invalid args `isDirectory` for command `sftp_upload_file`: invalid type: "
              "integer `0`, expected a boolean");
}

TEST_F(Dispatch, BytesPayload) {
    // A raw bytes payload has no keys, and that is an error even for an optional argument; it does
    // not count as an absent path.
    EXPECT_EQ(call("local_list_directory", Payload{Bytes{1, 2}}),
              "error:invalid args `path` for command `local_list_directory`: command "
              "local_list_directory expected a "
              "value for key path but the IPC call used a bytes payload");
    // A command that reads no arguments never looks at the payload, so the same kind of payload is
    // accepted here.
    EXPECT_EQ(call("list_known_hosts", Payload{Bytes{1}}), "ok:[]");
}

// An exception from a handler and one from pool work both end as "command failed: " plus the
// exception's text, so the caller is answered either way.
TEST_F(Dispatch, BrokenInvariantsStillGetOneReply) {
    EXPECT_EQ(call("throws", "{}"), "error:command failed: broken");
    EXPECT_EQ(call("task_throws", "{}"), "error:command failed: pool work failed");
}

TEST_F(Dispatch, SameSessionRequestsStayInOrder) {
    // The handler below holds references to these three, so they are declared before the
    // dispatcher and delivery and are destroyed after them.
    std::mutex m;
    std::vector<int> seen;
    std::condition_variable cv;
    auto table = std::make_shared<CommandTable>();
    table->add_immediate("write_to_terminal", [&](CommandContext& c) -> CommandResult {
        auto n = std::stoi(c.args.text("data").value());
        // Held until the handler returns, so the push and the notification happen as one step for
        // the waiting test.
        std::lock_guard l(m);
        seen.push_back(n);
        cv.notify_all();
        return Out(nullptr);
    });
    Dispatcher d{app, st, table, runtime};
    RequestDelivery del{d};
    // All 200 requests carry the same sessionId and are sent without waiting for replies, so
    // nothing in the test itself keeps them in order.
    for (int i = 0; i < 200; ++i)
        del.deliver(Request{"write_to_terminal",
                            Payload{Json{{"sessionId", "term-1"}, {"data", std::to_string(i)}}},
                            [](const CommandResult&) {}});
    std::unique_lock l(m);
    // The condition is checked under the lock before sleeping, so a run that has already finished
    // is not missed.
    cv.wait(l, [&] { return seen.size() == 200; });
    for (int i = 0; i < 200; ++i) ASSERT_EQ(seen[i], i);
}

TEST(BlockingPool, GrowsWhenEveryThreadIsBusy) {
    BlockingPool pool;
    std::promise<void> release;
    // A shared future can be copied into each closure, so one set_value opens the gate for all of
    // them.
    auto gate = release.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < 6; ++i)
        pool.post([&, gate] {
            ++started;
            gate.wait();
        });
    while (started.load() < 6) std::this_thread::yield();  // six blocked closures all run at once
    // Six closures that block at the same time need six threads; the pool may hold more, so this
    // is a lower bound.
    EXPECT_GE(pool.thread_count(), 6u);
    release.set_value();
}

// A thread's own clean-up (thread-local state, as OpenSSL keeps per thread) runs after its
// last closure; drain returns only once that is over, for busy and idle threads alike.
struct SlowThreadExit {
    // Stays null on a thread that never points it at a counter, and such a thread's exit neither
    // sleeps nor counts.
    std::atomic<int>* ended = nullptr;
    ~SlowThreadExit() {
        if (ended == nullptr) return;
        // Widens the gap between the end of the last closure and the end of the thread, so a drain
        // that waited only for closures would return with the count still too low.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++*ended;
    }
};
thread_local SlowThreadExit slow_exit;

TEST(BlockingPool, DrainWaitsForTheThreadsThemselvesToEnd) {
    // The order of thread exits varies from run to run, so one lucky round would prove little.
    for (int round = 0; round < 5; ++round) {
        // Kept outside the inner block so that the counters outlive the pool whose threads write
        // to them.
        std::atomic<int> ended{0}, ran{0};
        {
            BlockingPool pool;
            std::promise<void> release;
            auto gate = release.get_future().share();
            for (int i = 0; i < 8; ++i)
                pool.post([&, gate] {
                    // The first use on a thread creates that thread's own slow_exit, whose
                    // destructor then runs as the thread ends.
                    slow_exit.ended = &ended;
                    ++ran;
                    gate.wait();
                });
            while (ran.load() < 8) std::this_thread::yield();
            // All eight closures have started and are still blocked, so each sits on a thread of
            // its own and exactly eight exits are due.
            release.set_value();
            pool.drain();
            // Read while the pool still exists, so the count is owed to drain and not to the
            // pool's destructor.
            EXPECT_EQ(ended.load(), 8) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace vorla::lib
