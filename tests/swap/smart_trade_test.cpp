// The smart trade through the router: every stored mode against every
// action, the trade a buy hands to manual trading, the close a sell asks of
// it (at the page's price in simulation, at none in real mode), the locked
// wallet, and the trading mode report.
#include "database_pool/config_jobs.hpp"
#include "database_pool/pool.hpp"
#include "swap/smart_trade.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database_pool/config_operations.hpp"
#include "real_trade_fixture.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "swap/manual_trading.hpp"
#include "swap/smart_trade_commands.hpp"

namespace vexarin::swap::test {
namespace {

using nlohmann::json;

// The one wall time the commands see, in milliseconds. The id patterns in the buy test spell out
// the same digits, so a change here needs a change there.
constexpr std::int64_t kWallMillis = 1'765'800'000'000;

// Takes the calls meant for manual trading: each one is recorded with its arguments and answered
// from a field the test can set, so nothing is opened or sold behind it.
class RecordingManualTrading final : public ManualTrading {
public:
    struct Close {
        std::string mint;
        // Empty when the router passes no price, which is what a sell in real mode must do.
        std::optional<double> price;
        std::optional<double> legacy;
        std::int64_t timestamp = 0;
    };
    core::Task<core::Status> open_manual_trade(model::TradeRecord trade) override {
        // Recorded before the answer is given, so an opening that is then refused still counts as
        // a call.
        opened.push_back(std::move(trade));
        co_return open_answer;
    }
    core::Task<core::Result<std::size_t>> close_trade(std::string mint, std::optional<double> price,
                                                      std::optional<double> legacy, std::int64_t timestamp) override {
        closes.push_back({std::move(mint), price, legacy, timestamp});
        co_return close_answer;
    }
    std::vector<model::TradeRecord> opened;
    std::vector<Close> closes;
    // Left at its default, this counts as success, which the buy cases rely on. A test that wants
    // a refusal assigns a failure.
    core::Status open_answer;
    // The two trades reported closed here are the "trades_closed": 2 that the sell cases expect in
    // the reply.
    core::Result<std::size_t> close_answer = std::size_t{2};
};

// Adds a command router and the recording manual trading to the base fixture. Commands go through
// the router as the page would send them, and the tests then compare the reply with what manual_
// recorded and what the swap service was asked.
class SmartTradeTest : public RealTradeTest {
protected:
    void SetUp() override {
        RealTradeTest::SetUp();
        // The router has to work on the same io_ that call() hands to run_command, since that is
        // the context being driven while a reply is awaited.
        router_.set_executor(io_.get_executor());
        set_manual_trading(manual_);
        decimals_lookup_ = core::Result<std::uint8_t>(std::uint8_t{6});
    }
    void TearDown() override {
        // Undoes the registration made in SetUp before the base fixture takes down its own parts,
        // the reverse of the order in which they were set up.
        set_manual_trading(nullptr);
        RealTradeTest::TearDown();
    }

    // Stores the mode text as given, so a test can also store one that no trade accepts, such as
    // "Real" or an empty text. The other settings keep their defaults. A failed assertion leaves
    // only this helper: the test is marked as failed but runs on.
    void set_mode(const std::string& mode) {
        model::GlobalTradingConfig config;
        config.trading_mode = mode;
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{config})));
    }

    // Runs one command to its end and returns the reply as JSON: an object on success, or a string
    // starting with "error: " on failure. The tests tell the two apart by that.
    core::Json call(const std::string& command, json args = json::object()) {
        // The commands are registered at the first call of a test and only then. Whatever the
        // services need from the fixture, such as pool_available_, should be set before that call.
        if (router_.size() == 0) {
            register_smart_trade_commands(router_, SmartTradeServices{services(), [] { return kWallMillis; }});
        }
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router_, io_, refresh_clock_, std::move(request)));
    }

    // Sends a full set of trade arguments. The extra ones are merged last, so they can add keys or
    // replace those given here.
    core::Json trade(const std::string& action, json extra = json::object()) {
        json args = {{"mint", kTestMint}, {"symbol", "FROG"},     {"name", "Frog"},
                     {"amountSol", 0.25}, {"currentPrice", 2e-5}, {"action", action}};
        args.update(extra);
        return call("execute_trade_smart", std::move(args));
    }

    // An open trade of the test mint, stored behind the pool's back.
    void put_trade(const std::string& id, const std::string& mode, double remaining_tokens,
                   const std::string& status = "open", std::int64_t open_date = kWallMillis - 60'000) {
        SQLite::Statement q(side(),
                            "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, status, "
                            "mode, original_token_amount, remaining_token_amount) "
                            "VALUES (?1, ?2, 'FROG', 'Frog', 0.1, 0.00001, ?3, ?4, ?5, 10000, ?6)");
        // The numbers follow the placeholders, not the column list: ?1 is the id, ?3 the opening
        // date and ?6 the remaining tokens. The original amount is fixed at 10000, so a remaining
        // amount of 4000 makes a partly sold trade.
        q.bind(1, id);
        q.bind(2, kTestMint);
        q.bind(3, open_date);
        q.bind(4, status);
        q.bind(5, mode);
        q.bind(6, remaining_tokens);
        q.exec();
        // The row was written through another connection, so answers the pool cached earlier would
        // not include it.
        database_pool::test::forget_cached_answers(*pool_);
    }

    // Reads one column past the pool and its cache. The column name becomes part of the SQL text
    // because a name cannot be bound as a parameter, so pass only literal names. A missing row and
    // a NULL value give different texts.
    std::string stored(const std::string& id, const std::string& column) {
        SQLite::Statement q(side(), "SELECT " + column + " FROM trades WHERE id = ?1");
        q.bind(1, id);
        if (!q.executeStep()) return "no such trade";
        return q.getColumn(0).isNull() ? "NULL" : q.getColumn(0).getString();
    }

    shell::CommandRouter router_;
    // Shared with the registration, so the tests can change its answers and read its records while
    // the commands use it.
    std::shared_ptr<RecordingManualTrading> manual_ = std::make_shared<RecordingManualTrading>();
};

// Modes and actions are matched by exact case: "Buy" and "Real" are refused like any unknown word.
// A refused row must reach neither manual trading nor the swap service.
TEST_F(SmartTradeTest, EachModeTakesEachActionItsOwnWay) {
    struct Case {
        std::string mode;
        std::string action;
        json expected;  // an error as "error: {text}"
        // The three counts are what one trade may add. A row that leaves them out expects none.
        std::size_t opened = 0;
        std::size_t closes = 0;
        // No row sets this, so each one requires that the trade itself executes no swap.
        std::size_t swaps = 0;
    };
    const std::vector<Case> cases = {
        {"simulation", "buy",
         {{"message", "Simulation trade executed successfully"}, {"mode", "simulation"}, {"success", true}}, 1},
        {"simulation", "sell",
         {{"message", "Simulation sell executed successfully"},
          {"mode", "simulation"},
          {"success", true},
          {"trades_closed", 2}},
         0, 1},
        {"simulation", "Buy", "error: Invalid action: Buy"},
        {"simulation", "hold", "error: Invalid action: hold"},
        {"real", "buy", {{"message", "Real trade executed successfully"}, {"mode", "real"}, {"success", true}}, 1},
        {"real", "sell",
         {{"message", "Real sell executed successfully"}, {"mode", "real"}, {"success", true}, {"trades_closed", 2}},
         0, 1},
        {"real", "Sell", "error: Invalid action: Sell"},
        {"Real", "buy", "error: Invalid trading mode: Real"},
        {"", "sell", "error: Invalid trading mode: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " × " + c.action);
        set_mode(c.mode);
        manual_->opened.clear();
        manual_->closes.clear();
        // The service keeps its executes across the cases, so each case is measured against the
        // count before it.
        const std::size_t swaps_before = service_.executes().size();
        // Must exist before the trade runs, or the line about an invalid mode would be written
        // before anything captures it.
        core::LogCapture log;
        const core::Json answer = trade(c.action);
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(manual_->opened.size(), c.opened);
        EXPECT_EQ(manual_->closes.size(), c.closes);
        EXPECT_EQ(service_.executes().size(), swaps_before + c.swaps);
        // Only a refused mode is required to leave a log line; a refused action is checked by its
        // reply alone.
        if (c.mode != "simulation" && c.mode != "real") {
            EXPECT_TRUE(log.contains("❌ Invalid trading mode: " + c.mode));
        }
    }
    EXPECT_TRUE(service_.orders().empty()) << "manual trading alone buys and sells";
}

// Two buys are made at the same fixed time. Their ids, and in simulation their signatures, must
// still differ, so the time alone cannot be what makes them unique.
TEST_F(SmartTradeTest, ABuyHandsManualTradingAFreshOpenTrade) {
    struct Case {
        std::string mode;
        std::string id_pattern;
        std::string signature_pattern;  // "" : none
    };
    const std::vector<Case> cases = {
        {"simulation", "sim-1765800000000-[0-9]{1,10}", "sim_[0-9]{1,20}"},
        {"real", "real-1765800000000-[0-9]{1,10}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        set_mode(c.mode);
        manual_->opened.clear();
        // A refusal would come back as a string, so being an object is enough to show that the buy
        // went through.
        ASSERT_TRUE(trade("buy").is_object());
        ASSERT_TRUE(trade("buy").is_object());
        ASSERT_EQ(manual_->opened.size(), 2u);
        // Refers into the recorded list, so no further trade may be made while it is in use; the
        // next round clears the list.
        const model::TradeRecord& t = manual_->opened[0];
        EXPECT_TRUE(std::regex_match(t.id, std::regex(c.id_pattern))) << t.id;
        EXPECT_NE(t.id, manual_->opened[1].id);
        if (c.signature_pattern.empty()) {
            EXPECT_FALSE(t.signature);
        } else {
            ASSERT_TRUE(t.signature);
            EXPECT_TRUE(std::regex_match(*t.signature, std::regex(c.signature_pattern))) << *t.signature;
            EXPECT_NE(t.signature, manual_->opened[1].signature);
        }
        // The whole record is compared, so a field that is filled unexpectedly fails too. Only the
        // id and the signature are copied from the actual trade, because they vary and were
        // checked above.
        model::TradeRecord expected;
        expected.id = t.id;
        expected.signature = t.signature;
        expected.mint = kTestMint;
        expected.symbol = "FROG";
        expected.name = "Frog";
        expected.amount_sol = 0.25;
        // All three prices start at the currentPrice the page sent, 2e-5.
        expected.buy_price = expected.current_price = expected.effective_buy_price = 2e-5;
        expected.open_date = kWallMillis;
        expected.status = model::TradeStatus::open;
        expected.mode = model::parse_trade_mode(c.mode).value();
        EXPECT_EQ(t, expected);
    }
}

// A simulated close is checked against the page's price; a real close books
// what its sales executed, so the page's price goes nowhere.
TEST_F(SmartTradeTest, ASellClosesTheTokensTradesThroughManualTrading) {
    struct Case {
        std::string mode;
        // The price the close must receive, not the one sent: the page sends 2e-5 in both rows.
        std::optional<double> price;
    };
    for (const Case& c : std::vector<Case>{{"simulation", 2e-5}, {"real", std::nullopt}}) {
        SCOPED_TRACE(c.mode);
        set_mode(c.mode);
        manual_->closes.clear();
        ASSERT_TRUE(trade("sell").is_object());
        ASSERT_EQ(manual_->closes.size(), 1u);
        EXPECT_EQ(manual_->closes[0].mint, kTestMint);
        EXPECT_EQ(manual_->closes[0].price, c.price);
        EXPECT_FALSE(manual_->closes[0].legacy);
        EXPECT_EQ(manual_->closes[0].timestamp, kWallMillis);
    }
}

// Each refusal must reach the page word for word, with only the "error: " prefix before it. Each
// row then repeats the trade with nothing registered.
TEST_F(SmartTradeTest, ManualTradingsRefusalsPassUnchangedAndItsAbsenceIsSaid) {
    manual_->open_answer = core::Status::failure("Max concurrent trades reached (3/3)");
    manual_->close_answer = core::Error{"No open trades found for this mint"};
    struct Case {
        std::string mode;
        std::string action;
        std::string registered;  // manual trading registered
        std::string absent;      // none registered
    };
    const std::vector<Case> cases = {
        {"simulation", "buy", "error: Max concurrent trades reached (3/3)", "error: Manual trading is not available yet"},
        {"simulation", "sell", "error: No open trades found for this mint", "error: Manual trading is not available yet"},
        {"real", "buy", "error: Max concurrent trades reached (3/3)", "error: Manual trading is not available yet"},
        {"real", "sell", "error: No open trades found for this mint", "error: Manual trading is not available yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " × " + c.action);
        set_mode(c.mode);
        // Registered anew in each round, because the round before ended by withdrawing it.
        set_manual_trading(manual_);
        EXPECT_EQ(trade(c.action), c.registered);
        // The commands stay registered from the first call on, so this also shows that manual
        // trading is looked up at each trade and not kept from the registration.
        set_manual_trading(nullptr);
        EXPECT_EQ(trade(c.action), c.absent);
    }
    EXPECT_TRUE(service_.orders().empty());
}

// The wallet check comes before the action check: even "hold" is answered with the locked wallet
// and not with an invalid action.
TEST_F(SmartTradeTest, RealModeNeedsTheUnlockedWalletBeforeAnything) {
    set_mode("real");
    // Gives a sell something it could close, so that the status check at the end means something.
    put_trade("real-1", "real", 4000.0);
    // A valid keypair of another wallet, so the refusal cannot come from keys that merely fail to
    // parse.
    const SwapWallet stranger = make_swap_wallet(9);
    const json page_keys = {{"privateKey", stranger.keypair_base58}, {"publicKey", stranger.public_key}};
    struct Case {
        bool private_key;
        bool public_key;
        std::string action;
    };
    // Covers both keys missing and each one missing alone; half a wallet counts as locked.
    const std::vector<Case> cases = {
        {false, false, "buy"}, {false, true, "sell"}, {true, false, "sell"}, {false, false, "hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        keys_->secret_cached = c.private_key;
        keys_->address_cached = c.public_key;
        // Keys from the page change nothing.
        EXPECT_EQ(trade(c.action, page_keys),
                  "error: Real trading mode requires unlocked wallet. Please unlock your wallet first.");
    }
    EXPECT_TRUE(manual_->opened.empty());
    EXPECT_TRUE(manual_->closes.empty());
    EXPECT_TRUE(service_.orders().empty());
    EXPECT_EQ(stored("real-1", "status"), "open");
    // Asked only now because the first trade above is what registers the commands.
    EXPECT_TRUE(router_.carries_secrets("execute_trade_smart"));
}

// The report repeats the stored mode as it is, but only the exact text "real" counts as real
// trading: "Real" is shown and still reported as not real.
TEST_F(SmartTradeTest, TheModeReportFollowsTheStoredSettings) {
    struct Case {
        std::string mode;
        bool real;
    };
    for (const Case& c : std::vector<Case>{{"real", true}, {"simulation", false}, {"Real", false}}) {
        SCOPED_TRACE(c.mode);
        // Built here and not through set_mode, so that the other settings get values of their own
        // and the report can be seen to carry them.
        model::GlobalTradingConfig config;
        config.trading_mode = c.mode;
        config.execution_mode = "local";
        config.slippage_percentage = 2.5;
        config.priority_fee_sol = 0.0001;
        config.max_concurrent_trades = 7;
        config.max_total_sol_at_risk = 1.5;
        config.trading_enabled = false;
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{config})));
        const json expected = {{"execution_mode", "local"},  {"is_real_trading", c.real},
                               {"max_concurrent_trades", 7}, {"max_total_sol_at_risk", 1.5},
                               {"priority_fee_sol", 0.0001}, {"requires_private_key", c.real},
                               {"slippage_percentage", 2.5}, {"trading_enabled", false},
                               {"trading_mode", c.mode}};
        EXPECT_EQ(call("get_trading_mode_info"), expected);
    }
    // No stored settings: the defaults.
    side().exec("DELETE FROM global_trading_config");
    // Without this the pool could still answer with the row of the last case, whose limit was 7
    // trades and not the default 3.
    database_pool::test::forget_cached_answers(*pool_);
    const core::Json defaults = call("get_trading_mode_info");
    EXPECT_EQ(defaults["trading_mode"], "simulation");
    EXPECT_EQ(defaults["is_real_trading"], false);
    EXPECT_EQ(defaults["max_concurrent_trades"], 3);
}

TEST_F(SmartTradeTest, WithoutThePoolBothCommandsSayTheAppIsNotReady) {
    // Set before the first call, which is when the commands are registered with their services.
    pool_available_ = false;
    EXPECT_EQ(trade("buy"), "error: App not initialized");
    EXPECT_EQ(call("get_trading_mode_info"), "error: App not initialized");
    EXPECT_TRUE(manual_->opened.empty());
}

}  // namespace
}  // namespace vexarin::swap::test
