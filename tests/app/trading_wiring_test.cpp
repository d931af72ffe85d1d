// The trading system's plugs as the running process wires them: the start-up
// recovery resolves only the swaps an earlier run left open; a swap this
// process opened belongs to the buy or sale under way that sent it.
#include "app/trading_wiring.hpp"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/state.hpp"
#include "database_pool/pool_fixture.hpp"
#include "core/config_dir.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "support/json_rpc_fake.hpp"
#include "support/registry_runtime.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/chain_transaction.hpp"
#include "swap/sales_under_way.hpp"
#include "swap/swap_intents.hpp"
#include "swap/swap_wallet.hpp"
#include "trading/buy_store.hpp"
#include "trading/swap_recovery.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::app {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

// A second token.
const std::string& other_mint() {
    static const std::string mint = swap::test::make_swap_wallet(9).public_key;
    return mint;
}

class TradingWiringTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        state::set_db_pool_global(pool_);
    }
    void TearDown() override {
        state::set_db_pool_global(nullptr);
        PoolTest::TearDown();
    }

    std::vector<std::string> open_intent_trades() {
        auto open = run(swap::open_swap_intents(*pool_));
        EXPECT_TRUE(open) << open.error();
        std::vector<std::string> trades;
        if (open) {
            for (const database::SwapIntentRow& row : *open) trades.push_back(row.trade_id);
        }
        return trades;
    }
};

// Two buys whose swaps never left the agent (no signature: the recovery
// clears such an intent): an earlier run's, written before this process
// started, and this run's, whose buy is still under way. The recovery the
// trading system starts with clears only the earlier run's.
TEST_F(TradingWiringTest, TheStartUpRecoveryLeavesThisRunsSwapsToTheBuysThatSentThem) {
    side().exec("INSERT INTO swap_intents (side, mint, trade_id, amount, created_at) "
                "VALUES ('buy', 'EarlierMint111', 'trade-earlier', '100000000', 1)");
    auto mine = run(swap::open_swap_intent(*pool_, {.side = database::SwapIntentSide::buy,
                                                    .mint = "ThisRunMint111",
                                                    .trade_id = "trade-this-run",
                                                    .amount = 100'000'000,
                                                    .created_at = kNow}));
    ASSERT_TRUE(mine) << mine.error();
    ASSERT_EQ(open_intent_trades(), (std::vector<std::string>{"trade-earlier", "trade-this-run"}));

    const trading::TradingPlugs plugs = production_trading_plugs(testing::registry_runtime(clock_, io_.get_executor()));
    ASSERT_TRUE(plugs.hold_open_swaps);
    run(plugs.hold_open_swaps());
    plugs.poll_open_swaps();
    for (int i = 0; i < 1000 && open_intent_trades().size() > 1; ++i) {
        io_.restart();
        io_.run_one_for(std::chrono::milliseconds(1));
    }

    EXPECT_EQ(open_intent_trades(), std::vector<std::string>{"trade-this-run"});
}

// An earlier run left a full sale and a buy that landed on chain while the
// provider does not serve their transactions yet. The start holds them
// without asking the chain anything (no engine waits on a transaction), the
// sale's trade claimed so that its engine, started at once, sells nothing
// meanwhile; once the trading system has started, each is asked of the chain
// once a round in the background, and both are booked in the same run once
// their transactions are readable. The claim goes with the sale's booking.
TEST_F(TradingWiringTest, TheStartHoldsAnEarlierRunsUnreadableSwapsAndBooksThemInTheSameRun) {
    core::reset_config_dir_cache_for_tests();
    testing::JsonRpcFake helius;
    std::filesystem::create_directories(home_.config_dir());
    std::ofstream(home_.config_dir() / "settings.conf") << "HELIUS_RPC_URL=" << helius.url("/?api-key=k") << "\n";
    const swap::test::SwapWallet wallet = swap::test::make_swap_wallet(6);
    wallet::set_cached_public_key(wallet.public_key);

    model::TradeRecord sold;
    sold.id = "trade-sold";
    sold.mint = swap::test::kTestMint;
    sold.symbol = "FROG";
    sold.amount_sol = 0.5;
    sold.buy_price = sold.effective_buy_price = sold.current_price = 0.0005;
    sold.open_date = kNow - 3'600'000;
    sold.mode = model::TradeMode::real;
    sold.take_profit_mode = "sell_all";
    sold.original_token_amount = sold.remaining_token_amount = 1000.0;
    ASSERT_TRUE(run(trading::insert_recovered_trade(*pool_, sold)));
    model::TradeRecord bought = sold;
    bought.id = "trade-bought";
    bought.mint = other_mint();
    const std::string sale_signature = swap::test::signature_of(31);
    const std::string buy_signature = swap::test::signature_of(32);
    // Written by the earlier run: straight into its database.
    for (const auto& [direction, trade, signature] :
         {std::tuple{"sell", sold, sale_signature}, std::tuple{"buy", bought, buy_signature}}) {
        SQLite::Statement insert(side(),
                                 "INSERT INTO swap_intents (side, mint, trade_id, amount, trade_json, created_at, "
                                 "signature, signed_at, close_reason) VALUES (?, ?, ?, '100000000', ?, ?, ?, ?, ?)");
        const bool buy = std::string_view(direction) == "buy";
        insert.bind(1, direction);
        insert.bind(2, trade.mint);
        insert.bind(3, trade.id);
        insert.bind(4, buy ? core::dump_json(core::Json(trade)) : std::string());
        insert.bind(5, static_cast<std::int64_t>(kNow - 3'600'000));
        insert.bind(6, signature);
        insert.bind(7, static_cast<std::int64_t>(kNow - 3'600'000));
        insert.bind(8, buy ? std::string() : std::string("Stop Loss"));
        ASSERT_EQ(insert.exec(), 1);
    }
    helius.answer("getSignatureStatuses",
                  testing::RpcAnswer::result({{"context", {{"slot", 312'456'800}}},
                                              {"value", core::Json::array({{{"confirmationStatus", "finalized"},
                                                                            {"err", nullptr},
                                                                            {"slot", 312'456'789}}})}}));
    std::atomic<bool> served{false};
    helius.answer("getTransaction", testing::RpcAnswer{{}, [&](const core::Json& call) {
        const std::string signature = call["params"][0].get<std::string>();
        if (!served) return testing::RpcAnswer::result(nullptr).make(call["id"]);
        swap::test::ChainSwapShape shape{.signature = signature, .wallet = wallet.public_key};
        if (signature == sale_signature) {
            shape.mint = sold.mint;
            shape.lamports_before = 1'000'000'000;
            shape.lamports_after = 1'899'995'000;
            // A unit of dust stays: the account is not the test's to close.
            shape.wallet_units_before = 1'000'000'001;
            shape.wallet_units_after = 1;
        } else {
            shape.mint = bought.mint;
            shape.lamports_before = 1'899'995'000;
            shape.lamports_after = 1'399'990'000;
            shape.wallet_units_after = 2'000'000'000;
            shape.wallet_entry_before = false;
        }
        return testing::RpcAnswer::result(swap::test::chain_swap(shape)).make(call["id"]);
    }});

    core::VirtualClock chain_clock;
    const trading::TradingPlugs plugs =
        production_trading_plugs(testing::registry_runtime(chain_clock, io_.get_executor()));
    run(plugs.hold_open_swaps());
    EXPECT_TRUE(helius.calls("getSignatureStatuses").empty()) << "the start asks the chain nothing";
    EXPECT_TRUE(swap::sale_under_way(sold.id)) << "the sold trade is held from its engine";
    EXPECT_FALSE(swap::sale_under_way(bought.id));

    // Polled once the system has started: the transactions are not served.
    plugs.poll_open_swaps();
    const auto pump = [&](const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            io_.restart();
            io_.run_one_for(std::chrono::milliseconds(1));
            core::VirtualClock::run_ready(io_);
            const auto next = chain_clock.next_deadline();
            if (!done() && next &&
                (*next - chain_clock.now() == trading::SWAP_POLL_PAUSE ||
                 *next - chain_clock.now() == swap::POST_TRADE_BALANCE_DELAY)) {
                chain_clock.advance_to(*next);
                core::VirtualClock::run_ready(io_);
            }
        }
        return done();
    };
    ASSERT_TRUE(pump([&] { return helius.calls("getTransaction").size() >= 4; }));
    EXPECT_EQ(open_intent_trades().size(), 2u);
    EXPECT_TRUE(swap::sale_under_way(sold.id));

    served = true;
    ASSERT_TRUE(pump([&] { return open_intent_trades().empty() && !swap::sale_under_way(sold.id); }));
    auto closed = run(pool_->request(database_pool::GetTradeById{sold.id}));
    ASSERT_TRUE(closed && *closed);
    EXPECT_EQ((*closed)->status, model::TradeStatus::closed);
    EXPECT_EQ((*closed)->close_reason.value_or(""), "Stop Loss");
    auto stored = run(pool_->request(database_pool::GetTradeById{bought.id}));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->signature, buy_signature);
    EXPECT_EQ((*stored)->status, model::TradeStatus::open);
}

}  // namespace
}  // namespace vexarin::app
