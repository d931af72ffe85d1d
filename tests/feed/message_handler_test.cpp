// The feed handler on a real pool: the gates, storage, the events, the
// developer's holding, the block requests, the hand-overs and migrations.
#include <gtest/gtest.h>

#include <tuple>

#include <memory>
#include <stdexcept>

#include <algorithm>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/log.hpp"
#include "database_pool/read_operations.hpp"
#include "feed/feed_message_store.hpp"
#include "feed/message_fixture.hpp"
#include "feed/message_queue.hpp"
#include "support/test_data.hpp"

namespace vexarin::feed::test {
namespace {

// The tag is spelled with ones because a small l is outside the base58 alphabet and feed_mint
// would turn it into z. The log lines shorten this mint to its first eight characters, "MintFo11",
// which the tests further down expect word for word.
const std::string kMint = feed_mint("MintFo11owed");

// Parses the file afresh on each call, so a test may change the message it gets without touching
// another's.
Json fixture(const std::string& name) { return Json::parse(testing::read_test_data("feed", name)); }

// The feed's buy (0.25 SOL at 0.00000003, market cap 30 SOL, at
// 1'700'000'000 s) of the followed token, with what a test varies.
Json trade(std::string signature, std::string type = "buy", double tokens = 500.0, std::string trader = "Trader1") {
    // Only the five fields below vary; amounts, price and time stay those of the file, which is
    // why the tests can expect 0.25 SOL and 1'700'000'000'000 ms throughout. The type is passed on
    // in the letter case given.
    Json message = fixture("trade_buy.json");
    message["mint"] = kMint;
    message["signature"] = std::move(signature);
    message["txType"] = std::move(type);
    message["tokenAmount"] = tokens;
    message["traderPublicKey"] = std::move(trader);
    return message;
}

class FeedMessageHandlerTest : public FeedHandlerTest {
protected:
    // Counts rows, not messages: a replay with the same signature replaces its row and leaves the
    // number as it was.
    std::int64_t stored_trades() { return count("SELECT COUNT(*) FROM raw_transactions"); }
    // A followed token whose developer is "DevWallet99", holding `holding`.
    void follow_developer_token(const std::string& mint, std::optional<double> holding) {
        // Being in both sets and having a usable row takes the token through the gates, so what a
        // test then sees comes from the developer's part of the handling. A holding of nullopt is
        // stored as absent, which is not the same row as one holding 0.
        follow(mint);
        auto r = token_row(mint);
        r.dev_address = "DevWallet99";
        r.dev_initial_buy = holding;
        store_row(r);
    }
    // There are two layers to unwrap: whether the read worked, and whether the token has a row. A
    // failed read marks the test as failed and gives nullopt, the same as a missing row. Callers
    // that use -> at once therefore need a row stored beforehand.
    std::optional<model::TokenMetadata> row(const std::string& mint) {
        auto read = run(database_pool::get_token_metadata(*pool_, mint));
        EXPECT_TRUE(read) << read.error();
        return read ? *read : std::nullopt;
    }
};

// The feed's edge: a mint that is not an address (base58 text of exactly 32
// bytes) stops at reading, whatever the message, is counted, and only the
// first is logged, without its text.
TEST_F(FeedMessageHandlerTest, MintsThatAreNoAddressStopAtTheEdge) {
    struct Case {
        const char* name;
        std::string mint;
        bool accepted;
    };
    const Case cases[] = {
        {"an address", "9BB6NFEcjBCtnNLFko2FqVQBq8HHM13kCyYcdQbgpump", true},
        {"the system program's address, all ones", "11111111111111111111111111111111", true},
        {"a terminal title escape", "\x1b]0;pwned\x07", false},
        {"an escape before an address", "\x1b]0;9BB6NFEcjBCtnNLFko2FqVQBq8HHM13kCyYcdQbgpump", false},
        {"a line break inside", "9BB6NFEcjBCtnNLF\nko2FqVQBq8HHM13kCyYcdQbgpump", false},
        {"31 bytes", "thX6LZfHDZZKUs92febYZhYRcXddmzfzF2NvTkPNE", false},
        {"33 bytes", "JNArUumxYJcSQpbuxuroRZtcSMVLcy5WbYGt14SRm1Fv", false},
        {"a zero", "9BB6NFEcjBCtnNLFko2FqVQBq8HHM13kCyYcdQbgpum0", false},
        {"a capital O", "9BB6NFEcjBCtnNLFko2FqVQBq8HHM13kCyYcdQbgpumO", false},
        {"a capital I", "9BB6NFEcjBCtnNLFko2FqVQBq8HHM13kCyYcdQbgpumI", false},
        {"a small l", "9BB6NFEcjBCtnNLFko2FqVQBq8HHM13kCyYcdQbgpuml", false},
        {"empty", "", false},
        {"a right-to-left override", "9BB6NFEcjBCtnNLF\xe2\x80\xaeko2FqVQBq8HHM13kCyYcdQbgpump", false},
    };
    // Opened before the first refusal, since the one warning is written then. Eleven refused mints
    // in four kinds of message make 44 refusals, and the two further down make 46, yet a single
    // record is expected at the end.
    core::LogCapture capture(core::LogLevel::Warn);
    std::uint64_t refused = 0;
    for (const Case& c : cases) {
        for (const std::string kind : {"create", "buy", "sell", "migrate"}) {
            SCOPED_TRACE(std::string(c.name) + " / " + kind);
            // Creations have a file of their own; buys, sells and migrations share the trade's
            // file with another txType. The mint is set last, so it is the same in the four kinds.
            Json message = fixture(kind == "create" ? "creation.json" : "trade_buy.json");
            message["txType"] = kind;
            message["mint"] = c.mint;
            // The outer result says whether the text could be read, the optional inside whether
            // there is a message to handle. A refused mint is a successful read with an empty
            // optional, not an error.
            const auto read = handler().read_message(message.dump());
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->has_value(), c.accepted);
            if (read->has_value()) {
                EXPECT_EQ((*read)->mint, c.mint);
            }
            if (!c.accepted) ++refused;
            EXPECT_EQ(handler().refused_mints(), refused);
        }
    }
    // A trade whose mint is absent or no text is no address either.
    Json absent = fixture("trade_buy.json");
    // The second message comes from a file whose fields have the wrong types. Both count as
    // refusals, hence the total of refused + 2.
    absent.erase("mint");
    EXPECT_FALSE(handler().read_message(absent.dump()).value().has_value());
    EXPECT_FALSE(handler().read_message(fixture("trade_wrong_types.json").dump()).value().has_value());
    EXPECT_EQ(handler().refused_mints(), refused + 2);

    // One warning for them all, naming what was dropped and never its bytes.
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, core::LogLevel::Warn);
    // The text speaks of a creation because "create" is the first kind tried on the first refused
    // mint, and later refusals add no record.
    EXPECT_TRUE(records[0].message.starts_with("⚠️ [FEED] Dropped a creation message: its mint (")) << records[0].message;
    EXPECT_EQ(records[0].message.find_first_of("\x1b\x07"), std::string::npos) << records[0].message;
    EXPECT_EQ(records[0].message.find("pwned"), std::string::npos) << records[0].message;

    // A refused trade of a followed-looking token stores nothing and reaches no one.
    const auto before = stored_trades();
    Json hostile = trade("EdgeSig");
    hostile["mint"] = "\x1b]0;pwned\x07";
    // Dropping the message is a success for the caller too; that nothing happened shows only in
    // the storage, the page and the radar.
    ASSERT_TRUE(handle(hostile));
    EXPECT_EQ(stored_trades(), before);
    EXPECT_TRUE(page_->named("transaction-update").empty());
    EXPECT_TRUE(radar_->seen.empty());
}

// One row sets up a token and says what a single trade of it leaves behind. The field `stored`
// stands for three effects that go together: the row, the announcement and the hand-over to the
// radar.
struct GateCase {
    const char* name;
    bool in_metadata_set;
    bool in_known_set;
    // When false, no row is written and the two texts below are not used.
    bool with_row;
    std::optional<std::string> row_name;
    std::optional<std::string> row_symbol;
    bool stored;
    // Kept apart from `stored` because a refused trade has two outcomes. A token missing from the
    // metadata set stays in the known set, while one whose row is missing or unusable is taken out
    // of it.
    bool known_after;
};

TEST_F(FeedMessageHandlerTest, GatesKeepOnlyFollowedTokensWithUsableMetadata) {
    const GateCase cases[] = {
        {"followed, usable row", true, true, true, "Pepe", "PEPE", true, true},
        {"not in the metadata set", false, true, true, "Pepe", "PEPE", false, true},
        {"not in the known set", true, false, true, "Pepe", "PEPE", false, false},
        {"no metadata row", true, true, false, std::nullopt, std::nullopt, false, false},
        {"name Unknown", true, true, true, "Unknown", "PEPE", false, false},
        {"symbol ???", true, true, true, "Pepe", "???", false, false},
        {"blank name", true, true, true, "  \t", "PEPE", false, false},
        {"blank symbol", true, true, true, "Pepe", "", false, false},
        // Blank in the Unicode sense: no-break, ideographic and zero-width spaces.
        {"name of Unicode spaces", true, true, true, "\u00a0\u3000\u200b", "PEPE", false, false},
        {"symbol of a byte-order mark", true, true, true, "Pepe", "\ufeff\u2003", false, false},
        {"no name", true, true, true, std::nullopt, "PEPE", false, false},
        {"no symbol", true, true, true, "Pepe", std::nullopt, false, false},
        // The placeholder tests compare the text as stored, untrimmed.
        {"padded Unknown is a name", true, true, true, " Unknown ", "PEPE", true, true},
        {"lower-case unknown is a name", true, true, true, "unknown", "???x", true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh mint for each case keeps the sets and rows of earlier cases out of this one,
        // although the handler, the database and the page are shared.
        const std::string mint = feed_mint("GateMint" + std::to_string(++n));
        if (c.in_metadata_set) add(metadata_set_, mint);
        if (c.in_known_set) add(known_, mint);
        if (c.with_row) {
            auto r = token_row(mint);
            r.name = c.row_name;
            r.symbol = c.row_symbol;
            store_row(r);
        }
        // The page, the radar and the table keep what earlier cases added, so the checks below
        // compare differences, not totals.
        const auto before = stored_trades();
        const std::size_t events_before = page_->named("transaction-update").size();
        const std::size_t radar_before = radar_->seen.size();
        Json message = trade("GateSig" + std::to_string(n));
        message["mint"] = mint;

        const auto outcome = handle(message);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(stored_trades() - before, c.stored ? 1 : 0);
        EXPECT_EQ(page_->named("transaction-update").size() - events_before, c.stored ? 1u : 0u);
        EXPECT_EQ(radar_->seen.size() - radar_before, c.stored ? 1u : 0u);
        EXPECT_EQ(known(mint), c.known_after);
    }
}

TEST_F(FeedMessageHandlerTest, AnUnusableRowDropsTheTokenUntilItIsAddedAgain) {
    // The mint goes into both sets here, but the last step puts it back into the known set alone
    // and the trade passes. An unusable row therefore costs the token its place in the known set
    // and leaves the metadata set as it is.
    follow(kMint);
    auto r = token_row(kMint);
    r.name = "Unknown";
    store_row(r);
    ASSERT_TRUE(handle(trade("First")));
    EXPECT_FALSE(known(kMint));

    // Even after the row is repaired, the known-set gate keeps the token out...
    store_row(token_row(kMint));
    ASSERT_TRUE(handle(trade("Second")));
    EXPECT_EQ(stored_trades(), 0);

    // ...until someone follows it again.
    add(known_, kMint);
    ASSERT_TRUE(handle(trade("Third")));
    EXPECT_EQ(stored_trades(), 1);
}

// The gate on a row the pool's reader has to fetch: the reader is held
// inside a boxed operation, so the trade's read waits behind it.
class FeedGateReadTest : public FeedMessageHandlerTest {
protected:
    using Gate = database_pool::test::Gate;
    // Starts the handling and runs it as far as it gets without waiting, then returns with the
    // trade still under way. The tests need that half-done state, which handle() cannot give since
    // it runs to the end.
    std::shared_ptr<core::test::Outcome<core::Status>> start_trade(const std::string& signature) {
        auto outcome = core::test::spawn(io_, handler().process_message(trade(signature).dump()));
        poll();
        return outcome;
    }
    // Returns once the worker is inside the gate, so a read requested afterwards queues behind it.
    // The test has to open the gate again, or that read is not served.
    void hold_reader(Gate& gate) {
        ASSERT_TRUE(database_pool::test::run_on_worker(*pool_, database_pool::Worker::read, gate.hold()));
        gate.wait_entered();
    }
    // Each turn waits for one handler, such as the pool's reply, and restart() is needed because a
    // context that has run out of work returns from run_one() at once. The outcome must hold a
    // value and that value must be a success.
    void finish(const std::shared_ptr<core::test::Outcome<core::Status>>& outcome) {
        while (!outcome->finished()) {
            io_.restart();
            io_.run_one();
        }
        ASSERT_TRUE(outcome->value.has_value());
        EXPECT_TRUE(*outcome->value) << outcome->value->error();
    }
};

TEST_F(FeedGateReadTest, TheKnownSetIsFreeWhileATradesRowIsRead) {
    follow(kMint);
    store_row(token_row(kMint));
    // Storing or reading a row may leave its answer cached. It is dropped so that the gate must
    // ask the reader, which is the worker being held.
    database_pool::test::forget_cached_answers(*pool_);
    Gate reader;
    hold_reader(reader);

    auto outcome = start_trade("WhileRead");
    ASSERT_FALSE(outcome->finished());
    // Every lane's trades pass the known set: none holds it while its row is read.
    EXPECT_TRUE(known_->try_lock().has_value());

    reader.open();
    finish(outcome);
    EXPECT_EQ(stored_trades(), 1);
    EXPECT_EQ(page_->named("transaction-update").size(), 1u);
}

TEST_F(FeedGateReadTest, ARowStoredWhileTheTradeWasReadKeepsTheTradeAndTheToken) {
    // The row is unusable at first, so a verdict from the first read alone would drop the trade
    // and take the mint out of the known set. The steps below store a usable row between that read
    // and the verdict.
    follow(kMint);
    auto unusable = token_row(kMint);
    unusable.name = "Unknown";
    store_row(unusable);
    database_pool::test::forget_cached_answers(*pool_);
    Gate reader;
    hold_reader(reader);
    auto outcome = start_trade("Repaired");

    // A metadata task stores the fetched row and holds the known set to add
    // the mint while the trade's read still sees the unusable row.
    auto task_holds = known_->try_lock();
    ASSERT_TRUE(task_holds.has_value());
    // A second gate queued behind the trade's read. Once the worker has entered it, that read is
    // over and has seen the unusable row; without this the new row might be stored first and the
    // test would prove nothing.
    Gate after_read;
    ASSERT_TRUE(database_pool::test::run_on_worker(*pool_, database_pool::Worker::read, after_read.hold()));
    reader.open();
    after_read.wait_entered();
    // Lets the trade go on with the answer it has just got. It comes as far as the known set,
    // which the test holds, and waits there.
    poll();
    after_read.open();
    store_row(token_row(kMint));
    ASSERT_FALSE(outcome->finished()) << "the verdict waits for the set";
    (*task_holds)->insert(kMint);
    // The mint is added before the lock is given back, so the trade finds both the new row and the
    // mint when its turn comes.
    task_holds.reset();
    finish(outcome);

    EXPECT_EQ(stored_trades(), 1) << "judged again on the stored row";
    EXPECT_TRUE(known(kMint)) << "the task's mint is not taken out";
}

TEST_F(FeedMessageHandlerTest, StoresTheTradeAndAnnouncesItWithSortedKeys) {
    follow(kMint);
    store_row(token_row(kMint));
    // The type is sent in capitals to show that it counts as a buy and is still stored and
    // announced as written.
    Json message = trade("SigStored", "BUY");
    message["block"] = 12345;

    ASSERT_TRUE(handle(message));

    EXPECT_EQ(text("SELECT tx_type FROM raw_transactions WHERE signature = 'SigStored'"), "BUY");
    // The feed sends seconds and the table holds milliseconds: 1'700'000'000 becomes
    // 1'700'000'000'000. The fixture's clock stands 500 ms later, so a time taken from the clock
    // would not match.
    EXPECT_EQ(count("SELECT timestamp FROM raw_transactions WHERE signature = 'SigStored'"), 1'700'000'000'000);
    EXPECT_EQ(count("SELECT block FROM raw_transactions WHERE signature = 'SigStored'"), 12345);

    const auto events = page_->named("transaction-update");
    ASSERT_EQ(events.size(), 1u);
    const Json& p = events[0].payload;
    EXPECT_EQ(p["mint"], kMint);
    EXPECT_EQ(p["signature"], "SigStored");
    EXPECT_EQ(p["trader_public_key"], "Trader1");
    EXPECT_EQ(p["tx_type"], "BUY");
    EXPECT_EQ(p["token_amount"], 500.0);
    EXPECT_EQ(p["sol_amount"], 0.25);
    EXPECT_EQ(p["price"], 0.00000003);
    EXPECT_EQ(p["market_cap_sol"], 30.0);
    EXPECT_EQ(p["timestamp"], 1'700'000'000'000);
    EXPECT_EQ(p["timestamp_ms"], 1'700'000'000'000);
    // The texts have fixed decimals: two for tokens, four for SOL, nine for the price, so
    // 0.00000003 becomes 0.000000030. The time is the UTC clock time of the trade.
    EXPECT_EQ(p["token_amount_formatted"], "500.00");
    EXPECT_EQ(p["sol_amount_formatted"], "0.2500");
    EXPECT_EQ(p["price_formatted"], "0.000000030");
    EXPECT_EQ(p["time_formatted"], "22:13:20");
    EXPECT_TRUE(p["comprehensive_score"].is_null());
    EXPECT_TRUE(p["rsi_value"].is_null());
    // The two null fields are present as keys and count here; leaving them out of the payload
    // would give 14.
    EXPECT_EQ(p.size(), 16u);

    // On the wire the payload's keys come in ascending byte order.
    const auto wire = core::parse_ordered_json(events[0].wire);
    ASSERT_TRUE(wire);
    std::vector<std::string> keys;
    // Looking up fields by name, as above, says nothing about their order. This goes through the
    // wire text with a parser that keeps the order in which the keys were written.
    for (const auto& [key, value] : (*wire)["payload"].items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << events[0].wire;
    EXPECT_EQ(keys.size(), 16u);

    // The radar gets the record as stored.
    ASSERT_EQ(radar_->seen.size(), 1u);
    EXPECT_EQ(radar_->seen[0].signature, "SigStored");
    EXPECT_EQ(radar_->seen[0].block, 12345);
    EXPECT_EQ(radar_->seen[0].timestamp, 1'700'000'000'000);
}

TEST_F(FeedMessageHandlerTest, TradesDuringRadarInitialisationAreStoredAndHeldForTheRadar) {
    follow(kMint);
    store_row(token_row(kMint));
    // The handler's held trades were built on this same flag, so raising it is all it takes to
    // make the handler hold trades back.
    initializing_ = true;
    ASSERT_TRUE(handle(trade("WhileInit1")));
    ASSERT_TRUE(handle(trade("WhileInit2", "sell")));
    EXPECT_TRUE(handle(Json{{"txType", "migrate"}, {"mint", kMint}}));

    // Stored and announced as trades at once; the radar step waits.
    EXPECT_EQ(stored_trades(), 2);
    EXPECT_EQ(page_->named("transaction-update").size(), 2u);
    EXPECT_TRUE(radar_->seen.empty());
    // Three messages were handled but two are held: a migration has no radar step to wait for.
    EXPECT_EQ(held_.size(), 2u);

    // The radar's end of initialisation takes them in their order and lowers
    // the flag only once none is left.
    auto taken = held_.take_or_end();
    // Taking trades out does not lower the flag, so one that arrives while these are being handed
    // over is held behind them and cannot overtake. The next call finds nothing left and ends the
    // phase.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].signature, "WhileInit1");
    EXPECT_EQ(taken[1].signature, "WhileInit2");
    EXPECT_TRUE(initializing_);
    EXPECT_TRUE(held_.take_or_end().empty());
    EXPECT_FALSE(initializing_);

    ASSERT_TRUE(handle(trade("AfterInit")));
    ASSERT_EQ(radar_->seen.size(), 1u);
    EXPECT_EQ(radar_->seen[0].signature, "AfterInit");
}

TEST_F(FeedMessageHandlerTest, TradesLeftHeldByAnInterruptedInitialisationGoFirst) {
    follow(kMint);
    store_row(token_row(kMint));
    initializing_ = true;
    ASSERT_TRUE(handle(trade("Held1")));
    ASSERT_TRUE(handle(trade("Held2")));
    held_.end();  // the initialisation ended without its hand-over

    // Ending the phase lowers the flag but leaves the two trades where they are. The next trade to
    // be handled hands them over ahead of itself, which keeps the order of arrival.
    ASSERT_TRUE(handle(trade("Next")));
    std::vector<std::string> order;
    for (const auto& t : radar_->seen) order.push_back(t.signature);
    EXPECT_EQ(order, (std::vector<std::string>{"Held1", "Held2", "Next"}));
    EXPECT_EQ(held_.size(), 0u);
}

struct IgnoredCase {
    const char* name;
    std::string text;
    // A prefix means that the handling must fail with an error that begins so; nullopt means that
    // it succeeds and does nothing.
    std::optional<std::string> error_prefix;
};

TEST_F(FeedMessageHandlerTest, UnreadableAndIgnoredMessages) {
    // The mint is followed and has a usable row, so the buy without txType and the transfer are
    // not stopped by the gates. What makes the handler ignore them is their kind.
    follow(kMint);
    store_row(token_row(kMint));
    Json event_only = trade("EventOnly");
    event_only.erase("txType");
    event_only["event"] = "buy";
    Json transfer = trade("Transfer", "transfer");

    const IgnoredCase cases[] = {
        {"a frame cut short", testing::read_test_data("feed", "malformed_truncated.json"),
         std::string("Failed to parse JSON: ")},
        {"two messages in one frame", testing::read_test_data("feed", "malformed_glued.json"),
         std::string("Failed to parse JSON: ")},
        {"a number beyond double", testing::read_test_data("feed", "malformed_number_overflow.json"),
         std::string("Failed to parse JSON: ")},
        {"trailing garbage", R"({"txType":"buy"} x)", std::string("Failed to parse JSON: ")},
        {"the subscription's answer", testing::read_test_data("feed", "subscription_ack.json"), std::nullopt},
        {"event buy without txType", event_only.dump(), std::nullopt},
        {"unknown kind", transfer.dump(), std::nullopt},
        {"array", "[1,2]", std::nullopt},
        {"number", "42", std::nullopt},
        {"object without kind", R"({"mint":"x"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = handle_text(c.text);
        if (c.error_prefix) {
            ASSERT_FALSE(outcome);
            // Searching backwards from position 0 can match only at the very start, so this asks
            // whether the error begins with the prefix. The parser's own words after it are left
            // open.
            EXPECT_EQ(outcome.error().rfind(*c.error_prefix, 0), 0u) << outcome.error();
        } else {
            EXPECT_TRUE(outcome);
        }
    }
    EXPECT_EQ(stored_trades(), 0);
    EXPECT_EQ(page_->count(), 0u);
    EXPECT_TRUE(radar_->seen.empty());
}

TEST_F(FeedMessageHandlerTest, AFailedInsertEndsTheHandlingWithItsError) {
    follow(kMint);
    store_row(token_row(kMint));
    // With a wallet key set, a stored trade would go on to the own-transaction detector. That its
    // list stays empty below therefore shows that the handling ended at the insert.
    wallet_key_ = "Trader1";
    // Only the writer is stopped. The gate still reads the token's row, so the trade gets as far
    // as its insert and fails there.
    pool_->stop_write_worker_for_testing();

    const auto outcome = handle(trade("Lost"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Failed to insert transaction: Database pool disconnected");
    EXPECT_EQ(page_->count(), 0u);
    EXPECT_TRUE(radar_->seen.empty());
    EXPECT_TRUE(own_tx_->calls.empty());

    // The sink's entry logs what the caller would otherwise never see.
    core::LogCapture capture;
    // This entry returns no status, so the log is the one place where the failure can be seen.
    run(handler().handle_message(trade("LostAgain").dump()));
    EXPECT_TRUE(capture.contains("Failed to insert transaction: Database pool disconnected"));
}

TEST_F(FeedMessageHandlerTest, WithoutAnApplicationHandleNothingIsEmittedButEverythingElseRuns) {
    follow(kMint);
    store_row(token_row(kMint));
    // The services ask the fixture for the handle at the time of use, so flags and pointers like
    // this one can be changed even after the handler has been built.
    with_handle_ = false;
    ASSERT_TRUE(handle(trade("NoHandle")));
    EXPECT_EQ(stored_trades(), 1);
    EXPECT_EQ(radar_->seen.size(), 1u);
}

// A page whose connection breaks while an event is handed over.
class BrokenPage final : public shell::PageEventSink {
public:
    // It asks for each event, so the announcement is sure to reach the deliver() that throws.
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string>) override { throw std::runtime_error("window is gone"); }
};

TEST_F(FeedMessageHandlerTest, AFailedAnnouncementLeavesTheRestOfTheTradesHandlingToRun) {
    follow(kMint);
    store_row(token_row(kMint));
    auto broken = std::make_shared<BrokenPage>();
    // The recording page stays in the hub next to this one. The exception thrown while the event
    // is handed over must end with the announcement: the trade is committed by then and its radar
    // step is still to come.
    handle_->event_hub()->add_page(broken);

    const auto outcome = handle(trade("BrokenPage"));

    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(stored_trades(), 1);
    EXPECT_EQ(radar_->seen.size(), 1u) << "the radar still gets the stored trade";
}

TEST_F(FeedMessageHandlerTest, RadarFailureIsLoggedAndTheHandlingSucceeds) {
    follow(kMint);
    store_row(token_row(kMint));
    // The line break is there on purpose: the log must show it as a backslash and an n, so that
    // one failure stays one line.
    radar_->answer = core::Status::failure("recalculation\nfailed");
    core::LogCapture capture;
    ASSERT_TRUE(handle(trade("RadarFails")));
    poll();  // the token's step runs apart from the handling
    EXPECT_TRUE(capture.contains("❌ Failed to process token transaction for cache: recalculation\\nfailed"));

    // No radar registered: the trade is still stored and announced.
    radar_ = nullptr;
    ASSERT_TRUE(handle(trade("NoRadar")));
    EXPECT_EQ(stored_trades(), 2);
    EXPECT_EQ(page_->named("transaction-update").size(), 2u);
}

TEST_F(FeedMessageHandlerTest, OwnTransactionDetectionGetsEveryStoredTradeAsAHint) {
    follow(kMint);
    store_row(token_row(kMint));

    ASSERT_TRUE(handle(trade("NoKey")));
    EXPECT_TRUE(own_tx_->calls.empty()) << "no wallet key: no hand-over";

    wallet_key_ = "WalletKey1";
    // A sell is offered to both detectors, buy first, with the same signature, key and pool. The
    // feed's word on the type does not decide which one is asked. Both fakes answer with a
    // failure, which the handling ignores.
    ASSERT_TRUE(handle(trade("WithKey", "sell")));
    ASSERT_EQ(own_tx_->calls.size(), 2u);
    EXPECT_EQ(own_tx_->calls[0].kind, "buy");
    EXPECT_EQ(own_tx_->calls[1].kind, "sell");
    for (const auto& call : own_tx_->calls) {
        EXPECT_EQ(call.signature, "WithKey");
        EXPECT_EQ(call.key, "WalletKey1");
        EXPECT_TRUE(call.with_pool);
    }
    // Their errors change nothing: the radar still runs after them.
    EXPECT_EQ(radar_->seen.size(), 2u);

    // Nothing about the stored trade was changed on the feed's word.
    EXPECT_EQ(text("SELECT trader_public_key FROM raw_transactions WHERE signature = 'WithKey'"), "Trader1");

    own_tx_ = nullptr;
    ASSERT_TRUE(handle(trade("NoDetector")));
    EXPECT_EQ(stored_trades(), 3);
}

// A stored holding, one trade by the developer, and what must come of it: the new holding and the
// exact line on the console.
struct DevCase {
    const char* name;
    std::optional<double> stored_holding;
    // The event repeats this text as written, "Sell" for instance, while the console line has it
    // in capitals.
    const char* type;
    double tokens;
    const char* trader;
    double expected;
    const char* line;
};

TEST_F(FeedMessageHandlerTest, DeveloperTradesUpdateTheHolding) {
    // The new holding is the old one plus a buy or minus a sell, with zero as the floor: 1000 -
    // 300.5 = 699.5, but 1000 - 5000 gives 0. In the last case the trader's letter case differs,
    // yet the line and the event show the address as stored.
    const DevCase cases[] = {
        {"buy adds", 1000.0, "buy", 500.0, "DevWallet99", 1500.0,
         "👨💻 [DEV-ACTION] DevWalle BUY 500 tokens (new total: 1500)"},
        {"sell subtracts", 1000.0, "sell", 300.5, "DevWallet99", 699.5,
         "👨💻 [DEV-ACTION] DevWalle SELL 300.5 tokens (new total: 699.5)"},
        {"selling more than held gives zero", 1000.0, "Sell", 5000.0, "DevWallet99", 0.0,
         "👨💻 [DEV-ACTION] DevWalle SELL 5000 tokens (new total: 0)"},
        {"no stored holding counts as zero", std::nullopt, "BUY", 10.0, "DevWallet99", 10.0,
         "👨💻 [DEV-ACTION] DevWalle BUY 10 tokens (new total: 10)"},
        {"address in another letter case", 1000.0, "buy", 1.0, "devwallet99", 1001.0,
         "👨💻 [DEV-ACTION] DevWalle BUY 1 tokens (new total: 1001)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mint = feed_mint("DevMint" + std::to_string(++n));
        follow_developer_token(mint, c.stored_holding);
        // Emptied for each case, so the comparisons below also prove that the trade printed one
        // line and dropped one cache entry, no more.
        printed_.clear();
        invalidated_.clear();
        const std::size_t events_before = page_->named("dev_action").size();

        Json message = trade("DevSig" + std::to_string(n), c.type, c.tokens, c.trader);
        message["mint"] = mint;
        ASSERT_TRUE(handle(message));

        EXPECT_EQ(row(mint)->dev_initial_buy, c.expected);
        EXPECT_EQ(printed_, std::vector<std::string>{c.line});
        EXPECT_EQ(invalidated_, std::vector<std::string>{mint});
        const auto events = page_->named("dev_action");
        // The page keeps the events of earlier cases, so the count must have grown by exactly one
        // before the last event can be taken for this trade's.
        ASSERT_EQ(events.size(), events_before + 1);
        EXPECT_EQ(events.back().payload, (Json{{"mint", mint},
                                               {"dev_address", "DevWallet99"},
                                               {"action", c.type},
                                               {"token_amount", c.tokens},
                                               {"new_dev_holding", c.expected},
                                               {"price", 0.00000003},
                                               {"sol_amount", 0.25},
                                               {"timestamp", 1'700'000'000'000},
                                               {"signature", "DevSig" + std::to_string(n)}}));
    }
}

// A page that cannot take the developer's trade leaves the rest of its
// handling to run: the holding is written and the token's cache entry goes.
TEST_F(FeedMessageHandlerTest, AFailedDeveloperAnnouncementLeavesTheCacheInvalidation) {
    // The mended path runs in this order: 1000 + 500 = 1500 is written, the announcement fails and
    // is logged, and the cache entry is still dropped. Without that last step a reader of the
    // cache could go on seeing 1000.
    follow_developer_token(kMint, 1000.0);
    auto broken = std::make_shared<BrokenPage>();
    handle_->event_hub()->add_page(broken);
    core::LogCapture capture;

    ASSERT_TRUE(handle(trade("DevBroken", "buy", 500.0, "DevWallet99")));

    EXPECT_EQ(row(kMint)->dev_initial_buy, 1500.0);
    EXPECT_EQ(invalidated_, std::vector<std::string>{kMint});
    EXPECT_TRUE(capture.contains("Failed to emit dev_action: window is gone"));
}

TEST_F(FeedMessageHandlerTest, OtherTradersLeaveTheHoldingAlone) {
    follow_developer_token(kMint, 1000.0);
    // This trader's address is the developer's without its last character, so a comparison by
    // prefix or by the shortened form would wrongly match.
    ASSERT_TRUE(handle(trade("Other", "sell", 900.0, "DevWallet9")));
    EXPECT_EQ(row(kMint)->dev_initial_buy, 1000.0);
    EXPECT_TRUE(page_->named("dev_action").empty());
    EXPECT_TRUE(printed_.empty());
    EXPECT_TRUE(invalidated_.empty());
}

TEST_F(FeedMessageHandlerTest, AReplayedDeveloperTradeCountsOnce) {
    follow_developer_token(kMint, 1000.0);

    // The signature is what tells a replay from a new trade: 1000 - 100 = 900, and the second copy
    // must not bring it down to 800. The holding, its event and the row count stay single, while
    // the announcement and the radar step are repeated.
    const Json message = trade("DevReplay", "sell", 100.0, "DevWallet99");
    ASSERT_TRUE(handle(message));
    ASSERT_TRUE(handle(message));  // the same message again, as after a reconnect

    EXPECT_EQ(row(kMint)->dev_initial_buy, 900.0);
    EXPECT_EQ(page_->named("dev_action").size(), 1u);
    // The rest of the handling runs again: the row is replaced and announced.
    EXPECT_EQ(stored_trades(), 1);
    EXPECT_EQ(page_->named("transaction-update").size(), 2u);
    EXPECT_EQ(radar_->seen.size(), 2u);

    // Trades without a signature are distinct trades, each counted.
    Json unsigned_trade = trade("", "sell", 100.0, "DevWallet99");
    // The field is removed, not left empty. With nothing to recognise a replay by, two equal
    // messages count as two sells, from 900 to 700, and as two more rows.
    unsigned_trade.erase("signature");
    ASSERT_TRUE(handle(unsigned_trade));
    ASSERT_TRUE(handle(unsigned_trade));
    EXPECT_EQ(row(kMint)->dev_initial_buy, 700.0);
    EXPECT_EQ(stored_trades(), 3);
}

struct DevFailureCase {
    const char* name;
    // A trigger making a statement fail, or nothing.
    const char* refused_event;
    // Also the value that must still be stored afterwards, since in none of the cases may the
    // holding move.
    double holding;
    double tokens;
    // The handling's outcome ("ok" or its error) and the warning logged.
    std::string outcome;
    // Empty where no warning is looked for; the handling's own error then tells what went wrong.
    std::string warning;
    // Tells the two kinds of failure apart: a holding that cannot be updated still leaves the
    // trade stored and announced, while a refused insert loses both.
    bool stored_and_announced;
};

TEST_F(FeedMessageHandlerTest, ADevelopersTradeWhoseHoldingCannotMoveIsStillStoredAndAnnounced) {
    const std::string dev_warning = fmt::format("Failed to update dev_initial_buy for {}: ", core::short_id(kMint));
    // In the second case 1.5e308 + 1.5e308 is beyond the largest double, about 1.8e308, and
    // becomes infinity, so the update is given up without any trigger. In the third the insert is
    // refused, and the holding must not move for a trade that was not stored.
    const DevFailureCase cases[] = {
        {"holding refused", "BEFORE UPDATE OF dev_initial_buy ON tokens_metadata", 1000.0, 500.0, "ok",
         dev_warning + "Update dev_initial_buy failed: refused", true},
        {"holding beyond every number", nullptr, 1.5e308, 1.5e308, "ok",
         dev_warning + "the new holding is not a finite number", true},
        {"insert refused", "BEFORE INSERT ON raw_transactions", 1000.0, 500.0,
         "Failed to insert transaction: Insert raw transaction failed: refused", "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        follow_developer_token(kMint, c.holding);
        // The cases share one database, so the trigger of the case before has to go first; it
        // would otherwise refuse this case's statements too.
        side().exec("DROP TRIGGER IF EXISTS refused");
        if (c.refused_event != nullptr) {
            // RAISE(ABORT) makes the triggering statement fail with the text "refused", which is
            // the ending of the messages expected above.
            side().exec(fmt::format("CREATE TRIGGER refused {} BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                    c.refused_event));
        }
        printed_.clear();
        invalidated_.clear();
        const std::size_t announced_before = page_->named("transaction-update").size();
        core::LogCapture capture;

        const std::string signature = "DevFail" + std::to_string(++n);
        const auto outcome = handle(trade(signature, "buy", c.tokens, "DevWallet99"));
        EXPECT_EQ(outcome ? "ok" : outcome.error(), c.outcome);

        if (!c.warning.empty()) {
            EXPECT_TRUE(capture.contains(c.warning)) << c.warning;
        }
        // The old holding stands, and the line, the cache entry and the developer's event, which
        // would all report a new one, are absent as well.
        EXPECT_EQ(row(kMint)->dev_initial_buy, c.holding);
        EXPECT_TRUE(printed_.empty());
        EXPECT_TRUE(invalidated_.empty());
        EXPECT_TRUE(page_->named("dev_action").empty());
        // Looked up by signature because the rows of earlier cases are still in the table.
        EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions WHERE signature = '" + signature + "'"),
                  c.stored_and_announced ? 1 : 0);
        EXPECT_EQ(page_->named("transaction-update").size(), announced_before + (c.stored_and_announced ? 1 : 0));
    }
}

TEST_F(FeedMessageHandlerTest, ABlockSetsTheCreationBlockOnceAndRecountsBundles) {
    follow(kMint);
    store_row(token_row(kMint));
    auto with_block = [](std::string sig, std::string type, std::int64_t block) {
        Json m = trade(std::move(sig), std::move(type));
        m["block"] = block;
        return m;
    };
    // The first trade that names a block fixes the creation block at 100 and is itself the first
    // buy counted in it.
    ASSERT_TRUE(handle(with_block("B1", "buy", 100)));
    EXPECT_EQ(row(kMint)->creation_block, 100);
    EXPECT_EQ(row(kMint)->bundle_count, 1);

    // Of these three only B2 raises the count to 2: B3 is a buy in block 200 and B4 is a sell. B2
    // is written in capitals, so the count does not depend on the letter case.
    ASSERT_TRUE(handle(with_block("B2", "BUY", 100)));
    ASSERT_TRUE(handle(with_block("B3", "buy", 200)));
    ASSERT_TRUE(handle(with_block("B4", "sell", 100)));
    EXPECT_EQ(row(kMint)->creation_block, 100) << "the first block written stays";
    EXPECT_EQ(row(kMint)->bundle_count, 2) << "buys in the creation block";

    // A trade without a block asks for neither.
    auto before = row(kMint);
    ASSERT_TRUE(handle(trade("NoBlock")));
    EXPECT_EQ(row(kMint)->creation_block, before->creation_block);
}

// What is stored for the token, what the migration message says, and what must follow. Without an
// expected supply nothing may be written, and the warning gives the reason.
struct MigrationCase {
    const char* name;
    bool with_row;
    std::optional<double> total_supply;
    // When absent, the field is left out of the message and the handler reckons with 0, so the
    // whole supply is the result.
    std::optional<double> v_tokens;
    std::optional<double> expected_supply;
    const char* warning;  // nullptr: none
    std::vector<std::string> printed;
};

TEST_F(FeedMessageHandlerTest, MigrationsUpdateTheBondingCurveSupply) {
    // The new value is the total supply minus the curve's tokens: 1'000'000'000 - 206'900'000 =
    // 793'100'000. The last two cases lack the row or its total supply; they stop after the first
    // printed line with a warning, and the handling still succeeds.
    const MigrationCase cases[] = {
        {"supply minus the curve's tokens",
         true,
         1e9,
         206'900'000.0,
         793'100'000.0,
         nullptr,
         {"🔄 [MIGRATE] Token Migrated migrated to raydium - updating initial_bonding_curve_supply",
          "🔄 [MIGRATE] Migrated - total_supply: 1000000000, vTokensInBondingCurve: 206900000, "
          "new_initial_bonding_curve_supply: 793100000",
          "✅ [MIGRATE] Successfully updated initial_bonding_curve_supply for Migrated"}},
        {"no curve tokens: the whole supply",
         true,
         1e9,
         std::nullopt,
         1e9,
         nullptr,
         {"🔄 [MIGRATE] Token Migrated migrated to raydium - updating initial_bonding_curve_supply",
          "🔄 [MIGRATE] Migrated - total_supply: 1000000000, vTokensInBondingCurve: 0, "
          "new_initial_bonding_curve_supply: 1000000000",
          "✅ [MIGRATE] Successfully updated initial_bonding_curve_supply for Migrated"}},
        {"no metadata row",
         false,
         std::nullopt,
         5.0,
         std::nullopt,
         "Cannot update initial_bonding_curve_supply for Migrated - metadata not found",
         {"🔄 [MIGRATE] Token Migrated migrated to raydium - updating initial_bonding_curve_supply"}},
        {"no total supply",
         true,
         std::nullopt,
         5.0,
         std::nullopt,
         "Cannot update initial_bonding_curve_supply for Migrated - total_supply is None",
         {"🔄 [MIGRATE] Token Migrated migrated to raydium - updating initial_bonding_curve_supply"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Migrations pass no gate: the token is in neither set.
        const std::string mint = feed_mint("MigratedMint" + std::to_string(++n));
        if (c.with_row) {
            auto r = token_row(mint);
            r.total_supply = c.total_supply;
            // A value that no case computes, so a row left alone can be told from one that was
            // written.
            r.initial_bonding_curve_supply = 42.0;
            store_row(r);
        }
        printed_.clear();
        invalidated_.clear();
        Json message = fixture("migration.json");
        message["mint"] = mint;
        if (c.v_tokens) message["vTokensInBondingCurve"] = *c.v_tokens;

        core::LogCapture capture;
        ASSERT_TRUE(handle(message));

        // The lines name the token by its first eight characters.
        EXPECT_EQ(printed_, c.printed);
        if (c.warning) {
            EXPECT_TRUE(capture.contains(c.warning));
        }
        if (c.expected_supply) {
            EXPECT_EQ(row(mint)->initial_bonding_curve_supply, c.expected_supply);
            // The cache entry goes only along with a write; the cases without one must leave the
            // cache as it is.
            EXPECT_EQ(invalidated_, std::vector<std::string>{mint});
        } else {
            EXPECT_TRUE(invalidated_.empty());
            if (c.with_row) {
                EXPECT_EQ(row(mint)->initial_bonding_curve_supply, 42.0);
            }
        }
    }
    // A migration is never a stored trade, an event or a radar matter.
    EXPECT_EQ(stored_trades(), 0);
    EXPECT_EQ(page_->count(), 0u);
    EXPECT_TRUE(radar_->seen.empty());
}

TEST_F(FeedMessageHandlerTest, MigrationReportsAFailedCacheInvalidation) {
    auto r = token_row(kMint);
    r.total_supply = 1e9;
    store_row(r);
    invalidate_answer_ = core::Status::failure("cache busy");
    core::LogCapture capture;
    // The kind is recognised in another letter case, and with no pool named the line says
    // "unknown". The write, 1e9 - 1e8 = 9e8, stands although the cache could not be cleared, and
    // the handling still reports success.
    ASSERT_TRUE(handle(Json{{"txType", "Migrate"}, {"mint", kMint}, {"vTokensInBondingCurve", 1e8}}));
    EXPECT_EQ(row(kMint)->initial_bonding_curve_supply, 9e8);
    EXPECT_TRUE(capture.contains("Failed to invalidate cache for MintFo11 after migration: cache busy"));
    EXPECT_EQ(printed_.front(),
              "🔄 [MIGRATE] Token MintFo11 migrated to unknown - updating initial_bonding_curve_supply");
}

TEST_F(FeedMessageHandlerTest, OutsideTextIsEscapedInLogLines) {
    // (A mint with a line break stops at the feed's edge; the pool's text
    // goes on to the lines.)
    auto r = token_row(kMint);
    r.total_supply = 1e9;
    store_row(r);
    ASSERT_TRUE(handle(Json{{"txType", "migrate"}, {"mint", kMint}, {"pool", "x\x1b[31mred"}}));
    ASSERT_FALSE(printed_.empty());
    for (const auto& line : printed_) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    EXPECT_EQ(printed_.front(),
              "🔄 [MIGRATE] Token MintFo11 migrated to x\\u{1b}[31mred - updating initial_bonding_curve_supply");
}


// Through the feed's lane, which starts the next trade (its insert queued)
// before the earlier one is committed: what is stored, announced and handed
// to the radar is what handling the messages one by one gives, in the same
// order, and a developer's trade in the middle still counts once after the
// trades before it.
class FeedLaneTest : public FeedMessageHandlerTest {
protected:
    // Builds a handler of its own next to the fixture's, over the same pool, sets and fakes, so
    // the usual checks still apply. A single lane makes the messages share one order, and 64
    // places are more than these tests send.
    std::shared_ptr<FeedMessageQueue> lane() {
        auto handler = std::make_shared<FeedMessageHandler>(services(), tasks_);
        return FeedMessageQueue::create(io_.get_executor(), handler, {.lanes = 1, .lane_capacity = 64});
    }
    // Hands every message in at once, as a burst read off the socket, and
    // runs until the radar has seen `expected` trades.
    void burst(const std::shared_ptr<FeedMessageQueue>& queue, const std::vector<Json>& messages,
               std::size_t expected) {
        // The lambda captures nothing and takes its data by value. The detached coroutine then
        // owns the queue and the messages in its frame and can outlive both this function and the
        // lambda object.
        auto read_loop = [](std::shared_ptr<FeedMessageQueue> q, std::vector<Json> all) -> core::Task<void> {
            for (const auto& m : all) co_await q->handle_message(m.dump());
        };
        asio::co_spawn(io_, read_loop(queue, messages), asio::detached);
        // The limit on turns ends the loop if handlers keep running without the radar reaching its
        // number; the caller's checks then fail. With an expected number of 0 the loop is skipped
        // and only the ready work below is run.
        for (int turns = 0; radar_->seen.size() < expected && turns < 100'000; ++turns) {
            io_.restart();
            io_.run_one();
        }
        // The radar's count is reached inside a handler; this runs whatever else was ready by
        // then.
        poll();
    }
    std::vector<std::string> stored_signatures() {
        std::vector<std::string> out;
        // Reads over the test's own connection, beside the pool. The order is that of the
        // signatures as text, which puts "Dev5" before "S1", so it says nothing about the order of
        // arrival.
        SQLite::Statement q(side(), "SELECT signature FROM raw_transactions ORDER BY signature");
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }
};

TEST_F(FeedLaneTest, ABurstIsStoredAnnouncedAndHandedOverInOrder) {
    follow_developer_token(kMint, 1000.0);


    const std::vector<std::string> order = {"S1", "S2", "S3", "S4", "Dev5", "S6", "S7"};
    std::vector<Json> messages;
    // One developer's buy stands amid plain trades, so a lane that let it overtake or fall behind
    // would show in both lists below.
    for (const auto& signature : order) {
        messages.push_back(signature == "Dev5" ? trade(signature, "buy", 500.0, "DevWallet99") : trade(signature));
    }
    messages.push_back(trade("S1"));  // a replay: stored again, announced again, counted once
    auto queue = lane();
    burst(queue, messages, messages.size());

    std::vector<std::string> expected = order;
    expected.push_back("S1");
    std::vector<std::string> announced, handed_over;
    for (const auto& e : page_->named("transaction-update")) announced.push_back(e.payload["signature"]);
    for (const auto& t : radar_->seen) handed_over.push_back(t.signature);
    EXPECT_EQ(announced, expected);
    EXPECT_EQ(handed_over, expected);
    // Eight messages leave seven rows, since the replayed S1 replaces its own. The announcements
    // and the radar do see it twice, and the developer's buy is counted once: 1000 + 500 = 1500.
    EXPECT_EQ(stored_signatures(), (std::vector<std::string>{"Dev5", "S1", "S2", "S3", "S4", "S6", "S7"}));
    EXPECT_EQ(row(kMint)->dev_initial_buy, 1500.0);
    EXPECT_EQ(page_->named("dev_action").size(), 1u);
    queue->close();
}

TEST_F(FeedLaneTest, ADevelopersTradeIsStartedLikeAnyOther) {
    // Its one request is queued in the token's order and the rest handed
    // back: the token's next trades do not wait for it.
    follow_developer_token(kMint, 1000.0);
    auto read = handler().read_message(trade("DevStarted", "buy", 1.0, "DevWallet99").dump());
    // Both layers are checked before the message is moved out below: the read worked, and its mint
    // was accepted.
    ASSERT_TRUE(read && *read);
    // start() returns when the request is queued, and what remains comes back in `rest` for the
    // caller to run. Nothing is announced until then, which the check on the page below relies on.
    StartedMessage started = run(handler().start(std::move(**read)));
    ASSERT_TRUE(started.rest.has_value());
    EXPECT_FALSE(started.after_earlier.has_value());
    EXPECT_TRUE(page_->named("dev_action").empty()) << "the holding is told by the rest";
    // Running the rest waits for the stored outcome and then tells it: the holding becomes 1000 +
    // 1 = 1001 and both events go out.
    run(std::move(*started.rest));
    EXPECT_EQ(row(kMint)->dev_initial_buy, 1001.0);
    EXPECT_EQ(page_->named("dev_action").size(), 1u);
    EXPECT_EQ(page_->named("transaction-update").size(), 1u);
}

TEST_F(FeedLaneTest, ATradeNamingABlockIsAnnouncedAndItsBlockFactsStillLand) {
    follow(kMint);
    store_row(token_row(kMint));
    // K1 and K2 are buys in block 100, the first block named. K3 is a sell in it and K4 a buy in
    // another, so the bundle count must end at 2.
    std::vector<Json> messages;
    for (const auto& [signature, type, block] : std::vector<std::tuple<std::string, std::string, std::int64_t>>{
             {"K1", "buy", 100}, {"K2", "buy", 100}, {"K3", "sell", 100}, {"K4", "buy", 200}}) {
        Json m = trade(signature, type);
        m["block"] = block;
        messages.push_back(std::move(m));
    }
    auto queue = lane();
    burst(queue, messages, messages.size());
    std::vector<std::string> announced;
    for (const auto& e : page_->named("transaction-update")) announced.push_back(e.payload["signature"]);
    EXPECT_EQ(announced, (std::vector<std::string>{"K1", "K2", "K3", "K4"}));

    // The block requests were queued in the token's order before each
    // announcement; their outcomes come apart from the announcements. The
    // write worker serves in order, so once a later write is answered they
    // have landed (and the lane's logging task has its answer).
    ASSERT_TRUE(run(update_initial_bonding_curve_supply(*pool_, kMint, 1.0)));
    // K4 names block 200 later on, but the block written first stays.
    EXPECT_EQ(row(kMint)->creation_block, 100);
    EXPECT_EQ(row(kMint)->bundle_count, 2) << "buys in the creation block";
    queue->close();
}

TEST_F(FeedLaneTest, AnInsertThatFailsAfterTheLaneMovedOnIsLoggedAndNotAnnounced) {
    follow(kMint);
    store_row(token_row(kMint));
    // Stopped before the lane starts, so both inserts fail, while the gate can still read the
    // token's row.
    pool_->stop_write_worker_for_testing();
    core::LogCapture capture;
    auto queue = lane();
    // No trade will reach the radar, so burst() is told to expect none. It runs just the work that
    // is ready, and the wait for the failures follows below.
    burst(queue, {trade("Lost1"), trade("Lost2")}, 0);
    auto failures = [&capture] {
        std::size_t n = 0;
        for (const auto& r : capture.records()) {
            // The comparison adds 1 for a record with exactly this text, so other log lines do not
            // disturb the count.
            n += r.message == "⚠️ [FEED] Failed to insert transaction: Database pool disconnected";
        }
        return n;
    };
    // The metadata reads of the gate are answered by the pool's reader.
    for (int turns = 0; failures() < 2 && turns < 1000; ++turns) {
        io_.restart();
        // Waits at most 50 ms a turn instead of blocking until a handler comes, so a failure that
        // is not logged ends in the check below after about 50 s, not in a hang.
        io_.run_one_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(failures(), 2u) << "each trade's failure, once";
    EXPECT_EQ(page_->named("transaction-update").size(), 0u);
    EXPECT_TRUE(radar_->seen.empty());
    queue->close();
}

}  // namespace
}  // namespace vexarin::feed::test
