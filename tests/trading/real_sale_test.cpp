// Real sales of the sell engine against the loopback swap service, on a real
// pool over a temporary database: the full sale and the forced stop loss to a
// closed trade on the executed amounts, the emptied token account's close,
// every failure that leaves the trade open, the cache's figures when the
// executed ones cannot be read, a close that fails after the swap recorded
// later without a second swap, the chain's balance as the cap, and the pause
// after failures. The engine's clock is virtual and only the test moves it.
#include "database_pool/pool.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "feed/metadata_jobs.hpp"
#include "support/trading_config_fake.hpp"
#include "trading/real_sale.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_write_operations.hpp"
#include "strategy/strategy_fixture.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/real_sell.hpp"
#include "swap/real_trade_fixture.hpp"
#include "swap/token_accounts.hpp"
#include "trades/neighbour_fakes.hpp"
#include "trading/buy_store.hpp"
#include "trading/real_sale_backoff.hpp"
#include "trading/unrecorded_sales.hpp"

namespace vexarin::trading {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using swap::test::kTestMint;
using testing::ExecuteAnswer;
using testing::OrderAnswer;

constexpr const char* kSwapSignature =
    "5N1c8mYq7aCDpSUyZDVpWuu3YbdHcD9U3VJC1yE4Ctj5vJUWz8S9dbGt9oNV9HXx2BXJYZUQMLnrPcBbXJmjW2BL";
constexpr const char* kCloseSignature = "3CloseSig4ccount";

class RealSaleTest : public swap::test::RealTradeTest {
protected:
    // A sale a test leaves kept for recording lives in the process: forgotten
    // here, so the next test's sale of the same trade sends its own swap.
    void TearDown() override {
        forget_unrecorded_sale("real-1", "");
        RealTradeTest::TearDown();
    }

    void SetUp() override {
        RealTradeTest::SetUp();
        if (HasFatalFailure()) return;
        model::TokenMetadata metadata;
        metadata.mint = kTestMint;
        metadata.uri = "https://ipfs.io/ipfs/frog";
        metadata.decimals = 6;
        ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})));
        // 1.5 tokens bought for 1.5 SOL, now 1.2 SOL each in the cache; the
        // service sells them for 2 SOL (10000 token units more asked than
        // sold, which are no fee); the chain records 5,000 lamports of fee.
        service_.answer_execute(ExecuteAnswer::success(
            {{"inputAmountResult", "1500000"}, {"outputAmountResult", "2000000000"}, {"totalInputAmount", "1510000"}}));
        ASSERT_TRUE(run(insert_recovered_trade(*pool_, trade())));
    }

    model::TradeRecord trade(std::string id = "real-1", double invested = 1.5) const {
        model::TradeRecord t;
        t.id = std::move(id);
        t.mint = kTestMint;
        t.symbol = "FROG";
        t.name = "Frog";
        t.amount_sol = invested;
        t.buy_price = 1.0;
        t.open_date = 1'700'000'000'000;
        t.status = model::TradeStatus::open;
        t.mode = model::TradeMode::real;
        t.max_change_pct = 25.0;
        t.current_price = 1.2;
        t.take_profit_mode = "sell_all";
        t.original_token_amount = 1.5;
        t.remaining_token_amount = 1.5;
        return t;
    }

    std::shared_ptr<SellEngineServices> services_for_engine() {
        auto s = std::make_shared<SellEngineServices>();
        s->runtime.executor = io_.get_executor();
        s->runtime.clock = &engine_clock_;
        s->neighbours = neighbours_.make();
        s->trade_closed = [this](std::string id, double realised, double amount) -> core::Task<void> {
            told_closed_.push_back(id + " " + std::to_string(realised) + " " + std::to_string(amount));
            co_return;
        };
        s->send_trade_notification = [this](std::string id) -> core::Task<core::Status> {
            notices_.push_back(id);
            co_return core::Status::success();
        };
        RealSaleServices& r = s->real;
        r.trading_config = vexarin::testing::stored_config(
            [this]() -> core::Task<core::Result<std::optional<model::TradingConfiguration>>> {
            ++config_reads_;
            co_return config_;
        });
        r.keys = keys_;
        r.sell = [this](swap::RealSellRequest request) -> core::Task<core::Result<core::Json>> {
            requests_.push_back(request);
            const swap::RealTradeServices swap_services = services();
            auto swapped = co_await swap::execute_real_sell_trade(swap_services, std::move(request));
            if (swapped && change_result_) change_result_(*swapped);
            co_return swapped;
        };
        r.token_balance = [this](std::string owner, std::string mint) -> core::Task<core::Result<double>> {
            balance_asks_.push_back(owner + " " + mint);
            co_return held_;
        };
        r.wait_finalized = [this](std::string signature, std::chrono::seconds limit) -> core::Task<core::Status> {
            finality_asks_.push_back(signature + " " + std::to_string(limit.count()));
            co_return finality_;
        };
        r.close_token_account = [this](std::string owner, std::string mint,
                                       solana::SecretBytes key) -> core::Task<core::Result<std::string>> {
            account_closes_.push_back(owner + " " + mint + (key.empty() ? " no key" : ""));
            co_return account_close_;
        };
        r.refresh_balance = [this](std::string key, swap::SnapshotAfterRefresh) -> core::Task<core::Status> {
            refreshes_.push_back(key);
            co_return core::Status::success();
        };
        r.transaction_fee = [this](std::string signature) -> core::Task<core::Result<std::uint64_t>> {
            fee_asks_.push_back(signature);
            co_return fee_lamports_;
        };
        r.chain_swap = [this](std::string signature, std::string, std::string) -> core::Task<core::Result<swap::ChainSwap>> {
            chain_swap_asks_.push_back(signature);
            co_return chain_swap_;
        };
        return s;
    }

    IndividualSellEngine engine() {
        IndividualSellEngine e;
        e.trade_id = "real-1";
        e.pool = pool_;
        e.services = services_for_engine();
        return e;
    }

    SaleInputs inputs(std::string id = "real-1") {
        SaleInputs in;
        auto stored = run(pool_->request(database_pool::GetTradeById{id}));
        EXPECT_TRUE(stored && *stored);
        if (stored && *stored) in.trade = **stored;
        in.current_price = 1.2;
        in.pnl_pct = 20.0;
        in.peak_pct = 25.0;
        in.reason = "Trailing Stop";
        return in;
    }

    core::Status sell(IndividualSellEngine& e, RealSaleKind kind = RealSaleKind::full_sale, double tokens = 1.5,
                      std::string id = "real-1") {
        const SaleInputs in = inputs(id);
        auto app = neighbours_.make().app_handle();
        auto status = drive(execute_real_full_sale(e, app, kind, in, tokens));
        // The notice runs on a task of its own.
        io_.restart();
        io_.poll();
        return status;
    }

    std::string status_of(const std::string& id = "real-1") {
        return text("SELECT status FROM trades WHERE id = '" + id + "'");
    }
    double real(const std::string& sql) { return side().execAndGet(sql).getDouble(); }

    // The store refuses every close with `words` from now on.
    void refuse_closes(const std::string& words) {
        side().exec("CREATE TRIGGER refuse_close BEFORE UPDATE OF status ON trades WHEN NEW.status = 'closed' "
                    "BEGIN SELECT RAISE(ABORT, '" + words + "'); END");
    }

    core::VirtualClock engine_clock_;
    trades::test::RecordingNeighbours neighbours_{io_.get_executor()};
    strategy::test::ConsoleCapture console_;
    core::Result<std::optional<model::TradingConfiguration>> config_ =
        std::optional<model::TradingConfiguration>(model::TradingConfiguration{});
    core::Result<double> held_ = 1.5;
    core::Status finality_ = core::Status::success();
    core::Result<std::string> account_close_ = std::string(kCloseSignature);
    std::function<void(core::Json&)> change_result_;
    // The sale's transaction as the chain recorded it: 1.5 tokens (6
    // decimals) out of the wallet, 2 SOL in after its fee of 5,000 lamports.
    static swap::ChainSwap recorded_sale() {
        return {.signature = kSwapSignature,
                .fee_lamports = 5'000,
                .lamports_before = 3'000'000'000,
                .lamports_after = 4'999'995'000,
                .units_before = 1'500'000,
                .units_after = 0,
                .decimals = 6,
                .decimals_known = true};
    }
    core::Result<swap::ChainSwap> chain_swap_ = recorded_sale();
    std::vector<std::string> chain_swap_asks_;
    int config_reads_ = 0;
    std::vector<swap::RealSellRequest> requests_;
    std::vector<std::string> balance_asks_, finality_asks_, account_closes_, refreshes_, told_closed_, notices_;
};

TEST_F(RealSaleTest, AFullSaleClosesTheTradeOnTheExecutedAmountsAndFees) {
    IndividualSellEngine e = engine();
    core::LogCapture logs;
    auto sold = sell(e);
    ASSERT_TRUE(sold) << sold.error();

    // One swap of the 1.5 tokens, priced with the trade's buy price.
    ASSERT_EQ(service_.orders().size(), 1u);
    EXPECT_EQ(service_.orders()[0].query_param("amount"), "1500000");
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_DOUBLE_EQ(requests_[0].current_price, 1.0);
    EXPECT_EQ(requests_[0].trade_id, "real-1");
    EXPECT_EQ(balance_asks_, std::vector<std::string>{wallet_.public_key + " " + kTestMint});

    // The store settled the money on 2 SOL of proceeds and the fee the
    // sale's transaction paid.
    EXPECT_EQ(status_of(), "closed");
    EXPECT_NEAR(real("SELECT sell_price FROM trades WHERE id = 'real-1'"), 4.0 / 3.0, 1e-12);
    EXPECT_NEAR(real("SELECT realized_pnl FROM trades WHERE id = 'real-1'"), 0.5, 1e-9);
    EXPECT_NEAR(real("SELECT change_pct FROM trades WHERE id = 'real-1'"), 100.0 / 3.0, 1e-9);
    EXPECT_EQ(std::llround(real("SELECT total_fees_sol FROM trades WHERE id = 'real-1'") * 1e9), 5'000);
    EXPECT_NEAR(real("SELECT net_pnl FROM trades WHERE id = 'real-1'"), 0.5 - 0.000005, 1e-12);
    // The sale's fee is that of the transaction read; only the account's
    // close, which no trade books, has its fee asked by its signature.
    EXPECT_EQ(fee_asks_, std::vector<std::string>{kCloseSignature});
    EXPECT_EQ(text("SELECT close_reason FROM trades WHERE id = 'real-1'"), "Trailing Stop");
    EXPECT_EQ(text("SELECT sell_fees_breakdown FROM trades WHERE id = 'real-1'"),
              std::string(R"({"mode":"real","signature":")") + service_.last_signature() + R"("})");
    EXPECT_THAT(text("SELECT sell_response_raw FROM trades WHERE id = 'real-1'"), HasSubstr(service_.last_signature()));
    EXPECT_TRUE(logs.contains("💰 [SELL-FEE-EXTRACTED] 0.000005000 SOL (network fee of the transaction)"));
    EXPECT_TRUE(logs.contains(std::string("✅ [SELL-ALL] Jupiter Ultra sell successful: ") + service_.last_signature()));
    EXPECT_TRUE(logs.contains("✅ [SELL-ALL] Closing trade with REAL Jupiter execution data"));

    // The balance manager hears the settled figure; the front end the close.
    EXPECT_EQ(told_closed_, std::vector<std::string>{"real-1 0.500000 1.500000"});
    EXPECT_EQ(neighbours_.lines(),
              (std::vector<std::string>{"analytics-update", "trade-closed real-1", "closed-trade real-1"}));
    const auto payload = neighbours_.payload_of("trade-closed");
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["reason"], "Trailing Stop");
    EXPECT_DOUBLE_EQ((*payload)["buy_price"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ((*payload)["max_change_pct"].get<double>(), 25.0);
    EXPECT_DOUBLE_EQ((*payload)["pnl_sol"].get<double>(), 0.5);
    EXPECT_EQ(notices_, std::vector<std::string>{"real-1"});

    // The emptied account is closed once the sale is final, then the balance refreshed again.
    EXPECT_EQ(finality_asks_, std::vector<std::string>{service_.last_signature() + " 60"});
    EXPECT_EQ(account_closes_, std::vector<std::string>{wallet_.public_key + " " + kTestMint});
    EXPECT_EQ(refreshes_.size(), 2u);
    EXPECT_TRUE(console_.contains(std::string("   View: https://solscan.io/tx/") + kCloseSignature));
    EXPECT_TRUE(console_.contains("✅ [POST-CLOSE] RPC balance refreshed successfully"));
    EXPECT_EQ(e.backoff.window.count(), 0);
}

// The stop loss's transaction pays its fee like any other, priority fee
// included: the one the transaction read recorded.
TEST_F(RealSaleTest, AForcedStopLossBooksItsNetworkFeeAndOnlySendsTheNotice) {
    swap::ChainSwap paid = recorded_sale();
    paid.fee_lamports = 12'345;
    paid.lamports_after = paid.lamports_after + 5'000 - 12'345;
    chain_swap_ = paid;
    IndividualSellEngine e = engine();
    auto sold = sell(e, RealSaleKind::forced_stop_loss);
    ASSERT_TRUE(sold) << sold.error();
    EXPECT_EQ(status_of(), "closed");
    EXPECT_EQ(std::llround(real("SELECT total_fees_sol FROM trades WHERE id = 'real-1'") * 1e9), 12'345);
    EXPECT_NEAR(real("SELECT realized_pnl FROM trades WHERE id = 'real-1'"), 0.5, 1e-9);
    EXPECT_TRUE(neighbours_.lines().empty());
    EXPECT_EQ(notices_, std::vector<std::string>{"real-1"});
    EXPECT_TRUE(console_.contains("🔒 [FORCE-STOP-LOSS] All tokens sold - will close ATA after transaction finalized"));
}

TEST_F(RealSaleTest, TheAccountCloseNeverChangesTheSale) {
    struct Case {
        const char* name;
        core::Status finality;
        core::Result<std::string> close;
        bool unlocked;
        std::size_t closes;
        std::size_t refreshes;  // the sale's own one included
        const char* line;
    };
    const std::vector<Case> cases = {
        {"already closed", core::Status::success(), std::string(swap::ALREADY_CLOSED), true, 1, 1,
         "   ℹ️ ATA was already closed or never existed"},
        {"not final in time", core::Status::failure("Timeout after 60 seconds - transaction not finalized"),
         std::string(kCloseSignature), true, 0, 1,
         "⚠️ [SELL-ALL] Transaction not finalized within 60s: Timeout after 60 seconds - transaction not finalized"},
        {"the close fails", core::Status::success(), core::Result<std::string>(core::Error{"RPC error: busy"}), true, 1,
         1, "⚠️ [CLOSE-ACCOUNT] Failed to close ATA: RPC error: busy"},
        {"locked after the sale", core::Status::success(), std::string(kCloseSignature), false, 0, 1,
         "⚠️ [CLOSE-ACCOUNT] Cannot close ATA - wallet not unlocked"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "real-close-" + std::to_string(++n);
        ASSERT_TRUE(run(insert_recovered_trade(*pool_, trade(id))));
        finality_ = c.finality;
        account_close_ = c.close;
        account_closes_.clear();
        refreshes_.clear();
        IndividualSellEngine e = engine();
        // The wallet locks between the sale and the account's close.
        if (!c.unlocked) {
            change_result_ = [this](core::Json&) { keys_->secret_cached = false; };
        } else {
            change_result_ = nullptr;
            keys_->secret_cached = true;
        }
        auto sold = sell(e, RealSaleKind::full_sale, 1.5, id);
        ASSERT_TRUE(sold) << sold.error();
        EXPECT_EQ(status_of(id), "closed");
        EXPECT_EQ(account_closes_.size(), c.closes);
        EXPECT_EQ(refreshes_.size(), c.refreshes);
        EXPECT_TRUE(console_.contains(c.line)) << c.line;
    }
}

TEST_F(RealSaleTest, EachFailureBeforeTheSwapIsSignedLeavesTheTradeOpen) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error;  // prefix
        const char* log;
        std::size_t orders;
    };
    const std::vector<Case> cases = {
        {"config read error", [this] { config_ = core::Error{"disk I/O error"}; },
         "Failed to get trading config: disk I/O error", "❌ [SELL-ALL] Failed to get trading config: disk I/O error", 0},
        {"no config", [this] { config_ = std::optional<model::TradingConfiguration>(); },
         "No trading configuration found", "❌ [SELL-ALL] No trading config found", 0},
        {"wallet locked", [this] { keys_->secret_cached = false; }, "Wallet must be unlocked for real trades",
         "❌ [SELL-ALL] Wallet not unlocked - keys missing", 0},
        {"balance unknown", [this] { held_ = core::Error{"RPC error: busy"}; },
         "Failed to read token balance: RPC error: busy", "❌ [SELL-ALL] Failed to read token balance: RPC error: busy", 0},
        {"nothing held", [this] { held_ = 0.0; }, "No tokens left in the wallet", "❌ [SELL-ALL] No ", 0},
        {"swap error", [this] { service_.then_order(OrderAnswer::status(500, "busy")); }, "Jupiter Ultra error: ",
         "❌ [SELL-ALL] Jupiter Ultra error: ", 1},
        {"no signature", [this] { change_result_ = [](core::Json& r) { r.erase("signature"); }; },
         "No signature in Jupiter response", "❌ [SELL-ALL] No signature in Jupiter response", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_ = std::optional<model::TradingConfiguration>(model::TradingConfiguration{});
        keys_->secret_cached = true;
        held_ = 1.5;
        change_result_ = nullptr;
        const std::size_t orders_before = service_.orders().size();
        c.arrange();
        IndividualSellEngine e = engine();
        core::LogCapture logs;
        auto sold = sell(e);
        ASSERT_FALSE(sold);
        EXPECT_THAT(sold.error(), StartsWith(c.error));
        EXPECT_TRUE(logs.contains(c.log)) << c.log;
        EXPECT_EQ(service_.orders().size() - orders_before, c.orders);
        EXPECT_EQ(status_of(), "open");
        EXPECT_EQ(e.backoff.window, RealSaleBackoff::FIRST);
    }
    // A sale that cannot go is told (the page's notice and the open row's
    // update), never announced as a close.
    const std::vector<std::string> lines = neighbours_.lines();
    EXPECT_THAT(lines, ::testing::Contains("sale-blocked real-1"));
    EXPECT_THAT(lines, ::testing::Each(::testing::AnyOf("sale-blocked real-1", "trade-update real-1 open")));
    EXPECT_TRUE(notices_.empty());
}

// A sale is booked on what its transaction moved (1.5 tokens for 2 SOL),
// never on the cache's 1.2 nor on the answer's word: amounts the answer
// names are only compared with the transaction's, a difference logged.
TEST_F(RealSaleTest, ASaleIsBookedOnWhatItsTransactionMoved) {
    struct Case {
        const char* name;
        std::function<void(core::Json&)> change;
        double invested;
        double sell_price;
        double change_pct;
        double realised;
        const char* warned = nullptr;  // a line of the log
        bool chain_readable = true;
    };
    const std::vector<Case> cases = {
        {"no execution record", [](core::Json& r) { r["details"].erase("execution"); }, 1.5, 4.0 / 3.0, 100.0 / 3.0,
         0.5},
        {"no amount fields",
         [](core::Json& r) {
             r["details"]["execution"].erase("inputAmountResult");
             r["details"]["execution"].erase("outputAmountResult");
         },
         1.5, 4.0 / 3.0, 100.0 / 3.0, 0.5},
        {"an amount that is no integer text",
         [](core::Json& r) { r["details"]["execution"]["inputAmountResult"] = "1.5"; }, 1.5, 4.0 / 3.0, 100.0 / 3.0,
         0.5},
        {"no tokens sold by the answer's word",
         [](core::Json& r) { r["details"]["execution"]["inputAmountResult"] = "0"; }, 1.5, 4.0 / 3.0, 100.0 / 3.0,
         0.5},
        {"amounts ten times what the transaction moved",
         [](core::Json& r) {
             r["details"]["execution"]["inputAmountResult"] = "15000000";
             r["details"]["execution"]["outputAmountResult"] = "20000000000";
         },
         1.5, 4.0 / 3.0, 100.0 / 3.0, 0.5,
         "The swap's answer differs from transaction "},
        // Nothing invested: the change is still the price's against the buy price.
        {"nothing invested", nullptr, 0.0, 4.0 / 3.0, 100.0 / 3.0, 2.0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "real-cache-" + std::to_string(++n);
        ASSERT_TRUE(run(insert_recovered_trade(*pool_, trade(id, c.invested))));
        change_result_ = c.change;
        chain_swap_asks_.clear();
        chain_swap_ = c.chain_readable ? core::Result<swap::ChainSwap>(recorded_sale())
                                       : core::Result<swap::ChainSwap>(core::Error{"not found"});
        core::LogCapture logs;
        IndividualSellEngine e = engine();
        auto sold = sell(e, RealSaleKind::full_sale, 1.5, id);
        ASSERT_TRUE(sold) << sold.error();
        EXPECT_EQ(status_of(id), "closed");
        const std::string where = " FROM trades WHERE id = '" + id + "'";
        EXPECT_NEAR(real("SELECT sell_price" + where), c.sell_price, 1e-9);
        EXPECT_NEAR(real("SELECT change_pct" + where), c.change_pct, 1e-9);
        EXPECT_NEAR(real("SELECT realized_pnl" + where), c.realised, 1e-9);
        EXPECT_NEAR(real("SELECT total_sold_sol" + where), 2.0, 1e-12) << "the SOL the chain paid";
        EXPECT_EQ(chain_swap_asks_, std::vector<std::string>{service_.last_signature()});
        if (c.warned) {
            EXPECT_TRUE(logs.contains(c.warned)) << c.warned;
        }
        const auto payload = neighbours_.payload_of("trade-closed");
        ASSERT_TRUE(payload);
        for (const auto& [key, value] : payload->items()) EXPECT_FALSE(value.is_null()) << key;
    }
}

// The transaction cannot be read yet, whatever the answer says (no amounts,
// or amounts of its own): the trade stays open and the sale is kept, never
// booked on the answer's word nor the cache's price; once the transaction
// can be read, after the failure's pause, it is recorded from it without a
// second swap.
TEST_F(RealSaleTest, ASaleWhoseTransactionIsNotReadableIsKeptAndRecordedFromTheChainLater) {
    struct Case {
        const char* name;
        std::function<void(core::Json&)> change;
    };
    const std::vector<Case> cases = {
        {"an answer without amounts", [](core::Json& r) { r["details"].erase("execution"); }},
        {"an answer with amounts", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "real-kept-" + std::to_string(++n);
        ASSERT_TRUE(run(insert_recovered_trade(*pool_, trade(id))));
        change_result_ = c.change;
        chain_swap_ = core::Error{"Transaction not readable: not found"};
        const std::size_t executes = service_.executes().size();
        IndividualSellEngine e = engine();
        e.trade_id = id;
        auto first = sell(e, RealSaleKind::full_sale, 1.5, id);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error(), std::string("Sale amounts not readable yet: ") + service_.last_signature());
        EXPECT_EQ(status_of(id), "open");
        EXPECT_NEAR(real("SELECT COALESCE(total_sold_sol, 0) FROM trades WHERE id = '" + id + "'"), 0.0, 1e-12);
        EXPECT_EQ(service_.executes().size(), executes + 1);

        chain_swap_ = recorded_sale();
        engine_clock_.advance(RealSaleBackoff::FIRST);
        auto second = sell(e, RealSaleKind::full_sale, 1.5, id);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(service_.executes().size(), executes + 1) << "no second swap";
        EXPECT_EQ(status_of(id), "closed");
        EXPECT_NEAR(real("SELECT total_sold_sol FROM trades WHERE id = '" + id + "'"), 2.0, 1e-12);
        EXPECT_NEAR(real("SELECT realized_pnl FROM trades WHERE id = '" + id + "'"), 0.5, 1e-12);
        forget_unrecorded_sale(id, "");
    }
}

TEST_F(RealSaleTest, ACloseThatFailsAfterTheSwapIsRecordedLaterWithoutASecondSwap) {
    refuse_closes("disk full");
    IndividualSellEngine e = engine();
    auto first = sell(e);
    ASSERT_FALSE(first);
    EXPECT_THAT(first.error(), StartsWith("Failed to close trade: "));
    EXPECT_THAT(first.error(), HasSubstr("disk full"));
    EXPECT_EQ(status_of(), "open");
    EXPECT_EQ(service_.orders().size(), 1u);
    ASSERT_TRUE(find_unrecorded_sale("real-1", ""));

    // While the pause runs nothing is tried.
    auto waiting = sell(e);
    ASSERT_FALSE(waiting);
    EXPECT_THAT(waiting.error(), StartsWith(std::string(REAL_SALE_WAITING)));

    side().exec("DROP TRIGGER refuse_close");
    engine_clock_.advance(RealSaleBackoff::FIRST);
    const int config_reads = config_reads_;
    auto second = sell(e);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(status_of(), "closed");
    EXPECT_EQ(service_.orders().size(), 1u);
    EXPECT_EQ(service_.executes().size(), 1u);
    EXPECT_EQ(config_reads_, config_reads) << "recording a kept swap sells nothing";
    EXPECT_NEAR(real("SELECT realized_pnl FROM trades WHERE id = 'real-1'"), 0.5, 1e-9);
    EXPECT_FALSE(find_unrecorded_sale("real-1", ""));
    EXPECT_EQ(e.backoff.window.count(), 0);
}

// The store refuses the close of an open trade in the words of an already
// closed one: the tokens are gone, so the sale is kept for the next call to
// record, never forgotten.
TEST_F(RealSaleTest, ASaleWhoseCloseIsRefusedInAlreadyClosedWordsIsKeptToRecord) {
    refuse_closes("Trade real-1 is already closed");
    IndividualSellEngine e = engine();
    auto sold = sell(e);
    ASSERT_FALSE(sold);
    EXPECT_THAT(sold.error(), StartsWith("Failed to close trade: "));
    EXPECT_THAT(sold.error(), HasSubstr("Trade real-1 is already closed"));
    EXPECT_TRUE(find_unrecorded_sale("real-1", "")) << "the sold swap was forgotten";
    EXPECT_EQ(status_of(), "open");
    EXPECT_EQ(service_.orders().size(), 1u);
}

// A full sale's close computes the realtime balance once: the sale's refresh
// stores the chain balance and leaves the recalculation to the close (the
// balance manager told of it), and a close refused after the sale still gets
// the one the refresh left. The page is told to reload its balance either way.
TEST_F(RealSaleTest, AFullSalesCloseComputesTheBalanceSnapshotOnce) {
    struct Case {
        const char* name;
        bool refused;
        std::size_t told_closed;   // the manager's computation for the close
        int refresh_computations;  // the refresh target's
    };
    const std::vector<Case> cases = {
        {"the close is stored", false, 1, 0},
        {"the close is refused", true, 0, 1},
    };
    finality_ = core::Status::failure("not final");  // no account close, no second refresh
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget_unrecorded_sale("real-1", "");
        side().exec("DELETE FROM trades WHERE id = 'real-1'");
        ASSERT_TRUE(run(insert_recovered_trade(*pool_, trade())));
        if (c.refused) refuse_closes("disk I/O error");
        service_.answer_execute(ExecuteAnswer::success(
            {{"inputAmountResult", "1500000"}, {"outputAmountResult", "2000000000"}, {"totalInputAmount", "1510000"}}));
        target_->recalculations = 0;
        target_->announcements = 0;
        told_closed_.clear();
        IndividualSellEngine e = engine();
        auto services = std::make_shared<SellEngineServices>(*e.services);
        services->real.refresh_balance = [this](std::string key,
                                                swap::SnapshotAfterRefresh snapshot) -> core::Task<core::Status> {
            const swap::BalanceRefreshServices refresh = RealTradeTest::services().refresh;  // outlives the refresh
            auto refreshing = swap::update_balance_after_real_trade(*pool_, std::move(key), refresh, snapshot);
            co_return co_await std::move(refreshing);
        };
        e.services = services;

        const core::Status sold = sell(e);
        EXPECT_EQ(static_cast<bool>(sold), !c.refused);
        EXPECT_EQ(told_closed_.size(), c.told_closed);
        EXPECT_EQ(target_->recalculations, c.refresh_computations);
        EXPECT_EQ(target_->announcements, 1);
        if (c.refused) side().exec("DROP TRIGGER refuse_close");
    }
}

TEST_F(RealSaleTest, TheChainsBalanceCapsTheSale) {
    held_ = 1.0;
    IndividualSellEngine e = engine();
    core::LogCapture logs;
    auto sold = sell(e);
    ASSERT_TRUE(sold) << sold.error();
    ASSERT_EQ(service_.orders().size(), 1u);
    EXPECT_EQ(service_.orders()[0].query_param("amount"), "1000000");
    EXPECT_TRUE(logs.contains("⚠️ [SELL-ALL] Selling the 1 tokens the wallet holds instead of 1.5"));
}

TEST_F(RealSaleTest, AStepSaleSellsOnceAndAKeptSwapIsHandedBackInstead) {
    // The step the sale is for, pending in the store.
    side().exec(R"(UPDATE trades SET take_profit_mode = 'partial_steps', steps_json = )"
                R"('[{"id":"tp1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"pending"}]' )"
                R"(WHERE id = 'real-1')");
    IndividualSellEngine e = engine();
    const model::TradeRecord t = inputs().trade;
    auto step = drive(run_real_step_sale(e, t, "tp1", 0.75, 0.9));
    ASSERT_TRUE(step) << step.error();
    EXPECT_FALSE(step->replayed);
    EXPECT_EQ(step->signature, service_.last_signature());
    ASSERT_TRUE(step->fee);
    ASSERT_TRUE(step->sell_data);
    EXPECT_DOUBLE_EQ(step->tokens, 0.75);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_DOUBLE_EQ(requests_[0].amount_tokens, 0.75);
    EXPECT_DOUBLE_EQ(requests_[0].current_price, 1.0);

    keep_unrecorded_sale("real-1", "tp1", *step);
    auto again = drive(run_real_step_sale(e, t, "tp1", 0.75, 0.9));
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->replayed);
    EXPECT_EQ(again->signature, service_.last_signature());
    EXPECT_EQ(service_.orders().size(), 1u);
    forget_unrecorded_sale("real-1", "tp1");
    EXPECT_EQ(status_of(), "open") << "the step's recorder writes it";
}

TEST_F(RealSaleTest, FailuresPauseTheTradesSalesFrom5To60SecondsWithOneLinePerWindow) {
    config_ = core::Error{"disk I/O error"};
    IndividualSellEngine e = engine();
    core::LogCapture logs;
    const std::vector<long> windows = {5, 10, 20, 40, 60, 60};
    for (const long window : windows) {
        SCOPED_TRACE(window);
        const int reads = config_reads_;
        auto failed = sell(e);
        ASSERT_FALSE(failed);
        EXPECT_EQ(config_reads_, reads + 1);
        EXPECT_EQ(e.backoff.window.count(), window);
        // Until the window ends every call returns at once, trying nothing.
        engine_clock_.advance(std::chrono::seconds(window) - 1ms);
        auto waiting = sell(e);
        ASSERT_FALSE(waiting);
        EXPECT_EQ(waiting.error(), std::string(REAL_SALE_WAITING) + "1 s");
        EXPECT_EQ(config_reads_, reads + 1);
        engine_clock_.advance(1ms);
    }
    std::size_t lines = 0;
    for (const auto& r : logs.records()) {
        if (r.message.find("next attempt in") != std::string::npos) ++lines;
    }
    EXPECT_EQ(lines, windows.size());
    EXPECT_TRUE(logs.contains("⏸️ [SELL-ALL] Real sale of trade real-1 failed - next attempt in 60 s"));

    // A success ends the pause.
    config_ = std::optional<model::TradingConfiguration>(model::TradingConfiguration{});
    ASSERT_TRUE(sell(e));
    EXPECT_EQ(e.backoff.window.count(), 0);
    EXPECT_FALSE(e.backoff.retry_at);
}

}  // namespace
}  // namespace vexarin::trading
