// The read commands through a real CommandRouter on the seeded store
// (seeded_pool.hpp): their answers as JSON, their argument keys and
// defaults, the refusals of out-of-range numbers, the texts without a pool
// or with a busy application object, and the pool's errors passed on. Also
// get_db_pool_safe itself.

#include "trades/read_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/state.hpp"
#include "app/vexarin_app.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/pool_access.hpp"
#include "database_pool/seeded_pool.hpp"
#include "shell/router.hpp"
#include "app/pool_access.hpp"

namespace vexarin::trades::test {

using namespace database_pool;
using namespace database_pool::test;

namespace {

using namespace std::chrono_literals;
using shell::CommandReply;
using shell::CommandRequest;

// Lists of trades and of feed trades shown by their ids, other answers as
// their JSON text, failures as "error: {text}".
std::string show(const CommandReply& reply) {
    // A failure text is plain text, so it is shown before any parsing; the prefix keeps a refusal
    // from being taken for a successful answer with the same words.
    if (!reply.ok) return "error: " + reply.text;
    auto json = core::parse_json(reply.text);
    if (!json) return "unreadable: " + reply.text;
    // The first element decides for the whole list. An empty array falls through and shows as
    // "[]", and an array of plain numbers such as [3,4,2] is shown as it was sent.
    if (json->is_array() && !json->empty() && (*json)[0].is_object()) {
        // Trade records carry a (nullable) signature too: the id decides.
        const char* key = (*json)[0].contains("id") ? "id" : "signature";
        std::vector<std::string> items;
        // An item without the key still takes its place as "?", so the number of items shown
        // equals the number returned.
        for (const auto& item : *json) items.push_back(item.value(key, std::string("?")));
        return fmt::format("{}", fmt::join(items, ","));
    }
    // The raw text is returned, not a re-dump, so the expected strings also fix the key order and
    // the number format, such as 0.0 rather than 0.
    return reply.text;
}

// Puts an application object holding the seeded pool into the global application slot and
// registers the commands on a real router. Replies are delivered through io_, so nothing arrives
// until a test drives it: call does that until the answer is there, while start leaves it to the
// test, which then controls the clock or holds a lock.
class ReadCommandsTest : public SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the lines below would go on with a store that was not set up.
        if (HasFatalFailure()) return;
        app_ = std::make_shared<core::Mutex<app::VexarinApp>>();
        // The lock is a temporary that ends with this statement, so the application object is free
        // again before a command asks for it.
        app_->try_lock().value()->db_pool = pool_;
        app::state::set_app(app_);
        router_.set_executor(io_.get_executor());
        // The pool is looked up when a command runs, not at registration. That is why tests can
        // remove the application, hold it or empty its pool after SetUp and see the commands
        // react.
        register_read_commands(router_, [this] { return app::get_db_pool_safe(clock_); });
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    void TearDown() override {
        // The application slot is global to the process and would carry over into the next test.
        // Both references to the application go before the base TearDown, because the application
        // refers to the pool as well.
        app::state::set_app(nullptr);
        app_.reset();
        SeededPoolTest::TearDown();
    }

    // Sends a command and returns without driving io_. The reply list is shared with the callback,
    // so a reply that comes after the caller has left still has a place to go, and a second reply
    // would show as a second entry.
    std::shared_ptr<std::vector<CommandReply>> start(std::string command, std::string_view args) {
        auto parsed = core::parse_json(args);
        EXPECT_TRUE(parsed) << args;
        CommandRequest request;
        request.command = std::move(command);
        // Unreadable arguments have already failed the test above; the empty object only avoids
        // reading a value that is not there.
        request.args = parsed ? *parsed : core::Json::object();
        auto replies = std::make_shared<std::vector<CommandReply>>();
        const bool handled =
            router_.handle(std::move(request), [replies](CommandReply reply) { replies->push_back(std::move(reply)); });
        EXPECT_TRUE(handled);
        return replies;
    }

    // Runs the command until it has answered (its wait for a free
    // application object never takes long here: nothing holds it).
    CommandReply call(std::string command, std::string_view args = "{}") {
        auto replies = start(std::move(command), args);
        while (replies->empty()) {
            // An io_context that has run out of work stays stopped, and run_one would then return
            // at once each time. The restart lets the loop pick up an answer posted later by a
            // pool worker. There is no time limit: a command that never answers hangs the test.
            io_.restart();
            io_.run_one();
        }
        // A command answers exactly once. The loop ends at the first reply, so this catches two
        // replies made within the same handler.
        EXPECT_EQ(replies->size(), 1u);
        return replies->front();
    }

    std::string answer(std::string command, std::string_view args = "{}") {
        return show(call(std::move(command), args));
    }

    // Saves a settings row whose other fields keep their defaults. It goes through the pool and is
    // awaited, so a command called afterwards reads the new mode.
    void store_trading_mode(std::string mode) {
        model::GlobalTradingConfig config;
        config.trading_mode = std::move(mode);
        auto saved = ask(SaveGlobalTradingConfig{config});
        ASSERT_TRUE(saved) << saved.error();
    }

    std::shared_ptr<core::Mutex<app::VexarinApp>> app_;
    shell::CommandRouter router_;
};

// ---------------------------------------------------------------- answers

struct CommandCase {
    std::string command;
    std::string args;
    // In the form that show gives: joined ids for lists of records, the JSON text otherwise.
    std::string answer;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. Failures then name the command and its arguments instead of dumping bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

// Every trade of every mode; the open trades' P&L is the store's own
// valuation of them (t-steps has no recorded price: it is valued at its buy
// price, where its 1,000 tokens are worth the 1 SOL they cost).
constexpr const char* kAllTradeStats =
    R"({"total":5,"openCount":2,"closedCount":3,"wins":2,"losses":1,"winRate":66.66666666666666,)"
    R"("realizedPnl":0.6,"openPnl":0.0,"totalPnl":0.6})";

std::vector<CommandCase> seeded_answers() {
    // The sort order cases pin an exact comparison: a missing, null or "desc" order gives the
    // newest first, and the other strings tried, "DESC" and the empty one included, give the
    // oldest first. The limit applies after sorting, so limit 2 gives a3,a2 one way and a1,a2 the
    // other.
    return {
        {"get_database_stats", "{}", "[3,4,2]"},
        {"list_trades", "{}", "t-steps,t-open,t-closed,t-real,t-ancient"},
        {"get_open_trades", "{}", "t-steps,t-open"},
        {"get_closed_trades", "{}", "t-closed,t-real,t-ancient"},
        {"get_open_trades_for_token", R"({"mint":"MintA"})", "t-open"},
        {"get_open_trades_for_token", R"({"mint":"MintQ"})", "[]"},
        {"get_trades_by_mint", R"({"mint":"MintA"})", "t-open,t-closed"},
        {"get_trades_by_mint", R"({"mint":"MintQ"})", "[]"},
        {"count_open_trades", "{}", "2"},
        {"get_trade_stats", "{}",
         kAllTradeStats},
        {"get_trade_stats", R"({"mode":null})", kAllTradeStats},
        {"get_trade_stats", R"({"mode":"real"})", R"({"total":1,"openCount":0,"closedCount":1,"wins":0,"losses":1,)"
                                                  R"("winRate":0.0,"realizedPnl":-0.5,"openPnl":0.0,"totalPnl":-0.5})"},
        {"get_trade_stats", R"({"mode":""})", R"({"total":0,"openCount":0,"closedCount":0,"wins":0,"losses":0,)"
                                              R"("winRate":0.0,"realizedPnl":0.0,"openPnl":0.0,"totalPnl":0.0})"},
        // No stored settings: the simulation trades (t-closed, t-ancient).
        {"get_closed_trades_count", "{}", "2"},
        {"get_closed_trades_paginated", R"({"page":0,"pageSize":1})", "t-closed"},
        {"get_closed_trades_paginated", R"({"page":1,"pageSize":1})", "t-ancient"},
        {"get_closed_trades_paginated", R"({"page":0,"pageSize":0})", "[]"},
        {"get_closed_trades_paginated", R"({"page":2,"pageSize":1})", "[]"},
        // The largest bindable page with an empty page size is no overflow.
        {"get_closed_trades_paginated", R"({"page":9223372036854775807,"pageSize":0})", "[]"},
        {"get_transactions_by_mint", R"({"mint":"MintA"})", "a3,a2,a1"},
        {"get_transactions_by_mint", R"({"mint":"MintQ"})", "[]"},
        {"get_token_metadata", R"({"mint":"MintQ"})", "null"},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":2})", "a3,a2"},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":2,"sortOrder":null})", "a3,a2"},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":2,"sortOrder":"desc"})", "a3,a2"},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":2,"sortOrder":"DESC"})", "a1,a2"},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":2,"sortOrder":"asc"})", "a1,a2"},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":2,"sortOrder":""})", "a1,a2"},
        // Only the exact key is read: a snake-case spelling is no sort order.
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":2,"sort_order":"asc"})", "a3,a2"},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":0})", "[]"},
        {"get_recent_transactions_by_mint", R"({"mint":"MintQ","limit":5})", "[]"},
        {"get_recent_transactions", "{}", "a3,a2,a1,b1"},
        {"get_recent_transactions", R"({"limit":null})", "a3,a2,a1,b1"},
        {"get_recent_transactions", R"({"limit":1})", "a3"},
        {"get_recent_transactions", R"({"limit":0})", "[]"},
    };
}

class ReadCommandAnswerTest : public ReadCommandsTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ReadCommandAnswerTest, AnswersAsJson) { EXPECT_EQ(answer(GetParam().command, GetParam().args), GetParam().answer); }

// GoogleTest builds the case list before any fixture is set up, so the cases can hold only plain
// text and nothing taken from the store.
INSTANTIATE_TEST_SUITE_P(Seeded, ReadCommandAnswerTest, ::testing::ValuesIn(seeded_answers()));

TEST_F(ReadCommandsTest, TradeRecordsKeepTheirDeclarationOrder) {
    auto reply = call("get_open_trades_for_token", R"({"mint":"MintA"})");
    ASSERT_TRUE(reply.ok) << reply.text;
    // The order-preserving parser is needed here: the check is about the order of the keys in the
    // reply text, which an ordinary JSON object does not promise to keep.
    auto json = core::parse_ordered_json(reply.text);
    ASSERT_TRUE(json);
    ASSERT_EQ(json->size(), 1u);
    std::vector<std::string> keys;
    for (const auto& item : (*json)[0].items()) keys.push_back(item.key());
    std::vector<std::string> expected(model::trade_record_keys().begin(), model::trade_record_keys().end());
    EXPECT_EQ(keys, expected);
    // The key list above has already shown that closeDate is present, so an open trade sends it as
    // an explicit null and does not leave it out.
    EXPECT_EQ((*json)[0]["closeDate"], nullptr);
    EXPECT_EQ((*json)[0]["status"], "open");
}

TEST_F(ReadCommandsTest, TokenMetadataIsTheStoredRowAsAnObject) {
    auto reply = call("get_token_metadata", R"({"mint":"MintB"})");
    ASSERT_TRUE(reply.ok) << reply.text;
    auto json = core::parse_json(reply.text);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["mint"], "MintB");
    EXPECT_EQ((*json)["name"], "Name of MintB");
}

TEST_F(ReadCommandsTest, ClosedTradesFollowTheStoredTradingMode) {
    store_trading_mode("real");
    // Of the three closed trades only t-real was made in real mode. The count and the page must
    // both follow the stored mode, or a pager built on them would disagree with its own total.
    EXPECT_EQ(answer("get_closed_trades_count"), "1");
    EXPECT_EQ(answer("get_closed_trades_paginated", R"({"page":0,"pageSize":10})"), "t-real");
    // The unfiltered list ignores the mode.
    EXPECT_EQ(answer("get_closed_trades"), "t-closed,t-real,t-ancient");
}

TEST_F(ReadCommandsTest, ClosedTradesAnswerTheNewest100) {
    for (int i = 0; i < 150; ++i) {
        // Close times rise by one minute with i, so c149 is the newest added trade and c000 the
        // oldest. The three-digit padding keeps the ids equally long.
        put_trade(side(), fmt::format("c{:03}", i),
                  {{"status", std::string("closed")}, {"close_date", now_ - 10 * kDay + i * kMinute}});
    }
    auto reply = call("get_closed_trades");
    ASSERT_TRUE(reply.ok) << reply.text;
    auto json = core::parse_json(reply.text);
    ASSERT_TRUE(json);
    // Fatal on purpose, since the checks below index up to element 99.
    ASSERT_EQ(json->size(), 100u);
    // Two seeded closes are newer than all of these; the one of 400 days
    // ago and the 52 oldest added ones are left out.
    EXPECT_EQ((*json)[0]["id"], "t-closed");
    EXPECT_EQ((*json)[1]["id"], "t-real");
    EXPECT_EQ((*json)[2]["id"], "c149");
    // Two seeded trades leave 98 places for added ones: c149 down to c052, as 149 - 98 + 1 = 52.
    // With 153 closed trades in all, 53 are cut off.
    EXPECT_EQ((*json)[99]["id"], "c052");
}

// ---------------------------------------------------------------- logs and printed lines

std::vector<std::string> info_lines(const core::LogCapture& capture) {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
        // rfind with position 0 tests only the start of the target. The level is not looked at
        // here: which levels are recorded depends on the LogCapture, so one made with its defaults
        // also yields the debug lines.
        if (r.target.rfind("vexarin::trades::read_commands", 0) == 0) out.push_back(r.message);
    }
    return out;
}

// The lists log how many they return; the list of one token's open trades,
// which the Live Charts view asks for on every price move, only at debug.
TEST_F(ReadCommandsTest, ListCommandsLogHowManyTheyReturn) {
    // Made with its defaults, this capture also records the debug line of the single-token list;
    // the one further down starts at Info and must stay empty for the same command.
    core::LogCapture capture;
    call("get_open_trades");
    call("get_closed_trades");
    call("get_open_trades_for_token", R"({"mint":"MintQ"})");
    EXPECT_EQ(info_lines(capture), (std::vector<std::string>{
                                       "📊 [GET-OPEN-TRADES] Returning 2 open trades",
                                       "📊 [GET-CLOSED-TRADES] Returning 3 closed trades",
                                       "📊 [GET-OPEN-TRADES-FOR-TOKEN] Returning 0 open trades for mint MintQ",
                                   }));
    core::LogCapture polls(core::LogLevel::Info);
    for (int i = 0; i < 4; ++i) call("get_open_trades_for_token", R"({"mint":"MintA"})");
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(info_lines(polls).empty()) << info_lines(polls).front();
}

// Arguments are a page's text of any size: a log line carries the beginning.
TEST_F(ReadCommandsTest, ArgumentsInLogLinesAreCut) {
    const std::string huge(200 * 1024, 'M');
    core::LogCapture capture;
    call("get_open_trades_for_token", core::dump_json(core::Json{{"mint", huge}}));
    call("get_trade_stats", core::dump_json(core::Json{{"mode", huge}}));
    const auto lines = info_lines(capture);
    // Guards the indexing of lines[0] below, and makes sure the size check does not pass merely
    // because nothing was logged.
    ASSERT_GE(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_LE(line.size(), 1024u) << line.substr(0, 120);
    }
    // The cut is marked with the number of bytes left out. The value is made of one-byte letters,
    // so the limit in characters can be subtracted from a size in bytes.
    EXPECT_NE(lines[0].find(fmt::format("…(+{} bytes)", huge.size() - core::kLogValueMaxChars)), std::string::npos)
        << lines[0].substr(0, 120);
}

TEST_F(ReadCommandsTest, TradeStatsLogTheModeAndTheFigures) {
    core::LogCapture capture;
    call("get_trade_stats", R"({"mode":"real"})");
    // The whole list is compared, so the order counts too: the mode is logged before the store is
    // asked, the figures after. One loss and no win give a win rate of 0.
    EXPECT_EQ(info_lines(capture),
              (std::vector<std::string>{
                  "📊 [GET-TRADE-STATS] Fetching stats for mode: real",
                  "📊 [GET-TRADE-STATS] Retrieved stats: total=1, open=0, closed=1, wins=0, losses=1, win_rate=0%",
              }));
}

TEST_F(ReadCommandsTest, ClosedTradeCommandsPrintTheModeTheyUse) {
    ::testing::internal::CaptureStdout();
    call("get_closed_trades_count");
    call("get_closed_trades_paginated", R"({"page":0,"pageSize":1})");
    // The store prints lines of its own; only the commands' are looked at.
    std::istringstream printed(::testing::internal::GetCapturedStdout());
    // These lines go to standard output and not to the log, so a LogCapture would not see them.
    std::vector<std::string> mode_lines;
    for (std::string line; std::getline(printed, line);) {
        if (line.find("Current trading mode") != std::string::npos) mode_lines.push_back(line);
    }
    // No settings are stored in this test, so both commands fall back to simulation, and each
    // prints its mode exactly once.
    EXPECT_EQ(mode_lines, (std::vector<std::string>{
                              "📊 [GET-CLOSED-TRADES-COUNT] Current trading mode from DB: simulation",
                              "📊 [GET-CLOSED-TRADES-PAGINATED] Current trading mode from DB: simulation",
                          }));
}

// ---------------------------------------------------------------- arguments

struct RefusalCase {
    std::string command;
    std::string args;
    // Only the beginning is compared, so the detail that follows a refusal's prefix may change
    // freely.
    std::string starts_with;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

// Two kinds of refusal: arguments that are missing or of the wrong type, and numbers too large for
// a signed 64-bit value, whose maximum is 9223372036854775807. In the case with 4294967296 twice
// each number fits alone, but the rows to skip, 2^32 * 2^32 = 2^64, do not. The limit is required
// for one mint's transactions, while get_recent_transactions also answers without it.
std::vector<RefusalCase> refusals() {
    const std::string page = "invalid args `page` for command `get_closed_trades_paginated`";
    const std::string page_size = "invalid args `pageSize` for command `get_closed_trades_paginated`";
    const std::string limit_by_mint = "invalid args `limit` for command `get_recent_transactions_by_mint`";
    return {
        {"get_closed_trades_paginated", R"({"pageSize":1})", page},
        {"get_closed_trades_paginated", R"({"page":-1,"pageSize":1})", page},
        {"get_closed_trades_paginated", R"({"page":0.5,"pageSize":1})", page},
        {"get_closed_trades_paginated", R"({"page":"0","pageSize":1})", page},
        // page is read first: both wrong reports page.
        {"get_closed_trades_paginated", R"({"page":-1,"pageSize":-1})", page},
        {"get_closed_trades_paginated", R"({"page":0})", page_size},
        {"get_closed_trades_paginated", R"({"page":0,"pageSize":-3})", page_size},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA"})", limit_by_mint},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":-1})", limit_by_mint},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":2.5})", limit_by_mint},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":2,"sortOrder":5})",
         "invalid args `sortOrder` for command `get_recent_transactions_by_mint`"},
        {"get_recent_transactions", R"({"limit":-1})", "invalid args `limit` for command `get_recent_transactions`"},
        {"get_token_metadata", "{}", "invalid args `mint` for command `get_token_metadata`"},
        {"get_trades_by_mint", R"({"mint":7})", "invalid args `mint` for command `get_trades_by_mint`"},
        {"get_trade_stats", R"({"mode":1})", "invalid args `mode` for command `get_trade_stats`"},
        // Beyond what the store can bind without wrapping.
        {"get_closed_trades_paginated", R"({"page":9223372036854775808,"pageSize":1})", "page 9223372036854775808 is out of range"},
        {"get_closed_trades_paginated", R"({"page":0,"pageSize":18446744073709551615})",
         "pageSize 18446744073709551615 is out of range"},
        {"get_closed_trades_paginated", R"({"page":4294967296,"pageSize":4294967296})",
         "page 4294967296 with pageSize 4294967296 skips more trades than can be counted"},
        {"get_recent_transactions", R"({"limit":9223372036854775808})", "limit 9223372036854775808 is out of range"},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":18446744073709551615})",
         "limit 18446744073709551615 is out of range"},
    };
}

class ReadCommandRefusalTest : public ReadCommandsTest, public ::testing::WithParamInterface<RefusalCase> {};

// The read worker is held while the command runs: a request sent by it
// would stay queued and the answer could not come.
TEST_P(ReadCommandRefusalTest, IsRefusedWithoutAskingThePool) {
    Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, Worker::read, gate.hold()));
    gate.wait_entered();
    // start and not call: if the command did ask the pool, call would wait forever for the held
    // worker, whereas here the test fails with a message.
    auto replies = start(GetParam().command, GetParam().args);
    core::VirtualClock::run_ready(io_);
    ASSERT_EQ(replies->size(), 1u) << "the command waited for the pool";
    EXPECT_FALSE(replies->front().ok);
    EXPECT_EQ(replies->front().text.rfind(GetParam().starts_with, 0), 0u) << replies->front().text;
    // The job holding the worker has already been taken off the queue, as wait_entered made sure,
    // so an empty queue means the command sent no request.
    EXPECT_EQ(pool_->queued(Worker::read), 0u);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ReadCommandRefusalTest, ::testing::ValuesIn(refusals()));

// ---------------------------------------------------------------- without a pool

struct NoPoolCase {
    std::string command;
    std::string args;
    // Compared in full, unlike the prefixes of the refusals.
    std::string text;
};

void PrintTo(const NoPoolCase& c, std::ostream* os) { *os << c.command; }

// Each command appears once, with arguments it accepts, so that the reply tested is about the
// missing pool and not about a bad argument. list_trades and count_open_trades have a text of
// their own.
std::vector<NoPoolCase> without_pool() {
    const std::string na = "Database not available";
    return {
        {"get_database_stats", "{}", na},
        {"list_trades", "{}", "App not initialized"},
        {"get_open_trades", "{}", na},
        {"get_closed_trades", "{}", na},
        {"get_open_trades_for_token", R"({"mint":"MintA"})", na},
        {"get_trades_by_mint", R"({"mint":"MintA"})", na},
        {"count_open_trades", "{}", "App not initialized"},
        {"get_trade_stats", "{}", na},
        {"get_closed_trades_count", "{}", na},
        {"get_closed_trades_paginated", R"({"page":0,"pageSize":1})", na},
        {"get_transactions_by_mint", R"({"mint":"MintA"})", na},
        {"get_token_metadata", R"({"mint":"MintA"})", na},
        {"get_recent_transactions_by_mint", R"({"mint":"MintA","limit":1})", na},
        {"get_recent_transactions", "{}", na},
    };
}

class ReadCommandWithoutPoolTest : public ReadCommandsTest, public ::testing::WithParamInterface<NoPoolCase> {};

TEST_P(ReadCommandWithoutPoolTest, AnswersItsTextWhenNoApplicationIsRegistered) {
    app::state::set_app(nullptr);
    // The global slot is not where commands look.
    app::state::set_db_pool_global(pool_);
    const CommandReply reply = call(GetParam().command, GetParam().args);
    // Cleared before the check, because TearDown resets only the application slot and this one
    // would stay filled for later tests.
    app::state::set_db_pool_global(nullptr);
    EXPECT_EQ(reply, (CommandReply{false, GetParam().text}));
}

// The lock is held by the test itself for the whole command, so the wait can end only by its time
// limit. Time is virtual: 99 ms must bring no answer and the next 1 ms must bring it, which pins
// the limit at 100 ms without really waiting.
TEST_P(ReadCommandWithoutPoolTest, AnswersItsTextWhenTheApplicationStaysBusy) {
    auto held = app_->try_lock();
    ASSERT_TRUE(held);
    auto replies = start(GetParam().command, GetParam().args);
    // Lets the command reach its wait before the clock moves; otherwise its 100 ms might start
    // only after the time had been advanced.
    core::VirtualClock::run_ready(io_);
    clock_.run_for(io_, 99ms);
    EXPECT_TRUE(replies->empty()) << "gave up before 100 ms";
    clock_.run_for(io_, 1ms);
    ASSERT_EQ(replies->size(), 1u);
    EXPECT_EQ(replies->front(), (CommandReply{false, GetParam().text}));
}

TEST_P(ReadCommandWithoutPoolTest, AnswersItsTextWhenTheApplicationHasNoPool) {
    // The application is registered and free, but its pool is empty. The text must be the same as
    // without any application.
    app_->try_lock().value()->db_pool.reset();
    EXPECT_EQ(call(GetParam().command, GetParam().args), (CommandReply{false, GetParam().text}));
}

INSTANTIATE_TEST_SUITE_P(NoPool, ReadCommandWithoutPoolTest, ::testing::ValuesIn(without_pool()));

TEST_F(ReadCommandsTest, AnApplicationFreedWithinTheBoundStillGivesThePool) {
    auto held = app_->try_lock();
    ASSERT_TRUE(held);
    auto replies = start("count_open_trades", "{}");
    core::VirtualClock::run_ready(io_);
    clock_.run_for(io_, 50ms);
    // Frees the application halfway through the limit. The clock is not moved after this, so the
    // command goes on because of the release and not because a timer ran out.
    held.reset();
    // The answer now comes from a pool worker in real time, so io_ is run until it arrives rather
    // than just drained of what is ready.
    while (replies->empty()) {
        io_.restart();
        io_.run_one();
    }
    EXPECT_EQ(replies->front(), (CommandReply{true, "2"}));
}

// ---------------------------------------------------------------- pool errors

TEST_F(ReadCommandsTest, StoreFailuresArePassedOnExceptForTradeStatsWithoutAMode) {
    // The tables are dropped on the side connection, behind the pool's back, so the pool itself
    // stays available and only its statements fail.
    side().exec("DROP TABLE trades");
    side().exec("DROP TABLE raw_transactions");
    // get_token_metadata and get_database_stats are not covered here. Some commands share a text,
    // such as the two that list trades of one mint, so a prefix does not always identify the
    // command.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"list_trades", "List trades failed: "},
        {"get_open_trades", "Failed to get open trades: "},
        {"get_closed_trades", "Get closed trades paginated failed: "},
        {"get_open_trades_for_token", "Get open trades failed: "},
        {"get_trades_by_mint", "Get open trades failed: "},
        {"count_open_trades", "Get all open trades failed: "},
        {"get_trade_stats", "Get trade stats by mode failed: "},
        {"get_closed_trades_count", "Get closed trades count by mode failed: "},
        {"get_closed_trades_paginated", "Get closed trades paginated by mode failed: "},
        {"get_transactions_by_mint", "Get transactions by mint failed: "},
        {"get_recent_transactions_by_mint", "Get recent transactions by mint failed: "},
        {"get_recent_transactions", "Get recent transactions failed: "},
    };
    // One argument object serves all the commands, since each reads only its own keys. The mode
    // matters: with it get_trade_stats passes the error on, without it the command answers zeros,
    // as checked at the end.
    const std::string args = R"({"mint":"MintA","mode":"real","page":0,"pageSize":5,"limit":3})";
    core::LogCapture capture;
    for (const auto& [command, prefix] : expected) {
        const CommandReply reply = call(command, args);
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.text.rfind(prefix, 0), 0u) << command << ": " << reply.text;
    }
    // Only the "Fetching" line: nothing is logged as returned or retrieved.
    EXPECT_EQ(info_lines(capture), std::vector<std::string>{"📊 [GET-TRADE-STATS] Fetching stats for mode: real"});

    // The trades table is still gone at this point: the zeros stand in for a failed read, and the
    // reply counts as a success.
    EXPECT_EQ(answer("get_trade_stats"),
              R"({"total":0,"openCount":0,"closedCount":0,"wins":0,"losses":0,)"
              R"("winRate":0.0,"realizedPnl":0.0,"openPnl":0.0,"totalPnl":0.0})");
}

TEST_F(ReadCommandsTest, AFailedModeReadEndsTheClosedTradeCommands) {
    // The trades table stays intact, so the error can only come from reading the mode. It must end
    // the command instead of letting it fall back to simulation, which is kept for settings that
    // were never stored.
    side().exec("DROP TABLE global_trading_config");
    for (const char* command : {"get_closed_trades_count", "get_closed_trades_paginated"}) {
        const CommandReply reply = call(command, R"({"page":0,"pageSize":5})");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text.rfind("Get global trading config failed: ", 0), 0u) << reply.text;
    }
}

TEST_F(ReadCommandsTest, EveryCommandOfTheTableIsRegisteredAsynchronously) {
    const std::vector<std::string> names = {
        "count_open_trades", "get_closed_trades", "get_closed_trades_count", "get_closed_trades_paginated",
        "get_database_stats", "get_open_trades", "get_open_trades_for_token", "get_recent_transactions",
        "get_recent_transactions_by_mint", "get_token_metadata", "get_trade_stats", "get_trades_by_mint",
        "get_transactions_by_mint", "list_trades"};
    // The whole list is compared in alphabetical order, so a command added to or removed from the
    // table has to be changed here too, at its sorted place.
    EXPECT_EQ(router_.names(), names);
    for (const auto& name : names) EXPECT_FALSE(router_.is_inline(name)) << name;
}

// ---------------------------------------------------------------- get_db_pool_safe

TEST_F(ReadCommandsTest, PoolAccessGivesTheApplicationsPoolAndNeverTheGlobalSlot) {
    // Compares pointers: it has to be the very pool the application holds, not an equal one.
    EXPECT_EQ(run(app::get_db_pool_safe(clock_)), pool_);

    app::state::set_app(nullptr);
    app::state::set_db_pool_global(pool_);
    EXPECT_EQ(run(app::get_db_pool_safe(clock_)), nullptr);
    app::state::set_db_pool_global(nullptr);
}

TEST_F(ReadCommandsTest, PoolAccessGivesUpAfter100msOfABusyApplication) {
    auto held = app_->try_lock();
    ASSERT_TRUE(held);
    // Spawned rather than run to its end, because the wait depends on the virtual clock, which
    // only this test moves.
    auto found = core::test::spawn(io_, app::get_db_pool_safe(clock_));
    core::VirtualClock::run_ready(io_);
    clock_.run_for(io_, 99ms);
    EXPECT_TRUE(found->pending());
    clock_.run_for(io_, 1ms);
    ASSERT_TRUE(found->finished());
    // Giving up yields a null pool and not an error, the same result as without an application, so
    // callers have one case to handle.
    EXPECT_EQ(*found->value, nullptr);
    // The holder still has it: a give-up takes nothing away.
    EXPECT_TRUE(held->owns_lock());
}

}  // namespace
}  // namespace vexarin::trades::test
