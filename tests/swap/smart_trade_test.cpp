// The smart trade through the router: every stored mode against every
// action, the trade a buy hands to manual trading, the real sell of the open
// trades' remaining tokens and their close, a sale already under way, the
// locked wallet, and the trading mode report.
#include "database_pool/config_jobs.hpp"
#include "database_pool/pool.hpp"
#include "swap/smart_trade.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database_pool/config_operations.hpp"
#include "real_trade_fixture.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "swap/manual_trading.hpp"
#include "swap/open_trades_sale.hpp"
#include "swap/sales_under_way.hpp"
#include "swap/smart_trade_commands.hpp"

namespace vexarin::swap::test {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;
using testing::ExecuteAnswer;

constexpr std::int64_t kWallMillis = 1'765'800'000'000;

class RecordingManualTrading final : public ManualTrading {
public:
    struct Close {
        std::string mint;
        std::optional<double> price;
        std::optional<double> legacy;
        std::int64_t timestamp = 0;
    };
    core::Task<core::Status> open_manual_trade(model::TradeRecord trade) override {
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
    core::Status open_answer;
    core::Result<std::size_t> close_answer = std::size_t{2};
};

class SmartTradeTest : public RealTradeTest {
protected:
    void SetUp() override {
        RealTradeTest::SetUp();
        // A wallet that holds more than any trade here: only the tests of the
        // chain's cap say otherwise.
        chain_tokens_ = 1e9;
        router_.set_executor(io_.get_executor());
        set_manual_trading(manual_);
        decimals_lookup_ = core::Result<std::uint8_t>(std::uint8_t{6});
    }
    void TearDown() override {
        set_manual_trading(nullptr);
        RealTradeTest::TearDown();
    }

    void set_mode(const std::string& mode) {
        model::GlobalTradingConfig config;
        config.trading_mode = mode;
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{config})));
    }

    core::Json call(const std::string& command, json args = json::object()) {
        if (router_.size() == 0) {
            register_smart_trade_commands(router_, SmartTradeServices{services(), [] { return kWallMillis; }});
        }
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        return testing::reply_json(testing::run_command(router_, io_, refresh_clock_, std::move(request)));
    }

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
        q.bind(1, id);
        q.bind(2, kTestMint);
        q.bind(3, open_date);
        q.bind(4, status);
        q.bind(5, mode);
        q.bind(6, remaining_tokens);
        q.exec();
        database_pool::test::forget_cached_answers(*pool_);
    }

    std::string stored(const std::string& id, const std::string& column) {
        SQLite::Statement q(side(), "SELECT " + column + " FROM trades WHERE id = ?1");
        q.bind(1, id);
        if (!q.executeStep()) return "no such trade";
        return q.getColumn(0).isNull() ? "NULL" : q.getColumn(0).getString();
    }

    shell::CommandRouter router_;
    std::shared_ptr<RecordingManualTrading> manual_ = std::make_shared<RecordingManualTrading>();
};

TEST_F(SmartTradeTest, EachModeTakesEachActionItsOwnWay) {
    put_trade("real-1", "real", 4000.0);
    struct Case {
        std::string mode;
        std::string action;
        json expected;  // an error as "error: {text}"
        std::size_t opened = 0;
        std::size_t closes = 0;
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
        {"real", "sell", nullptr, 0, 0, 1},  // checked below: the sale of real-1
        {"real", "Sell", "error: Invalid action: Sell"},
        {"Real", "buy", "error: Invalid trading mode: Real"},
        {"", "sell", "error: Invalid trading mode: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " × " + c.action);
        set_mode(c.mode);
        manual_->opened.clear();
        manual_->closes.clear();
        const std::size_t swaps_before = service_.executes().size();
        core::LogCapture log;
        const core::Json answer = trade(c.action);
        if (!c.expected.is_null()) {
            EXPECT_EQ(answer, c.expected);
        }
        EXPECT_EQ(manual_->opened.size(), c.opened);
        EXPECT_EQ(manual_->closes.size(), c.closes);
        EXPECT_EQ(service_.executes().size(), swaps_before + c.swaps);
        if (c.mode != "simulation" && c.mode != "real") {
            EXPECT_TRUE(log.contains("❌ Invalid trading mode: " + c.mode));
        }
    }
    EXPECT_EQ(stored("real-1", "status"), "closed");
    EXPECT_THAT(service_.execute_faults(), ::testing::IsEmpty());
}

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
        ASSERT_TRUE(trade("buy").is_object());
        ASSERT_TRUE(trade("buy").is_object());
        ASSERT_EQ(manual_->opened.size(), 2u);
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
        model::TradeRecord expected;
        expected.id = t.id;
        expected.signature = t.signature;
        expected.mint = kTestMint;
        expected.symbol = "FROG";
        expected.name = "Frog";
        expected.amount_sol = 0.25;
        expected.buy_price = expected.current_price = expected.effective_buy_price = 2e-5;
        expected.open_date = kWallMillis;
        expected.status = model::TradeStatus::open;
        expected.mode = model::parse_trade_mode(c.mode).value();
        EXPECT_EQ(t, expected);
    }
}

TEST_F(SmartTradeTest, ASimulatedSellClosesThroughManualTradingAtTheGivenPrice) {
    set_mode("simulation");
    ASSERT_TRUE(trade("sell").is_object());
    ASSERT_EQ(manual_->closes.size(), 1u);
    EXPECT_EQ(manual_->closes[0].mint, kTestMint);
    EXPECT_EQ(manual_->closes[0].price, 2e-5);
    EXPECT_FALSE(manual_->closes[0].legacy);
    EXPECT_EQ(manual_->closes[0].timestamp, kWallMillis);
}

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " × " + c.action);
        set_mode(c.mode);
        set_manual_trading(manual_);
        EXPECT_EQ(trade(c.action), c.registered);
        set_manual_trading(nullptr);
        EXPECT_EQ(trade(c.action), c.absent);
    }
    EXPECT_TRUE(service_.orders().empty());
}

TEST_F(SmartTradeTest, RealModeNeedsTheUnlockedWalletBeforeAnything) {
    set_mode("real");
    put_trade("real-1", "real", 4000.0);
    const SwapWallet stranger = make_swap_wallet(9);
    const json page_keys = {{"privateKey", stranger.keypair_base58}, {"publicKey", stranger.public_key}};
    struct Case {
        bool private_key;
        bool public_key;
        std::string action;
    };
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
    EXPECT_TRUE(service_.orders().empty());
    EXPECT_EQ(stored("real-1", "status"), "open");
    EXPECT_TRUE(router_.carries_secrets("execute_trade_smart"));
}

TEST_F(SmartTradeTest, ARealSellSellsEachOpenRealTradesRemainingTokensAndClosesIt) {
    set_mode("real");
    put_trade("real-1", "real", 4000.0);
    put_trade("real-2", "real", 2500.5, "partial");
    put_trade("sim-3", "simulation", 9000.0);
    put_trade("real-4", "real", 7000.0, "closed");
    // What each sale brought, as the service reports it.
    service_.then_execute(ExecuteAnswer::success({{"outputAmountResult", "120000000"}}));
    service_.then_execute(ExecuteAnswer::success({{"outputAmountResult", nullptr},
                                                  {"totalOutputAmount", nullptr}}));  // the quoted output then

    // Keys from the page are not used: the wallet signs.
    const SwapWallet stranger = make_swap_wallet(9);
    const core::Json answer =
        trade("sell", {{"privateKey", stranger.keypair_base58}, {"publicKey", stranger.public_key}});
    ASSERT_TRUE(answer.is_object()) << answer;
    EXPECT_EQ(answer["message"], "Real sell executed successfully");
    EXPECT_EQ(answer["mode"], "real");
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["trades_closed"], 2);
    ASSERT_EQ(answer["sales"].size(), 2u);

    // Newest first: both real trades, each under its own id and its own amount (6 decimals).
    const auto orders = service_.orders();
    ASSERT_EQ(orders.size(), 2u);
    std::vector<std::string> sold_ids = {answer["sales"][0]["trade_id"], answer["sales"][1]["trade_id"]};
    std::sort(sold_ids.begin(), sold_ids.end());
    EXPECT_EQ(sold_ids, (std::vector<std::string>{"real-1", "real-2"}));
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string id = answer["sales"][i]["trade_id"];
        EXPECT_EQ(orders[i].query_param("amount"), id == "real-1" ? "4000000000" : "2500500000");
        EXPECT_EQ(orders[i].query_param("taker"), wallet_.public_key);
        EXPECT_EQ(stored(id, "status"), "closed");
        EXPECT_EQ(stored(id, "sell_signature"), answer["sales"][i]["signature"].get<std::string>());
    }
    EXPECT_EQ(stored("sim-3", "status"), "open");
    EXPECT_EQ(stored("real-4", "sell_signature"), "NULL");

    // The first sale reported 0.12 SOL for its tokens.
    const std::string first = answer["sales"][0]["trade_id"];
    const double tokens = first == "real-1" ? 4000.0 : 2500.5;
    EXPECT_DOUBLE_EQ(std::stod(stored(first, "sell_price")), 0.12 / tokens);
    EXPECT_THAT(service_.execute_faults(), ::testing::IsEmpty());
}

TEST_F(SmartTradeTest, ARealSellLeavesATradeBeingSoldAndOneWithoutTokensAlone) {
    set_mode("real");
    EXPECT_EQ(trade("sell"), "error: No open trades found for this mint");

    put_trade("real-1", "real", 4000.0);
    put_trade("real-2", "real", 0.0);
    {
        // A sale of real-1 under way elsewhere (a sell engine, a second click).
        std::optional<SaleClaim> elsewhere = claim_sale("real-1");
        ASSERT_TRUE(elsewhere);
        EXPECT_EQ(trade("sell"), "error: Trade real-1: a sale is already under way; Trade real-2: no tokens held to sell");
        EXPECT_TRUE(service_.orders().empty());
        EXPECT_EQ(stored("real-1", "status"), "open");
        EXPECT_TRUE(sale_under_way("real-1"));
    }
    EXPECT_FALSE(sale_under_way("real-1"));
    const core::Json answer = trade("sell");
    ASSERT_TRUE(answer.is_object()) << answer;
    EXPECT_EQ(answer["trades_closed"], 1);
    EXPECT_EQ(stored("real-1", "status"), "closed");
    EXPECT_EQ(stored("real-2", "status"), "open");
    EXPECT_FALSE(sale_under_way("real-1"));
}

// The chain's holding caps what each trade's sale sells: tokens of the mint
// may be gone with a swap nobody recorded. A trade with nothing left in the
// wallet is passed over; a holding that cannot be read sells nothing.
TEST_F(SmartTradeTest, ARealSellNeverSellsMoreThanTheWalletHolds) {
    set_mode("real");
    put_trade("real-1", "real", 4000.0);
    chain_tokens_ = 1500.25;
    service_.then_execute(ExecuteAnswer::success({{"outputAmountResult", "60010000"}}));
    const core::Json answer = trade("sell");
    ASSERT_TRUE(answer.is_object()) << answer;
    EXPECT_EQ(answer["trades_closed"], 1);
    ASSERT_EQ(service_.orders().size(), 1u);
    EXPECT_EQ(service_.orders()[0].query_param("amount"), "1500250000");
    EXPECT_EQ(token_balance_asks_, std::vector<std::string>{wallet_.public_key + " " + kTestMint});
    EXPECT_EQ(stored("real-1", "status"), "closed");
    EXPECT_NEAR(std::stod(stored("real-1", "sell_price")), 0.06001 / 1500.25, 1e-15);

    put_trade("real-2", "real", 2000.0);
    chain_tokens_ = 0.0;
    EXPECT_EQ(trade("sell"), "error: Trade real-2: no tokens left in the wallet");
    chain_tokens_ = core::Error{"RPC error: node is behind"};
    EXPECT_EQ(trade("sell"), "error: Failed to read token balance: RPC error: node is behind");
    EXPECT_EQ(service_.orders().size(), 1u);
    EXPECT_EQ(stored("real-2", "status"), "open");
    EXPECT_THAT(service_.execute_faults(), ::testing::IsEmpty());
}

TEST_F(SmartTradeTest, AFailedSaleEndsTheRunKeepsItsTradeOpenAndSaysWhatWasClosedBefore) {
    set_mode("real");
    put_trade("real-old", "real", 1000.0, "open", kWallMillis - 120'000);
    put_trade("real-new", "real", 2000.0, "open", kWallMillis - 60'000);
    service_.then_execute(ExecuteAnswer::success());
    service_.then_execute(ExecuteAnswer::status(500, "execute failed"));
    const std::string answer = trade("sell").get<std::string>();
    EXPECT_EQ(answer.rfind("error: ", 0), 0u) << answer;
    EXPECT_THAT(answer, ::testing::EndsWith(" (1 of 2 trades were sold and closed before)"));
    // Newest first.
    EXPECT_EQ(stored("real-new", "status"), "closed");
    EXPECT_EQ(stored("real-old", "status"), "open");
    EXPECT_EQ(stored("real-old", "sell_signature"), "NULL");
}

TEST_F(SmartTradeTest, ATradeClosedElsewhereWhileItsSaleRanKeepsThatClose) {
    set_mode("real");
    put_trade("real-1", "real", 4000.0);
    // Another closer gets there between the swap and the close's write.
    const ExecuteAnswer success = ExecuteAnswer::success();
    service_.then_execute(ExecuteAnswer{[this, success](const testing::HttpRequest& request) {
        side().exec("UPDATE trades SET status = 'closed', sell_price = 0.5, close_date = 1 WHERE id = 'real-1'");
        return success.make(request);
    }});
    const std::string answer = trade("sell").get<std::string>();
    EXPECT_THAT(answer, ::testing::StartsWith("error: Sold trade real-1 ("));
    EXPECT_THAT(answer, ::testing::EndsWith("but could not record its close: Trade real-1 is already closed"));
    EXPECT_EQ(stored("real-1", "sell_price"), "0.5");
    EXPECT_EQ(stored("real-1", "close_date"), "1");
    EXPECT_EQ(stored("real-1", "sell_signature"), "NULL");
    EXPECT_FALSE(sale_under_way("real-1"));
}

TEST_F(SmartTradeTest, TheModeReportFollowsTheStoredSettings) {
    struct Case {
        std::string mode;
        bool real;
    };
    for (const Case& c : std::vector<Case>{{"real", true}, {"simulation", false}, {"Real", false}}) {
        SCOPED_TRACE(c.mode);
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
    database_pool::test::forget_cached_answers(*pool_);
    const core::Json defaults = call("get_trading_mode_info");
    EXPECT_EQ(defaults["trading_mode"], "simulation");
    EXPECT_EQ(defaults["is_real_trading"], false);
    EXPECT_EQ(defaults["max_concurrent_trades"], 3);
}

TEST_F(SmartTradeTest, WithoutThePoolBothCommandsSayTheAppIsNotReady) {
    pool_available_ = false;
    EXPECT_EQ(trade("buy"), "error: App not initialized");
    EXPECT_EQ(call("get_trading_mode_info"), "error: App not initialized");
    EXPECT_TRUE(manual_->opened.empty());
}

TEST(SaleProceeds, TheReportedOutputComesFirstThenTheQuoteThenThePrice) {
    struct Case {
        const char* name;
        json answer;
        double sol;
    };
    const std::vector<Case> cases = {
        {"output result", {{"details", {{"execution", {{"outputAmountResult", "120000000"}, {"totalOutputAmount", "1"}}},
                                        {"order", {{"outAmount", "2"}}}}}}, 0.12},
        {"total output", {{"details", {{"execution", {{"outputAmountResult", nullptr}, {"totalOutputAmount", "5"}}},
                                       {"order", {{"outAmount", "2"}}}}}}, 5e-9},
        {"quoted output", {{"details", {{"execution", {{"outputAmountResult", "x"}}}, {"order", {{"outAmount", "3000"}}}}}},
         3e-6},
        {"no details", {{"details", nullptr}}, 4000.0 * 2e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(sale_proceeds_sol(c.answer, 4000.0, 2e-5), c.sol);
    }
}

}  // namespace
}  // namespace vexarin::swap::test
