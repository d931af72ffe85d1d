// The smart trade's real sell as the running agent wires it: the command as
// app/ registers it, manual trading installed as start-up installs it, the
// wallet unlocked, a real trade of the wallet's tokens in the store, and the
// loopback market (swap service, provider and ledger) named by the settings
// file. The sell is the close button's sale: booked on what the ledger moved
// (a part the chain filled as a sale of its own), and a sale that cannot go
// told to the user as the button tells it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/manual_open_wiring.hpp"
#include "app/state.hpp"
#include "app/swap_wiring.hpp"
#include "app/trade_wiring.hpp"
#include "app/vexarin_app.hpp"
#include "app/registered_app.hpp"
#include "balances/balance_service.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "core/config_dir.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/pool_fixture.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "feed/metadata_jobs.hpp"
#include "shell/router.hpp"
#include "support/market_fakes.hpp"
#include "support/router_driver.hpp"
#include "support/registry_runtime.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/manual_trading.hpp"
#include "swap/real_buy.hpp"
#include "swap/swap_wallet.hpp"
#include "trades/trade_neighbours.hpp"
#include "trading/buy_store.hpp"
#include "trading/real_sale_backoff.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::app {
namespace {

using core::Json;
using testing::MarketFakes;

constexpr std::uint64_t kBuyLamports = 100'000'000;  // 0.1 SOL
constexpr const char* kTradeId = "real-smart-1";

std::int64_t lamports_of(double sol) { return std::llround(sol * 1e9); }

class SmartSellWiringTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        // The settings file of this test's own HOME.
        core::reset_config_dir_cache_for_tests();
        std::filesystem::create_directories(home_.config_dir());
        std::ofstream(home_.config_dir() / "settings.conf") << market_.settings_lines();

        mint_ = market_.feed().tokens()[0].mint;
        const double price = *market_.feed().price_of(mint_);
        model::TokenMetadata metadata;
        metadata.mint = mint_;
        metadata.uri = "https://ipfs.io/ipfs/smart";
        metadata.decimals = 6;
        ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})));
        // The wallet bought 0.1 SOL of the token at the market's price, and
        // the agent's real trade holds every token it got.
        auto bought = market_.ledger().execute({.signature = "SmartSeedBuy",
                                                .wallet = wallet_.public_key,
                                                .buy = true,
                                                .mint = mint_,
                                                .decimals = 6,
                                                .in_amount = kBuyLamports,
                                                .out_amount = *testing::market::swap_out_amount(true, kBuyLamports, price)});
        ASSERT_TRUE(bought) << bought.error();
        const double tokens = static_cast<double>(bought->units_after) / 1e6;
        model::TradeRecord t;
        t.id = kTradeId;
        t.mint = mint_;
        t.symbol = "SMRT";
        t.name = "Smart";
        t.amount_sol = 0.1;
        t.buy_price = t.effective_buy_price = 0.1 / tokens;
        t.current_price = price;
        t.open_date = 1'700'000'000'000;
        t.status = model::TradeStatus::open;
        t.mode = model::TradeMode::real;
        t.take_profit_mode = "sell_all";
        t.original_token_amount = t.remaining_token_amount = tokens;
        ASSERT_TRUE(run(trading::insert_recovered_trade(*pool_, t)));
        // The agent's price of the token: the radar's cache holds it.
        model::LiveTokenData live;
        live.mint = mint_;
        live.current_price = price;
        cache::put_cached_token_mem(mint_, live);
        model::GlobalTradingConfig config;
        config.trading_mode = "real";
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{config})));

        wallet::cache_unlocked_keys(wallet_.private_key(), wallet_.public_key);
        // Start-up's order: the registry's pool, handle and application
        // object, the trade layer, manual trading, then the command table.
        const runtime::Runtime rt = testing::registry_runtime(agent_clock_, io_.get_executor());
        state::set_db_pool_global(pool_);
        state::set_app_handle(page_.handle());
        auto ledger = run(balances::BalanceService::create(
            {pool_, io_.get_executor(), &agent_clock_, [] { return std::int64_t{1'700'000'100'000}; },
             [] { return state::get_app_handle_clone(); }}));
        ASSERT_TRUE(ledger) << ledger.error();
        app_ = test::register_app_object(pool_, *ledger);
        install_trade_layer(rt);
        install_manual_trading(rt);
        router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
        register_swap_commands(*router_, rt);
    }
    void TearDown() override {
        router_.reset();
        cache::remove_from_mem_cache(mint_);
        swap::set_manual_trading(nullptr);
        trades::set_trade_neighbours({});
        state::set_app(nullptr);
        app_.reset();
        state::set_app_handle(nullptr);
        state::set_db_pool_global(nullptr);
        wallet::lock_wallet();
        PoolTest::TearDown();
        core::reset_config_dir_cache_for_tests();
    }

    // The page's Sell of the token in real mode.
    Json sell() {
        shell::CommandRequest request;
        request.command = "execute_trade_smart";
        request.args = {{"mint", mint_},     {"symbol", "SMRT"},  {"name", "Smart"},
                        {"amountSol", 0.1},  {"currentPrice", 1.0}, {"action", "sell"}};
        const Json answer = testing::reply_json(testing::detail::run_until_answered(
            *router_, std::move(request), [this](const std::vector<shell::CommandReply>&) { step(); }));
        io_.restart();
        core::VirtualClock::run_ready(io_);
        return answer;
    }

    // Ready work first; the agent's time moves only for the sale's wait
    // before the balance is read back, never while a loopback answer is on
    // its way (the provider here answers every read at once: no poll pauses).
    void step() {
        io_.restart();
        if (core::VirtualClock::run_ready(io_) > 0) return;
        if (const auto next = agent_clock_.next_deadline();
            next && *next - agent_clock_.now() == swap::POST_TRADE_BALANCE_DELAY) {
            agent_clock_.advance_to(*next);
            return;
        }
        io_.run_one_for(std::chrono::milliseconds(1));
    }

    // Steps until `done` (work the answer left running: the token account's
    // close); false when it never comes.
    template <typename Done>
    bool step_until(Done done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < give_up) step();
        return done();
    }

    model::TradeRecord stored() {
        auto read = run(pool_->request(database_pool::GetTradeById{kTradeId}));
        EXPECT_TRUE(read && *read);
        return read && *read ? **read : model::TradeRecord{};
    }

    std::vector<testing::ExecutedSwap> sales() const {
        std::vector<testing::ExecutedSwap> out;
        for (const auto& s : market_.ledger().swaps()) {
            if (!s.order.buy) out.push_back(s);
        }
        return out;
    }

    MarketFakes market_{{.tokens = 2, .trades_per_second = 0, .seed = 43}};
    swap::test::SwapWallet wallet_ = swap::test::make_swap_wallet(6);
    std::string mint_;
    core::VirtualClock agent_clock_;
    cache::test::RecordingApp page_{io_.get_executor(), agent_clock_};
    std::shared_ptr<core::Mutex<VexarinApp>> app_;
    std::unique_ptr<shell::CommandRouter> router_;
};

// The swap service claims ten times what the sale moved: the trade is booked
// on what the ledger paid the wallet, to the lamport, with the fee the
// transaction paid, and the wallet's emptied token account is closed.
TEST_F(SmartSellWiringTest, ARealSellIsBookedOnWhatTheChainMovedNotOnTheServicesWord) {
    market_.twist_next_executes({MarketFakes::ExecuteTwist::landed_amounts_times_10});
    const Json answer = sell();
    EXPECT_EQ(answer, (Json{{"message", "Real sell executed successfully"},
                            {"mode", "real"},
                            {"success", true},
                            {"trades_closed", 1}}));

    const auto landed = sales();
    ASSERT_EQ(landed.size(), 1u);
    const testing::ExecutedSwap& sale = landed[0];
    const auto paid = static_cast<std::int64_t>(sale.order.out_amount);
    const auto fee = static_cast<std::int64_t>(sale.fee_lamports);
    const model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(lamports_of(t.total_sold_sol), paid);
    EXPECT_EQ(lamports_of(t.realized_pnl), paid - static_cast<std::int64_t>(kBuyLamports));
    EXPECT_EQ(lamports_of(t.total_fees_sol), fee);
    EXPECT_EQ(lamports_of(t.net_pnl), paid - static_cast<std::int64_t>(kBuyLamports) - fee);
    // The emptied token account's rent comes back once the sale is final.
    EXPECT_TRUE(step_until([&] { return !market_.ledger().closes().empty(); }));
    ASSERT_EQ(market_.ledger().closes().size(), 1u);
    EXPECT_EQ(market_.ledger().closes()[0].mint, mint_);
}

// The order's route allows more slippage than the setting: the wallet refuses
// to sign. The trade stays open, and the user learns it once for the reason
// (the page's notice, the row's mark), however often the sell is tried.
TEST_F(SmartSellWiringTest, ASellRefusedBeforeSigningLeavesTheTradeOpenAndTellsTheUserOnce) {
    const auto setting = run(swap::slippage_setting_bps(*pool_));
    ASSERT_TRUE(setting) << setting.error();
    market_.swap_service().force_slippage(static_cast<std::uint16_t>(*setting + 200));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const Json answer = sell();
        ASSERT_TRUE(answer.is_string()) << answer.dump();
        EXPECT_THAT(answer.get<std::string>(), ::testing::HasSubstr("more than the"));
        // Past the pause a failed sale starts.
        agent_clock_.advance(trading::RealSaleBackoff::LONGEST);
    }
    EXPECT_EQ(market_.swap_service().orders().size(), 2u) << "each sell asked again";
    EXPECT_TRUE(market_.swap_service().executes().empty()) << "nothing was signed";
    EXPECT_TRUE(sales().empty());
    EXPECT_EQ(stored().status, model::TradeStatus::open);
    const auto told = page_.named("sale-blocked");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].payload.value("kind", ""), "slippage_above_setting");
    EXPECT_EQ(told[0].payload.value("trade_id", ""), kTradeId);
    // The open row the page shows carries the reason in plain words, with
    // the refusal's own text beside it.
    const auto rows = page_.named("trade-update");
    ASSERT_FALSE(rows.empty());
    const Json row = rows.back().payload;
    EXPECT_EQ(row.value("status", ""), "open");
    const Json mark = row.value("saleBlocked", Json());
    ASSERT_TRUE(mark.is_string()) << row.dump();
    EXPECT_THAT(mark.get<std::string>(), ::testing::HasSubstr("needs more slippage than your setting allows"));
    const Json detail = row.value("saleBlockedDetail", Json());
    ASSERT_TRUE(detail.is_string()) << row.dump();
    EXPECT_THAT(detail.get<std::string>(), ::testing::HasSubstr("more than the"));
}

// The chain fills the sale in part while the service answers the whole: that
// part is booked as a sale of its own and the trade stays open with the
// tokens the wallet still holds; the next sell sells them and closes the
// trade on both sales, each as the ledger moved it.
TEST_F(SmartSellWiringTest, ASellTheChainFilledInPartKeepsTheTradeOpenWithTheRest) {
    market_.twist_next_executes({MarketFakes::ExecuteTwist::landed_half_answered_success});
    const Json first = sell();
    ASSERT_TRUE(first.is_string()) << first.dump();
    EXPECT_THAT(first.get<std::string>(), ::testing::HasSubstr("that part is booked"));
    ASSERT_EQ(sales().size(), 1u);
    const testing::ExecutedSwap half = sales()[0];
    const model::TradeRecord part = stored();
    EXPECT_NE(part.status, model::TradeStatus::closed);
    EXPECT_EQ(std::llround(part.remaining_token_amount * 1e6), static_cast<std::int64_t>(half.units_after))
        << "the trade holds what the wallet kept";
    EXPECT_EQ(lamports_of(part.total_sold_sol), static_cast<std::int64_t>(half.order.out_amount));

    EXPECT_EQ(sell()["trades_closed"], 1);
    ASSERT_EQ(sales().size(), 2u);
    const testing::ExecutedSwap rest = sales()[1];
    EXPECT_EQ(rest.order.in_amount, half.units_after);
    const model::TradeRecord t = stored();
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    const auto paid = static_cast<std::int64_t>(half.order.out_amount + rest.order.out_amount);
    const auto fees = static_cast<std::int64_t>(half.fee_lamports + rest.fee_lamports);
    EXPECT_EQ(lamports_of(t.total_sold_sol), paid);
    EXPECT_EQ(lamports_of(t.realized_pnl), paid - static_cast<std::int64_t>(kBuyLamports));
    EXPECT_EQ(lamports_of(t.net_pnl), paid - static_cast<std::int64_t>(kBuyLamports) - fees);
}

}  // namespace
}  // namespace vexarin::app
