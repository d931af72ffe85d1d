// The trading system's plugs as the running process wires them: the start-up
// recovery resolves only the swaps an earlier run left open; a swap this
// process opened belongs to the buy or sale under way that sent it. A full
// sale it books while the wallet is locked closes the emptied token account
// once the wallet is unlocked, and books the close's fee.
#include "app/trading_wiring.hpp"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/state.hpp"
#include "database_pool/pool_fixture.hpp"
#include "core/config_dir.hpp"
#include "database/ledger_store.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "solana/instruction.hpp"
#include "support/chain_ids.hpp"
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
        wallet::lock_wallet();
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

    // Every signature asked of `helius` is finalized without an error.
    static void answer_finalized(testing::JsonRpcFake& helius) {
        helius.answer("getSignatureStatuses",
                      testing::RpcAnswer::result({{"context", {{"slot", 312'456'800}}},
                                                  {"value", core::Json::array({{{"confirmationStatus", "finalized"},
                                                                                {"err", nullptr},
                                                                                {"slot", 312'456'789}}})}}));
    }

    // The settings file names `helius` as the chain's provider.
    void use_provider(const testing::JsonRpcFake& helius) {
        core::reset_config_dir_cache_for_tests();
        std::filesystem::create_directories(home_.config_dir());
        std::ofstream(home_.config_dir() / "settings.conf") << "HELIUS_RPC_URL=" << helius.url("/?api-key=k") << "\n";
    }

    // An open real trade of 1000 tokens, stored an hour ago.
    model::TradeRecord stored_trade(std::string id, std::string mint) {
        model::TradeRecord trade;
        trade.id = std::move(id);
        trade.mint = std::move(mint);
        trade.symbol = "FROG";
        trade.amount_sol = 0.5;
        trade.buy_price = trade.effective_buy_price = trade.current_price = 0.0005;
        trade.open_date = kNow - 3'600'000;
        trade.mode = model::TradeMode::real;
        trade.take_profit_mode = "sell_all";
        trade.original_token_amount = trade.remaining_token_amount = 1000.0;
        EXPECT_TRUE(run(trading::insert_recovered_trade(*pool_, trade)));
        return trade;
    }

    // A signed swap the earlier run sent: written straight into its database
    // (a sale's as a stop loss).
    void write_earlier_intent(std::string_view direction, const model::TradeRecord& trade,
                              const std::string& signature) {
        SQLite::Statement insert(side(),
                                 "INSERT INTO swap_intents (side, mint, trade_id, amount, trade_json, created_at, "
                                 "signature, signed_at, close_reason) VALUES (?, ?, ?, '100000000', ?, ?, ?, ?, ?)");
        const bool buy = direction == "buy";
        insert.bind(1, std::string(direction));
        insert.bind(2, trade.mint);
        insert.bind(3, trade.id);
        insert.bind(4, buy ? core::dump_json(core::Json(trade)) : std::string());
        insert.bind(5, static_cast<std::int64_t>(kNow - 3'600'000));
        insert.bind(6, signature);
        insert.bind(7, static_cast<std::int64_t>(kNow - 3'600'000));
        insert.bind(8, buy ? std::string() : std::string("Stop Loss"));
        EXPECT_EQ(insert.exec(), 1);
    }

    // Runs the loop until `done` (false if it never is); the chain's clock
    // moves only to a deadline exactly one of `steps` away (the poll's next
    // round, the balance's read after a swap), so an answer on its way is not
    // timed out. The wall-clock limit only ends a test that fails.
    bool pump(core::VirtualClock& chain_clock, const std::vector<core::Clock::duration>& steps,
              const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            io_.restart();
            io_.run_one_for(std::chrono::milliseconds(1));
            core::VirtualClock::run_ready(io_);
            const auto next = chain_clock.next_deadline();
            if (!done() && next && std::find(steps.begin(), steps.end(), *next - chain_clock.now()) != steps.end()) {
                chain_clock.advance_to(*next);
                core::VirtualClock::run_ready(io_);
            }
        }
        return done();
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
// until the chain tells; once the trading system has started, each is asked
// of the chain once a round in the background: the chain says the sale
// landed, so its trade is held no longer (its engine sells what the wallet
// holds), and both are booked in the same run once their transactions are
// readable.
TEST_F(TradingWiringTest, TheStartHoldsAnEarlierRunsUnreadableSwapsAndBooksThemInTheSameRun) {
    testing::JsonRpcFake helius;
    use_provider(helius);
    const swap::test::SwapWallet wallet = swap::test::make_swap_wallet(6);
    wallet::set_cached_public_key(wallet.public_key);

    const model::TradeRecord sold = stored_trade("trade-sold", swap::test::kTestMint);
    ASSERT_FALSE(HasFailure());
    model::TradeRecord bought = sold;
    bought.id = "trade-bought";
    bought.mint = other_mint();
    const std::string sale_signature = swap::test::signature_of(31);
    const std::string buy_signature = swap::test::signature_of(32);
    write_earlier_intent("sell", sold, sale_signature);
    write_earlier_intent("buy", bought, buy_signature);
    ASSERT_FALSE(HasFailure());
    answer_finalized(helius);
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
    const std::vector<core::Clock::duration> rounds{trading::SWAP_POLL_PAUSE, swap::POST_TRADE_BALANCE_DELAY};
    ASSERT_TRUE(pump(chain_clock, rounds, [&] { return helius.calls("getTransaction").size() >= 4; }));
    EXPECT_EQ(open_intent_trades().size(), 2u);
    EXPECT_FALSE(swap::sale_under_way(sold.id)) << "held after the chain said the sale landed";

    served = true;
    ASSERT_TRUE(pump(chain_clock, rounds, [&] { return open_intent_trades().empty() && !swap::sale_under_way(sold.id); }));
    auto closed = run(pool_->request(database_pool::GetTradeById{sold.id}));
    ASSERT_TRUE(closed && *closed);
    EXPECT_EQ((*closed)->status, model::TradeStatus::closed);
    EXPECT_EQ((*closed)->close_reason.value_or(""), "Stop Loss");
    auto stored = run(pool_->request(database_pool::GetTradeById{bought.id}));
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->signature, buy_signature);
    EXPECT_EQ((*stored)->status, model::TradeStatus::open);
}

// An earlier run's full sale that left the wallet none of the mint, found by
// the start while the wallet is still locked (its address cached, no key):
// the poll books the sale at once, and the emptied token account waits for
// the unlock to be closed.
class RecoveredCloseTest : public TradingWiringTest {
protected:
    static constexpr std::uint64_t kCloseFee = 5'120;

    void SetUp() override {
        TradingWiringTest::SetUp();
        if (HasFatalFailure()) return;
        use_provider(helius_);
        wallet::lock_wallet();
        wallet::set_cached_public_key(wallet_.public_key);
        sold_ = stored_trade("trade-sold", swap::test::kTestMint);
        write_earlier_intent("sell", sold_, sale_signature_);
        ASSERT_FALSE(HasFailure());

        answer_finalized(helius_);
        helius_.answer("getTransaction", testing::RpcAnswer{{}, [this](const core::Json& call) {
            const std::string signature = call["params"][0].get<std::string>();
            if (signature == close_signature_) {
                return testing::RpcAnswer::result({{"slot", 312'456'801}, {"meta", {{"err", nullptr}, {"fee", kCloseFee}}}})
                    .make(call["id"]);
            }
            return testing::RpcAnswer::result(swap::test::chain_swap({.signature = signature,
                                                                      .wallet = wallet_.public_key,
                                                                      .mint = sold_.mint,
                                                                      .lamports_before = 1'000'000'000,
                                                                      .lamports_after = 1'499'995'000,
                                                                      .wallet_units_before = 1'000'000'000,
                                                                      .wallet_units_after = 0}))
                .make(call["id"]);
        }});
        // The emptied account, listed at a balance of exactly zero.
        helius_.answer("getTokenAccountsByOwner",
                       testing::RpcAnswer::result(
                           {{"context", {{"slot", 312'456'790}}},
                            {"value", core::Json::array({{{"pubkey", token_account_},
                                                          {"account",
                                                           {{"owner", std::string(testing::chain::kTokenProgram)},
                                                            {"lamports", 2'039'280},
                                                            {"data",
                                                             {{"parsed",
                                                               {{"info",
                                                                 {{"mint", sold_.mint},
                                                                  {"owner", wallet_.public_key},
                                                                  {"tokenAmount", {{"amount", "0"}, {"decimals", 6}}}}},
                                                                {"type", "account"}}}}}}}}})}}));
        helius_.answer("getLatestBlockhash", testing::RpcAnswer::result(
                                                 {{"context", {{"slot", 312'456'790}}},
                                                 {"value", {{"blockhash", blockhash_}, {"lastValidBlockHeight", 290'000'150}}}}));
        const testing::ExpectedClose expected{wallet_.public_key, {{token_account_, std::string(testing::chain::kTokenProgram)}},
                                              blockhash_};
        helius_.answer("sendTransaction", testing::RpcAnswer::checked(
                                              [expected](const core::Json& call) {
                                                  return testing::close_transaction_fault(call, expected);
                                              },
                                              close_signature_));

        plugs_ = production_trading_plugs(testing::registry_runtime(chain_clock_, io_.get_executor()));
        run(plugs_.hold_open_swaps());
        plugs_.poll_open_swaps();
        // The sale's own calls answer at once: the clock moves only to the
        // balance's read after it, never past an answer's time-out. The poll
        // holds the sale's claim until the sale is finished, the close handed
        // over included.
        ASSERT_TRUE(pump(chain_clock_, {swap::POST_TRADE_BALANCE_DELAY}, [&] {
            return open_intent_trades().empty() && !swap::sale_under_way(sold_.id) && close_waits_for_unlock();
        }));
        auto closed = run(pool_->request(database_pool::GetTradeById{sold_.id}));
        ASSERT_TRUE(closed && *closed);
        ASSERT_EQ((*closed)->status, model::TradeStatus::closed);
    }

    // All that is left on the clock is the close looking for the unlock.
    bool close_waits_for_unlock() const { return chain_clock_.sleepers() == 1; }

    // The next look for the unlock.
    void next_look() {
        const auto next = chain_clock_.next_deadline();
        ASSERT_TRUE(next);
        chain_clock_.advance_to(*next);
        core::VirtualClock::run_ready(io_);
    }

    // The account closes' fees in the ledger's fee log: (trade, signature, lamports).
    std::vector<std::tuple<std::string, std::string, std::int64_t>> close_fees() {
        std::vector<std::tuple<std::string, std::string, std::int64_t>> rows;
        if (count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'fees_log'") == 0) return rows;
        SQLite::Statement query(side(),
                                "SELECT COALESCE(trade_id, ''), COALESCE(transaction_signature, ''), "
                                "CAST(amount_lamports AS INTEGER) FROM fees_log WHERE description = ?");
        query.bind(1, std::string(database::ACCOUNT_CLOSE_FEE_DESCRIPTION));
        while (query.executeStep()) {
            rows.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getString(),
                              query.getColumn(2).getInt64());
        }
        return rows;
    }

    std::size_t close_calls() {
        return helius_.calls("getTokenAccountsByOwner").size() + helius_.calls("sendTransaction").size();
    }

    testing::JsonRpcFake helius_;
    const swap::test::SwapWallet wallet_ = swap::test::make_swap_wallet(6);
    const std::string sale_signature_ = swap::test::signature_of(31);
    const std::string close_signature_ = swap::test::signature_of(33);
    const std::string token_account_ = swap::test::make_swap_wallet(7).public_key;
    const std::string blockhash_ = swap::test::make_swap_wallet(8).public_key;
    model::TradeRecord sold_;
    core::VirtualClock chain_clock_;
    trading::TradingPlugs plugs_;
};

// Unlocked later, the account is closed by the wallet's own transaction and
// the close's network fee, as its transaction records it, is booked once as
// the close of the sold trade: net P&L counts what the wallet paid.
TEST_F(RecoveredCloseTest, TheCloseAfterTheUnlockBooksItsFee) {
    for (int look = 0; look < 3; ++look) next_look();
    EXPECT_EQ(close_calls(), 0u) << "nothing is sent while the wallet is locked";
    EXPECT_TRUE(close_waits_for_unlock());

    wallet::cache_unlocked_keys(wallet_.private_key(), wallet_.public_key);
    const std::size_t balance_reads = helius_.calls("getBalance").size();
    next_look();
    // The close's calls answer at once; the clock moves only to the wallet's
    // read after the close, which brings the recovered rent into the balance.
    EXPECT_TRUE(pump(chain_clock_, {swap::POST_TRADE_BALANCE_DELAY}, [&] {
        return !close_fees().empty() && helius_.calls("getBalance").size() > balance_reads &&
               chain_clock_.sleepers() == 0;
    })) << "the wallet is read again after the close";

    EXPECT_EQ(helius_.calls("sendTransaction").size(), 1u);
    using Fee = std::tuple<std::string, std::string, std::int64_t>;
    EXPECT_EQ(close_fees(), (std::vector<Fee>{{sold_.id, close_signature_, static_cast<std::int64_t>(kCloseFee)}}));
    EXPECT_EQ(chain_clock_.sleepers(), 0u);
}

// A wallet that stays locked past the wait: the account stays open, nothing
// is sent or booked, and a later unlock finds nothing waiting.
TEST_F(RecoveredCloseTest, AWalletLockedPastTheWaitLeavesTheAccountOpen) {
    chain_clock_.advance(RECOVERED_CLOSE_UNLOCK_WAIT);
    core::VirtualClock::run_ready(io_);
    EXPECT_EQ(chain_clock_.sleepers(), 0u) << "the close gave up";

    wallet::cache_unlocked_keys(wallet_.private_key(), wallet_.public_key);
    chain_clock_.advance(std::chrono::minutes(1));
    core::VirtualClock::run_ready(io_);
    EXPECT_EQ(close_calls(), 0u);
    EXPECT_TRUE(close_fees().empty());
}

}  // namespace
}  // namespace vexarin::app
