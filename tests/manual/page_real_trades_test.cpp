// The page's real buy and sale commands carried out by manual trading's own
// procedures: the router's commands as the agent registers them, manual
// trading plugged into the swap layer as app/ plugs it (the real opening and
// the real close by id), on the real pool and ledger with the loopback swap
// service and a loopback chain for the sale's transaction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "feed/metadata_jobs.hpp"
#include "manual/manual_close.hpp"
#include "manual/token_close.hpp"
#include "manual_open_fixture.hpp"
#include "model/token_records.hpp"
#include "swap/chain_rpc.hpp"
#include "swap/manual_trading.hpp"
#include "swap/real_sell.hpp"
#include "swap/sales_under_way.hpp"
#include "swap/smart_trade_commands.hpp"
#include "swap/swap_intents.hpp"
#include "swap/trade_commands.hpp"
#include "trading/buy_in_flight.hpp"

namespace vexarin::manual::test {
namespace {

using ::testing::HasSubstr;
using swap::test::kTestMint;
using testing::ExecuteAnswer;

// Manual trading as app/ installs it, over the fixture's services.
class FixtureManualTrading final : public swap::ManualTrading {
public:
    FixtureManualTrading(ManualOpenServices open, ManualCloseServices close)
        : open_(std::move(open)), close_(std::move(close)) {}

    core::Task<core::Status> open_manual_trade(model::TradeRecord trade) override {
        auto opening = manual::open_manual_trade(open_, std::move(trade));
        co_return co_await std::move(opening);
    }
    core::Task<core::Result<std::size_t>> close_trade(std::string mint, std::optional<double> price,
                                                      std::optional<double> legacy, std::int64_t) override {
        auto closing = manual::close_token_trades(close_, std::move(mint), ClosePriceRequest{price, legacy});
        auto closed = co_await std::move(closing);
        if (!closed) co_return closed.take_error();
        co_return static_cast<std::size_t>(*closed);
    }
    core::Task<core::Result<std::uint64_t>> close_trade_by_id(std::string trade_id) override {
        auto closing = manual::close_trade_by_id(close_, std::move(trade_id), ClosePriceRequest{});
        co_return co_await std::move(closing);
    }

private:
    ManualOpenServices open_;
    ManualCloseServices close_;
};

class PageRealTradesTest : public ManualOpenTest {
protected:
    void SetUp() override {
        ManualOpenTest::SetUp();
        if (HasFatalFailure()) return;
        trade_for_real();
        model::TokenMetadata row;
        row.mint = kTestMint;
        row.uri = "ipfs://QmFrog";
        row.decimals = 6;
        ASSERT_TRUE(ask(feed::jobs::InsertTokenMetadata{row}));
        database_pool::test::forget_cached_answers(*pool_);
        // The sale's transaction as the provider serves it: the tokens its
        // answer sold out of the wallet, the SOL it brought less its fee.
        sale_chain_.answer("getTransaction", testing::RpcAnswer{{}, [this](const Json& call) {
                               const std::string signature = call["params"][0].get<std::string>();
                               const std::optional<Json> answer = service_.execute_answer(signature);
                               if (!answer || answer->value("status", "") != "Success") {
                                   return testing::RpcAnswer::result(nullptr).make(call["id"]);
                               }
                               const auto amount = [&](const char* key) {
                                   return core::parse_u64(answer->value(key, "")).value_or(0);
                               };
                               return testing::RpcAnswer::result(
                                          swap::test::chain_swap(
                                              {.signature = signature,
                                               .wallet = wallet_.public_key,
                                               .mint = kTestMint,
                                               .lamports_before = 3'000'000'000,
                                               .lamports_after = 3'000'000'000 + amount("outputAmountResult") - 5'000,
                                               .wallet_units_before = amount("inputAmountResult"),
                                               .wallet_units_after = 0}))
                                   .make(call["id"]);
                           }});
        swap::set_manual_trading(std::make_shared<FixtureManualTrading>(open_services(), close_services()));
        swap::register_trade_commands(router_, open_services().real);
        swap::register_smart_trade_commands(router_, swap::SmartTradeServices{open_services().real, [] { return kNow; }});
    }
    void TearDown() override {
        swap::set_manual_trading(nullptr);
        ManualOpenTest::TearDown();
    }

    ManualCloseServices close_services() {
        ManualCloseServices s;
        s.runtime.owned_pool = [this]() -> core::Task<runtime::PoolPtr> { co_return pool_; };
        s.runtime.app_handle = [this]() -> runtime::AppHandlePtr { return handle_; };
        s.runtime.now_millis = [] { return kNow; };
        s.runtime.clock = &refresh_clock_;
        s.cached_price = [this](const std::string&) { return cached_price_; };
        s.stored_price = [](std::string) -> core::Task<core::Result<std::optional<double>>> {
            co_return std::optional<double>{};
        };
        s.real.trading_config = vexarin::testing::stored_config(
            [this]() -> core::Task<core::Result<std::optional<model::TradingConfiguration>>> {
                co_return std::optional<model::TradingConfiguration>(config_);
            });
        const swap::RealTradeServices rts = services();
        s.real.keys = rts.keys;
        s.real.sell = [rts](swap::RealSellRequest request) { return swap::execute_real_sell_trade(rts, request); };
        s.real.lookup_decimals = rts.lookup_decimals;
        s.real.token_balance = rts.token_balance;
        s.real.transaction_fee = rts.transaction_fee;
        swap::ChainRpcServices chain;
        chain.http = swap::make_chain_rpc_http();
        chain.load_settings = [url = sale_chain_.url("/?api-key=k")]() -> core::Result<swap::SettingsValues> {
            return swap::SettingsValues{{"HELIUS_RPC_URL", url}};
        };
        chain.clock = &chain_clock_;
        s.real.chain_swap = [chain](std::string signature, std::string owner, std::string mint) {
            return swap::fetch_chain_swap(chain, std::move(signature), std::move(owner), std::move(mint),
                                          std::chrono::seconds(0));
        };
        s.stop_sell_engine = [this](std::string id) -> core::Task<void> {
            stopped_.push_back(std::move(id));
            co_return;
        };
        s.balance_service = [this] { return ledger_; };
        return s;
    }

    // An open real trade of 1 SOL holding 2,000 tokens, as its buy stored it.
    void store_real_trade(const std::string& id) {
        open_trade(id, kTestMint, 1.0, "real");
        side().exec("UPDATE trades SET buy_price = 0.0005, original_token_amount = 2000, remaining_token_amount = 2000 "
                    "WHERE id = '" + id + "'");
        database_pool::test::forget_cached_answers(*pool_);
    }

    // The command's answer: its JSON, or "error: {text}".
    Json call(const std::string& command, Json args) {
        shell::CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        const shell::CommandReply reply = testing::detail::run_until_answered(
            router_, std::move(request), [this](const std::vector<shell::CommandReply>&) { step(); });
        return testing::reply_json(reply);
    }
    Json buy(double amount_sol, Json keys = Json::object()) {
        Json args = {{"mint", kTestMint}, {"symbol", "FROG"}, {"name", "Frog"}, {"amountSol", amount_sol},
                     {"currentPrice", 0.00002}};
        args.update(keys);
        return call("execute_real_buy_trade", std::move(args));
    }
    Json sell(const std::string& trade_id, double tokens, const std::string& mint = kTestMint) {
        return call("execute_real_sell_trade", {{"mint", mint}, {"symbol", "FROG"}, {"name", "Frog"},
                                                {"amountTokens", tokens}, {"currentPrice", 0.0006},
                                                {"tradeId", trade_id}});
    }
    Json smart_buy(double amount_sol) {
        return call("execute_trade_smart", {{"mint", kTestMint}, {"symbol", "FROG"}, {"name", "Frog"},
                                            {"amountSol", amount_sol}, {"currentPrice", 0.00002}, {"action", "buy"}});
    }
    // The id of the trade the buy answered with, and that the buy stored.
    std::string bought_trade(const Json& answer) {
        EXPECT_TRUE(answer.is_object()) << answer;
        if (!answer.is_object() || !answer.contains("trade_id")) return {};
        return answer["trade_id"].get<std::string>();
    }

    shell::CommandRouter router_{io_.get_executor()};
    testing::JsonRpcFake sale_chain_;
    std::vector<std::string> stopped_;
};

// The buy opens a real trade as the radar's Buy does: stored, booked on what
// the chain moved (1 SOL for 2,000 tokens, the fee the transaction paid),
// with its fill in the ledger and its sell engine started. It signs with the
// unlocked wallet whatever keys the page sends.
TEST_F(PageRealTradesTest, TheBuyCommandOpensABookedRealTradeWithItsSellEngine) {
    chain_moves({{"inputAmountResult", "1000000000"}, {"outputAmountResult", "2000000000"}});
    const swap::test::SwapWallet stranger = swap::test::make_swap_wallet(9);
    core::LogCapture log;
    const Json answer = buy(1.0, {{"privateKey", stranger.keypair_base58}, {"publicKey", stranger.public_key}});
    const std::string id = bought_trade(answer);
    ASSERT_THAT(id, ::testing::StartsWith("real-"));
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["signature"], service_.last_signature());

    const std::optional<model::TradeRecord> trade = stored(id);
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->status, model::TradeStatus::open);
    EXPECT_EQ(trade->mode, model::TradeMode::real);
    EXPECT_EQ(trade->signature, service_.last_signature());
    EXPECT_DOUBLE_EQ(trade->amount_sol, 1.0);
    EXPECT_DOUBLE_EQ(trade->buy_price, 0.0005) << "the chain's price, never the page's";
    EXPECT_DOUBLE_EQ(trade->original_token_amount, 2000.0);
    EXPECT_EQ(std::llround(trade->total_fees_sol * 1e9), 5'000);
    // The fee log holds what the chain charged for the buy, never the estimate it was reserved by.
    EXPECT_THAT(fee_log_rows(), ::testing::ElementsAre(id + " Network 5000"));
    EXPECT_TRUE(locks().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM swap_intents"), 0) << "the swap is settled by its stored trade";
    EXPECT_THAT(starter_->started, ::testing::ElementsAre(id));
    EXPECT_EQ(service_.executes().size(), 1u);
    for (const auto& order : service_.orders()) EXPECT_EQ(order.query_param("taker"), wallet_.public_key);
    EXPECT_FALSE(log.contains(stranger.keypair_base58));
}

// A buy that manual trading would not open sends nothing: the simulated
// mode (the command only buys for real), the trade limits, a locked wallet.
TEST_F(PageRealTradesTest, ABuyManualTradingRefusesSendsNoSwap) {
    struct Case {
        const char* name;
        std::function<void()> set;
        const char* error;
    };
    const Case cases[] = {
        {"simulated mode", [this] { config_.global.trading_mode = "simulation"; },
         "error: execute_real_buy_trade buys in real trading mode only (the trading mode is simulation): use "
         "open_manual_trade"},
        {"above the SOL at risk", [this] { config_.global.max_total_sol_at_risk = 0.5; },
         "error: Max total SOL at risk exceeded (0.0000 + 1.0000 > 0.5000)"},
        {"locked wallet", [this] { keys_->secret_cached = false; }, "error: Wallet must be unlocked for real trades"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        store_global_config();
        database_pool::test::forget_cached_answers(*pool_);
        EXPECT_EQ(buy(1.0), c.error);
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
        EXPECT_TRUE(service_.orders().empty());
        EXPECT_TRUE(locks().empty());
        config_.global.trading_mode = "real";
        config_.global.max_total_sol_at_risk = 5.0;
        store_global_config();
        keys_->secret_cached = true;
    }
}

// The sale closes the trade through its close: never while another sale
// holds the trade, and then on the chain's proceeds and fee, its engine
// stopped.
TEST_F(PageRealTradesTest, TheSellCommandClosesTheTradeUnderItsSaleClaim) {
    const std::string id = "real-1";
    store_real_trade(id);
    chain_tokens_ = 2000.0;

    {
        std::optional<swap::SaleClaim> engine = swap::claim_sale(id);
        ASSERT_TRUE(engine);
        EXPECT_EQ(sell(id, 2000.0), "error: Trade " + id + " is being sold");
        EXPECT_TRUE(service_.orders().empty());
        EXPECT_EQ(stored(id)->status, model::TradeStatus::open);
    }

    service_.then_execute(ExecuteAnswer::success({{"inputAmountResult", "2000000000"},
                                                  {"outputAmountResult", "1234567891"},
                                                  {"totalOutputAmount", "1234567891"}}));
    const Json sold = sell(id, 2000.0);
    ASSERT_TRUE(sold.is_object()) << sold;
    EXPECT_EQ(sold["success"], true);
    EXPECT_EQ(sold["trade_id"], id);
    EXPECT_DOUBLE_EQ(sold["total_sold_sol"].get<double>(), 1.234567891);

    const std::optional<model::TradeRecord> trade = stored(id);
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->status, model::TradeStatus::closed);
    EXPECT_DOUBLE_EQ(trade->total_sold_sol, 1.234567891);
    EXPECT_NEAR(trade->realized_pnl, 0.234567891, 1e-12);
    EXPECT_EQ(trade->close_reason.value_or(""), "Manual Close (User Action)");
    EXPECT_THAT(stopped_, ::testing::ElementsAre(id));
    EXPECT_EQ(service_.executes().size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM swap_intents"), 0);

    EXPECT_EQ(sell(id, 2000.0), "error: Trade " + id + " is not an open real trade of " + kTestMint + ": nothing sold")
        << "a closed trade is never sold again";
    EXPECT_EQ(service_.executes().size(), 1u);
}

// A sale of anything but a whole open real trade of the mint sells nothing.
TEST_F(PageRealTradesTest, ASaleOfNoWholeOpenRealTradeOfTheMintSendsNothing) {
    store_real_trade("real-1");
    open_trade("sim-1", kTestMint, 1.0, "simulation");
    open_trade("real-other", "So11111111111111111111111111111111111111112", 1.0, "real");
    side().exec("UPDATE trades SET remaining_token_amount = 2000");
    database_pool::test::forget_cached_answers(*pool_);
    chain_tokens_ = 2000.0;
    const std::string not_open = " is not an open real trade of " + std::string(kTestMint) + ": nothing sold";
    const struct {
        const char* name;
        std::string id;
        double tokens;
        std::string error;
    } cases[] = {
        {"unknown", "real-404", 2000.0, "error: Trade real-404" + not_open},
        {"simulated", "sim-1", 2000.0, "error: Trade sim-1" + not_open},
        {"another mint's", "real-other", 2000.0, "error: Trade real-other" + not_open},
        {"a count below 0", "real-1", -1.0, "error: Invalid amountTokens: -1 (it must be a number, 0 or more)"},
        // A part of a trade sold here would leave it counting tokens the
        // wallet no longer holds.
        {"a part of the trade", "real-1", 500.0,
         "error: execute_real_sell_trade sells a whole trade: real-1 holds 2000 tokens, 500 asked - its take-profit "
         "steps sell parts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sell(c.id, c.tokens), c.error);
    }
    EXPECT_TRUE(service_.orders().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE status = 'open'"), 3);
}

// A trade whose sale is being confirmed from the chain (its intent open and
// signed, the chain not heard yet) is neither sold nor failed, whichever
// command asks to sell it: the page's sale and the smart trade's answer as the
// close button does, that its sale is being confirmed and the trade closing,
// and nothing is sold.
TEST_F(PageRealTradesTest, APageOrSmartTradeSaleBeingConfirmedIsAnsweredAsTheCloseButtonIs) {
    const std::string id = "real-1";
    store_real_trade(id);
    chain_tokens_ = 2000.0;
    const std::string sent = "5N1c8mYq7aCDpSUyZDVpWuu3YbdHcD9U3VJC1yE4Ctj5vJUWz8S9dbGt9oNV9HXx2BXJYZUQMLnrPcBbXJmjW2BL";
    auto opening = swap::open_swap_intent(*pool_, {.side = database::SwapIntentSide::sell,
                                                   .mint = kTestMint,
                                                   .trade_id = id,
                                                   .amount = 2'000'000'000,
                                                   .created_at = kNow});
    auto intent = drive(std::move(opening));
    ASSERT_TRUE(intent) << intent.error();
    ASSERT_TRUE(drive(swap::note_swap_intent_signature(*pool_, *intent, sent, kNow)));

    const Json page = sell(id, 2000.0);
    ASSERT_TRUE(page.is_object()) << page;
    EXPECT_EQ(page.value("confirming", false), true) << page;
    EXPECT_EQ(page.value("closing", false), true) << page;
    EXPECT_THAT(page.value("message", ""), HasSubstr(sent));
    const Json smart = call("execute_trade_smart", {{"mint", kTestMint}, {"symbol", "FROG"}, {"name", "Frog"},
                                                    {"amountSol", 0.1}, {"currentPrice", 0.0006}, {"action", "sell"}});
    ASSERT_TRUE(smart.is_object()) << smart;
    EXPECT_EQ(smart.value("confirming", false), true) << smart;
    EXPECT_THAT(smart.value("message", ""), HasSubstr(sent));
    EXPECT_TRUE(service_.orders().empty());
    EXPECT_EQ(stored(id)->status, model::TradeStatus::open);
}

// A buy whose swap landed but whose transaction the chain does not serve yet
// is neither bought nor failed, whichever command asked for it: the page's
// buy and the smart trade's answer it as the radar's Buy is answered, that
// the swap was sent and is being confirmed from the chain; the trade opens
// once the chain serves the transaction.
TEST_F(PageRealTradesTest, APageOrSmartTradeBuyBeingConfirmedIsAnsweredAsTheManualBuyIs) {
    auto readable = std::make_shared<std::atomic<bool>>(false);
    const Json landed = {{"context", {{"slot", 312'456'800}}},
                         {"value", Json::array({{{"confirmationStatus", "finalized"}, {"err", nullptr}, {"slot", 312'456'789}}})}};
    rpc_.answer("getSignatureStatuses", testing::RpcAnswer::result(landed));
    rpc_.answer("getTransaction", testing::RpcAnswer{{}, [this, readable](const Json& call) {
                    if (!*readable) return testing::RpcAnswer::result(nullptr).make(call["id"]);
                    return testing::RpcAnswer::result(
                               swap::test::chain_swap({.signature = call["params"][0].get<std::string>(),
                                                       .wallet = wallet_.public_key,
                                                       .mint = kTestMint,
                                                       .lamports_before = 3'000'000'000,
                                                       .lamports_after = 3'000'000'000 - 1'000'000'000 - 5'000,
                                                       .wallet_units_after = 2'000'000'000,
                                                       .wallet_entry_before = false}))
                        .make(call["id"]);
                }});
    const struct {
        const char* name;
        std::function<Json()> buy;
    } cases[] = {
        {"the page's buy", [this] { return buy(1.0); }},
        {"the smart trade's buy", [this] { return smart_buy(1.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *readable = false;
        service_.then_execute(ExecuteAnswer::success({{"inputAmountResult", "1000000000"}, {"outputAmountResult", "2000000000"}}));
        const Json answer = c.buy();
        ASSERT_TRUE(answer.is_object()) << answer;
        EXPECT_EQ(answer.size(), 2u) << answer;
        EXPECT_EQ(answer["confirming"], true);
        EXPECT_THAT(answer["message"].get<std::string>(),
                    HasSubstr("Swap " + service_.last_signature() + " was sent and is being confirmed from the chain"));
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0) << "nothing stored from the answer";

        *readable = true;
        ASSERT_TRUE(drive_until([&] {
            return count("SELECT COUNT(*) FROM trades") == 1 && !trading::buys_in_flight().in_flight(kTestMint);
        })) << "the trade opens once the chain serves its transaction";
        side().exec("DELETE FROM trades");
        database_pool::test::forget_cached_answers(*pool_);
    }
}

// An amount below what a swap trades (5e-10 SOL is 0 lamports; a trade
// holding less than one base unit of its token) is refused on every path
// before any order: nothing is asked of the swap service, nothing stored,
// reserved or claimed.
TEST_F(PageRealTradesTest, AnAmountBelowOneBaseUnitIsRefusedOnEveryPathBeforeAnyOrder) {
    const std::string below_lamport = "Amount 0.0000000005 SOL is below 1 lamport, the least a swap trades: nothing ordered";
    const std::string below_unit =
        "Amount 0.0000004 tokens is below 1 base unit of the token (6 decimals), the least a swap trades: nothing "
        "ordered";
    const struct {
        const char* name;
        std::function<std::string()> ask;
        std::string error;
    } cases[] = {
        {"the page's buy", [this] { return buy(5e-10).dump(); }, below_lamport},
        {"the smart trade's buy", [this] { return smart_buy(5e-10).dump(); }, below_lamport},
        {"the manual buy", [this] { return open(page_trade("tiny", 5e-10)).dump(); }, below_lamport},
        {"the automatic buy",
         [this] {
             config_.global.buy_amount_sol = 5e-10;
             store_global_config();
             const auto bought = run_buy(buy_services(), trading::BuyOrder{.token = trading::test::frog_token()});
             config_.global.buy_amount_sol = 0.1;
             store_global_config();
             return bought ? std::string("bought") : bought.error();
         },
         below_lamport},
        {"the page's sale of a trade holding less than a base unit",
         [this] {
             open_trade("real-dust", kTestMint, 0.1, "real");
             side().exec("UPDATE trades SET original_token_amount = 0.0000004, remaining_token_amount = 0.0000004 "
                         "WHERE id = 'real-dust'");
             database_pool::test::forget_cached_answers(*pool_);
             chain_tokens_ = 0.0000004;
             return sell("real-dust", 0.0000004).dump();
         },
         below_unit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(c.ask(), HasSubstr(c.error));
        EXPECT_TRUE(service_.orders().empty()) << "no order asked";
        EXPECT_TRUE(service_.executes().empty());
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE id != 'real-dust'"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM swap_intents"), 0);
        EXPECT_TRUE(locks().empty());
        EXPECT_FALSE(trading::buys_in_flight().in_flight(kTestMint));
    }
}

}  // namespace
}  // namespace vexarin::manual::test
