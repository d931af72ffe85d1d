// The real sales of the sell engine against the loopback market, each on the
// path the agent takes: the swap service's order and execute land the swap on
// the market's ledger, and the token balance, the transaction, the finality
// and the token account's close are asked of the market's JSON-RPC provider;
// the chain's poll and the start's recovery as the agent wires them. A
// fixture of its own, for the sell engines' suites and the close button's.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "database/mode_switch_save.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "feed/metadata_jobs.hpp"
#include "net/http_client.hpp"
#include "solana/keys.hpp"
#include "support/market_fakes.hpp"
#include "support/trading_config_fake.hpp"
#include "swap/finality_wait.hpp"
#include "swap/real_sell.hpp"
#include "swap/sale_confirmation.hpp"
#include "swap/real_trade_fixture.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/swap_intents.hpp"
#include "swap/token_accounts.hpp"
#include "swap/token_balance.hpp"
#include "swap/transaction_fee.hpp"
#include "trades/neighbour_fakes.hpp"
#include "trading/buy_store.hpp"
#include "trading/real_sale.hpp"
#include "trading/real_sale_backoff.hpp"
#include "trading/swap_recovery.hpp"
#include "trading/take_profit_execution.hpp"
#include "trading/unrecorded_sales.hpp"

namespace vexarin::trading::test {

using namespace std::chrono_literals;

inline constexpr std::uint64_t kBuyLamports = 100'000'000;  // 0.1 SOL
inline constexpr const char* kTradeId = "ledger-1";

// A booked SOL amount in lamports, rounded to the nearest.
inline std::int64_t lamports_of(double sol) { return std::llround(sol * 1e9); }

class LedgerSaleTest : public swap::test::RealTradeTest {
protected:
    void SetUp() override {
        RealTradeTest::SetUp();
        if (HasFatalFailure()) return;
        mint_ = market_.feed().tokens()[0].mint;
        price_ = *market_.feed().price_of(mint_);
        model::TokenMetadata metadata;
        metadata.mint = mint_;
        metadata.uri = "https://ipfs.io/ipfs/ledger";
        metadata.decimals = 6;
        ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})));
        // The wallet bought 0.1 SOL of the token at the market's price.
        auto bought = market_.ledger().execute({.signature = "LedgerSeedBuy",
                                                .wallet = wallet_.public_key,
                                                .buy = true,
                                                .mint = mint_,
                                                .decimals = 6,
                                                .in_amount = kBuyLamports,
                                                .out_amount = *testing::market::swap_out_amount(true, kBuyLamports, price_)});
        ASSERT_TRUE(bought) << bought.error();
        bought_units_ = bought->units_after;
    }

    void TearDown() override {
        forget_unrecorded_sale(kTradeId, "");
        forget_unrecorded_sale(kTradeId, "s1");
        RealTradeTest::TearDown();
    }

    double bought_tokens() const { return static_cast<double>(bought_units_) / 1e6; }

    // Between the cases of one test: no trade, no intent, no kept sale, no
    // answer of a poll, no close told.
    void start_afresh() {
        side().exec("DELETE FROM trades");
        side().exec("DELETE FROM swap_intents");
        for (const char* step : {"", "s1", "s2"}) forget_unrecorded_sale(kTradeId, step);
        polls_.clear();
        told_closed_.clear();
    }

    // The wallet holds the bought tokens again when a sale took them.
    void rebuy_if_sold(const std::string& signature) {
        if (market_.ledger().token_units(wallet_.public_key, mint_) != 0) return;
        auto rebought = market_.ledger().execute({.signature = signature,
                                                  .wallet = wallet_.public_key,
                                                  .buy = true,
                                                  .mint = mint_,
                                                  .decimals = 6,
                                                  .in_amount = kBuyLamports,
                                                  .out_amount = bought_units_});
        ASSERT_TRUE(rebought) << rebought.error();
    }

    // The trade of the seeded buy: 0.1 SOL for every token the wallet got,
    // sold whole, or in steps of `steps_json`.
    void store_trade(const std::string& steps_json = "") {
        model::TradeRecord t;
        t.id = kTradeId;
        t.mint = mint_;
        t.symbol = "LDG";
        t.name = "Ledger";
        t.amount_sol = 0.1;
        t.buy_price = 0.1 / bought_tokens();
        t.effective_buy_price = t.buy_price;
        t.current_price = price_;
        t.open_date = 1'700'000'000'000;
        t.status = model::TradeStatus::open;
        t.mode = model::TradeMode::real;
        t.take_profit_mode = steps_json.empty() ? "sell_all" : "partial_steps";
        if (!steps_json.empty()) {
            for (const core::Json& step : core::Json::parse(steps_json)) {
                auto read = model::TradeStep::from_json(step);
                ASSERT_TRUE(read) << read.error();
                t.steps.push_back(*read);
            }
        }
        t.original_token_amount = bought_tokens();
        t.remaining_token_amount = bought_tokens();
        ASSERT_TRUE(run(insert_recovered_trade(*pool_, t)));
    }

    swap::ChainRpcServices chain() {
        swap::ChainRpcServices c;
        c.http = swap::make_chain_rpc_http();
        c.load_settings = [url = market_.rpc_url()]() -> core::Result<swap::SettingsValues> {
            return swap::SettingsValues{{"HELIUS_RPC_URL", url}};
        };
        return c;
    }

    // The swap services of the agent, on the market.
    swap::RealTradeServices market_services() {
        swap::RealTradeServices s = services();
        s.ultra_client = [this] {
            net::HttpClientOptions options;
            options.total_timeout = std::chrono::seconds(5);
            return swap::test::checked_at(market_.rpc_url(), std::make_shared<swap::JupiterUltraClient>(
                                                                 market_.aggregator_url(),
                                                                 std::make_shared<const net::HttpClient>(options)));
        };
        auto rpc = std::make_shared<const swap::ChainRpcServices>(chain());
        s.transaction_fee = [rpc](std::string signature) { return swap::read_transaction_fee(std::move(signature), *rpc); };
        s.token_balance = [rpc](std::string owner, std::string mint) {
            return swap::read_token_balance(std::move(owner), std::move(mint), *rpc);
        };
        s.chain = *rpc;
        s.chain.clock = &chain_clock_;
        // A sale the swap leaves to the chain is polled as the agent polls it.
        s.resolve_from_chain = intent_poll();
        return s;
    }

    // The chain's poll of a sale (or a failed swap's fee) on a task of its
    // own, as the agent wires it; its outcome noted in polls_.
    swap::IntentPoll intent_poll() {
        return [this](std::int64_t intent_id) {
            // Without the poll, the agent stops before it would have run.
            if (!poll_sales_) return;
            asio::co_spawn(io_, poll_swap_intent(recovery_services(), intent_id),
                           [this](std::exception_ptr, SwapIntentResolution resolution) { polls_.push_back(resolution.kind); });
        };
    }

    // The sell engine's services as the agent wires them, on the market.
    std::shared_ptr<SellEngineServices> engine_services() {
        auto s = std::make_shared<SellEngineServices>();
        s->runtime.executor = io_.get_executor();
        s->runtime.clock = &engine_clock_;
        s->runtime.app_handle = [app = neighbours_.make().app_handle()] { return app; };
        s->neighbours = neighbours_.make();
        s->send_trade_notification = [this](std::string id) -> core::Task<core::Status> {
            notices_.push_back(std::move(id));
            co_return core::Status::success();
        };
        s->trade_closed = [this](std::string id, double realised, double) -> core::Task<void> {
            told_closed_.push_back(id + " " + std::to_string(lamports_of(realised)));
            co_return;
        };
        RealSaleServices& r = s->real;
        r.trading_config = vexarin::testing::stored_config(
            []() -> core::Task<core::Result<std::optional<model::TradingConfiguration>>> {
                co_return std::optional<model::TradingConfiguration>(model::TradingConfiguration{});
            });
        r.keys = keys_;
        auto trade_services = std::make_shared<const swap::RealTradeServices>(market_services());
        r.sell = [trade_services](swap::RealSellRequest request) {
            return swap::execute_real_sell_trade(*trade_services, std::move(request));
        };
        auto rpc = std::make_shared<const swap::ChainRpcServices>(chain());
        r.token_balance = [rpc](std::string owner, std::string mint) {
            return swap::read_token_balance(std::move(owner), std::move(mint), *rpc);
        };
        r.wait_finalized = [rpc](std::string signature, std::chrono::seconds limit) {
            return swap::wait_for_transaction_finalized(std::move(signature), limit, *rpc);
        };
        r.close_token_account = [rpc](std::string owner, std::string mint,
                                      solana::SecretBytes key) -> core::Task<core::Result<std::string>> {
            auto keypair = solana::Keypair::from_base58(key.text());
            key.reset();
            if (!keypair) co_return core::Error{"Invalid wallet key: " + keypair.error()};
            auto closing = swap::close_token_account(std::move(owner), std::move(mint), std::move(*keypair), *rpc);
            co_return co_await std::move(closing);
        };
        r.refresh_balance = [this](std::string wallet, swap::SnapshotAfterRefresh) -> core::Task<core::Status> {
            balance_refreshes_.push_back(std::move(wallet));
            co_return core::Status::success();
        };
        r.transaction_fee = trade_services->transaction_fee;
        r.chain_swap = [rpc, limit = sale_read_limit_](std::string signature, std::string owner, std::string mint) {
            return swap::fetch_chain_swap(*rpc, std::move(signature), std::move(owner), std::move(mint), limit);
        };
        r.resolve_from_chain = intent_poll();
        return s;
    }

    // The start-up recovery's services and the poll's, as the agent wires
    // them, on the market; the poll's pauses pass on chain_clock_.
    SwapRecoveryServices recovery_services() {
        SwapRecoveryServices s;
        s.pool = pool_;
        s.chain = chain();
        s.chain.clock = &chain_clock_;
        s.wallet = [wallet = wallet_.public_key] { return std::optional<std::string>(wallet); };
        s.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
        s.neighbours = neighbours_.make();
        // Finished as the agent finishes a sale answered at once: the
        // wallet's balance as the ledger holds it, the engines' services.
        s.balance_refresh.read_balance = [this](std::string wallet) -> core::Task<core::Result<core::Json>> {
            co_return core::Json{{"sol_balance", static_cast<double>(market_.ledger().lamports(wallet)) / 1e9}};
        };
        s.balance_refresh.clock = &chain_clock_;
        s.sales = engine_services();
        // The emptied account closed once the sale is final, as the agent does.
        auto rpc = std::make_shared<const swap::ChainRpcServices>(chain());
        s.close_emptied_account = [this, rpc](std::string owner, std::string mint, std::string signature,
                                              AccountCloseDone done) -> core::Task<void> {
            auto waiting = swap::wait_for_transaction_finalized(std::move(signature), 60s, *rpc);
            const core::Status final = co_await std::move(waiting);
            if (!final) {
                auto telling = done(final.take_error());
                co_await std::move(telling);
                co_return;
            }
            auto keypair = solana::Keypair::from_base58(wallet_.keypair_base58);
            auto closing = swap::close_token_account(std::move(owner), std::move(mint), std::move(*keypair), *rpc);
            core::Result<std::string> closed = co_await std::move(closing);
            auto telling = done(std::move(closed));
            co_await std::move(telling);
        };
        return s;
    }

    // The next start's recovery: the earlier run's intents held, then each
    // polled to its end (each is readable: one round).
    std::vector<SwapIntentResolution::Kind> recover_at_start(const SwapRecoveryServices& s) {
        std::vector<HeldSwap> held = run(hold_open_swaps(s));
        std::vector<SwapIntentResolution::Kind> kinds;
        for (HeldSwap& h : held) kinds.push_back(pumped(poll_held_swap(s, std::move(h))).kind);
        return kinds;
    }

    // Runs the loop until `done`; chain time moves only while the poll waits
    // on it alone (its pause between rounds, the pauses between two reads of
    // the transaction or of its fee), never while a loopback answer is on its
    // way.
    template <typename Done>
    void pump(Done done) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            io_.restart();
            io_.run_one_for(1ms);
            core::VirtualClock::run_ready(io_);
            if (done()) break;
            pass_chain_pause();
        }
        ASSERT_TRUE(done()) << "never got there";
    }

    // The chain's clock moved to its next deadline when that is a pause the
    // poll or a wait for the chain sleeps (never a loopback answer's limit).
    void pass_chain_pause() {
        if (const auto next = chain_clock_.next_deadline()) {
            const auto d = *next - chain_clock_.now();
            if (d == swap::SIGNATURE_POLL_PAUSE || d == SWAP_POLL_PAUSE || d == swap::POST_TRADE_BALANCE_DELAY ||
                d == swap::TRANSACTION_FEE_PAUSE) {
                chain_clock_.advance_to(*next);
                core::VirtualClock::run_ready(io_);
            }
        }
    }

    // The first of the trade's steps: half the tokens bought, at the call's price.
    StepOrder first_step_order(const SaleInputs& in) const {
        StepOrder order;
        order.number = 1;
        order.step = in.trade.steps[0];
        order.tokens = bought_tokens() / 2;
        order.sol_value = order.tokens * in.current_price;
        return order;
    }

    // A take-profit step's sale lands unreadable, then a full sale of `kind`
    // is asked for (the tests of a full sale after an earlier step), the step
    // still kept unrecorded or not. While nobody has heard the chain on the
    // step the full sale is refused as waiting for it; once the chain's poll
    // hears it landed, the full sale sells what the wallet holds at once, and
    // the trade closes on both sales once the step's transaction is served.
    void full_sale_after_unreadable_step(RealSaleKind kind, bool step_kept) {
        store_trade(R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"pending"},)"
                    R"({"id":"s2","profit_pct_target":30.0,"sell_percentage":50.0,"status":"pending"}])");
        const std::size_t sold_before = sales().size();
        sale_read_limit_ = 0s;
        // Nobody asks the chain of the step yet.
        poll_sales_ = false;
        IndividualSellEngine e = engine();
        auto app = neighbours_.make().app_handle();

        // The step lands; its transaction cannot be read yet.
        market_.hide_transactions();
        {
            const SaleInputs in = inputs("Take Profit Step 1");
            ASSERT_EQ(drive(execute_take_profit_step(e, app, in, first_step_order(in))), StepOutcome::not_recorded);
        }
        ASSERT_EQ(sales().size(), sold_before + 1);
        const testing::ExecutedSwap step_sale = sales().back();
        ASSERT_EQ(open_intents(), 1);
        market_.stop_hiding_new_transactions();
        if (!step_kept) forget_unrecorded_sale(kTradeId, "s1");
        engine_clock_.advance(RealSaleBackoff::LONGEST);

        const std::string reason = kind == RealSaleKind::forced_stop_loss
                                       ? "🚨 FORCE STOP LOSS -20.00% (threshold -15.00%)"
                                       : "Manual Close (User Action)";
        const RealSaleKind full = kind == RealSaleKind::manual_close ? RealSaleKind::full_sale : kind;
        core::Status refused = core::Status::success();
        if (kind == RealSaleKind::manual_close) {
            const model::TradeRecord t = stored();
            auto sold = drive(run_real_full_sale(e, kind, t, t.remaining_token_amount, reason));
            refused = sold ? core::Status::success() : core::Status(sold.take_error());
        } else {
            refused = sell_all(e, reason, kind);
        }
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error_kind(), core::ErrorKind::sale_being_confirmed) << refused.error();
        EXPECT_THAT(refused.error(), ::testing::HasSubstr(step_sale.order.signature));
        EXPECT_THAT(refused.error(), ::testing::HasSubstr("try again in a moment"));
        EXPECT_EQ(sales().size(), sold_before + 1) << "the rest sold while the step was being confirmed";
        EXPECT_EQ(stored().status, model::TradeStatus::open);
        EXPECT_FALSE(real_sale_wait_left(e.backoff, engine_clock_.now())) << "no pause after a refusal";
        for (const std::string& line : neighbours_.lines()) EXPECT_NE(line.rfind("sale-blocked", 0), 0u) << line;

        // The chain's poll hears the step landed: the rest sells at once.
        poll_sales_ = true;
        const std::int64_t intent = count("SELECT id FROM swap_intents");
        asio::co_spawn(io_, poll_swap_intent(recovery_services(), intent),
                       [this](std::exception_ptr, SwapIntentResolution r) { polls_.push_back(r.kind); });
        pump([&] { return swap::outcome_told(step_sale.order.signature); });
        const core::Status sold = sell_all(e, reason, full);
        ASSERT_TRUE(sold) << sold.error();
        ASSERT_EQ(sales().size(), sold_before + 2);
        const testing::ExecutedSwap rest = sales().back();
        EXPECT_EQ(rest.units_after, 0u) << "what the wallet held, never more";
        EXPECT_EQ(stored().status, model::TradeStatus::partial) << "the step is still to be booked";

        // The step's transaction is served: booked, and the trade closes on both sales.
        market_.hide_transactions(false);
        pump([&] { return open_intents() == 0 && status() == "closed"; });
        const model::TradeRecord t = stored();
        EXPECT_EQ(t.close_reason.value_or(""), reason);
        const std::int64_t proceeds = static_cast<std::int64_t>(step_sale.order.out_amount + rest.order.out_amount);
        EXPECT_EQ(lamports_of(t.total_sold_sol), proceeds);
        EXPECT_EQ(lamports_of(t.realized_pnl), proceeds - 100'000'000);
        EXPECT_EQ(lamports_of(t.total_fees_sol), static_cast<std::int64_t>(step_sale.fee_lamports + rest.fee_lamports));
        EXPECT_EQ(sales().size(), sold_before + 2);
    }

    // The trade's full sale lands while the provider does not serve its
    // transaction: kept unrecorded, its intent open for the poll. The engine
    // that sold it and the sale.
    struct UnreadableSale {
        IndividualSellEngine engine;
        testing::ExecutedSwap sale;
    };
    UnreadableSale sold_unreadable(const std::string& reason = "Stop Loss",
                                   RealSaleKind kind = RealSaleKind::full_sale) {
        store_trade();
        market_.hide_transactions();
        sale_read_limit_ = 0s;
        UnreadableSale sold{.engine = engine()};
        EXPECT_FALSE(sell_all(sold.engine, reason, kind));
        EXPECT_EQ(sales().size(), 1u);
        if (!sales().empty()) sold.sale = sales()[0];
        return sold;
    }

    // The task run to its end as pump runs the loop.
    template <typename T>
    T pumped(core::Task<T> task) {
        auto outcome = core::test::spawn(io_, std::move(task));
        pump([&] { return outcome->finished(); });
        if (outcome->error) std::rethrow_exception(outcome->error);
        return outcome->value ? std::move(*outcome->value) : T{};
    }

    std::string status() { return text(std::string("SELECT status FROM trades WHERE id = '") + kTradeId + "'"); }
    // The wallet's balance as the agent stored it last (the chain balance the
    // page's available and total follow), in lamports; -1 when none is stored.
    std::int64_t stored_balance() {
        auto balance = run(database_pool::get_config(*pool_, std::string(database::REAL_INITIAL_BALANCE_KEY)));
        return balance && *balance ? lamports_of(std::stod(**balance)) : -1;
    }
    // The fee log's rows of one transaction.
    std::int64_t fee_rows(const std::string& signature) {
        if (!fee_log_written()) return 0;
        return count("SELECT COUNT(*) FROM fees_log WHERE transaction_signature = '" + signature + "'");
    }
    std::int64_t open_intents() { return count("SELECT COUNT(*) FROM swap_intents"); }
    // The ledger writes its fee log with its first fee.
    bool fee_log_written() { return count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'fees_log'") > 0; }
    // The failed swaps' fees the ledger's fee log holds, in lamports.
    std::int64_t failed_fees() {
        if (!fee_log_written()) return 0;
        return count("SELECT COALESCE(SUM(CAST(amount_lamports AS INTEGER)), 0) FROM fees_log "
                     "WHERE description = 'Network fee of a failed swap'");
    }

    IndividualSellEngine engine() {
        IndividualSellEngine e;
        e.trade_id = kTradeId;
        e.pool = pool_;
        e.services = engine_services();
        return e;
    }

    model::TradeRecord stored() {
        auto read = run(pool_->request(database_pool::GetTradeById{kTradeId}));
        EXPECT_TRUE(read && *read);
        return read && *read ? **read : model::TradeRecord{};
    }

    // The exit rules' picture: the cache's price a tenth above the market's,
    // which no booking may take.
    SaleInputs inputs(std::string reason = "Stop Loss") {
        SaleInputs in;
        in.trade = stored();
        in.current_price = price_ * 1.1;
        in.pnl_pct = 10.0;
        in.peak_pct = 12.0;
        in.reason = std::move(reason);
        return in;
    }

    core::Status sell_all(IndividualSellEngine& e, const std::string& reason = "Stop Loss",
                          RealSaleKind kind = RealSaleKind::full_sale) {
        const SaleInputs in = inputs(reason);
        auto app = neighbours_.make().app_handle();
        auto status = drive(execute_real_full_sale(e, app, kind, in, in.trade.remaining_token_amount));
        io_.restart();
        io_.poll();
        return status;
    }

    // The sales the agent sent, as the ledger landed them.
    std::vector<testing::ExecutedSwap> sales() const {
        std::vector<testing::ExecutedSwap> out;
        for (const auto& s : market_.ledger().swaps()) {
            if (!s.order.buy) out.push_back(s);
        }
        return out;
    }

    testing::MarketFakes market_{{.tokens = 2, .trades_per_second = 0, .seed = 41}};
    std::string mint_;
    double price_ = 0.0;
    std::uint64_t bought_units_ = 0;
    core::VirtualClock engine_clock_;
    core::VirtualClock chain_clock_;
    // How long the sale asks for its transaction before leaving it to the poll.
    std::chrono::milliseconds sale_read_limit_ = 60s;
    std::vector<SwapIntentResolution::Kind> polls_;
    // Whether a sale not readable yet is polled in this run.
    bool poll_sales_ = true;
    trades::test::RecordingNeighbours neighbours_{io_.get_executor()};
    std::vector<std::string> told_closed_;
    std::vector<std::string> notices_;
    // The wallets whose stored balance the sales read again.
    std::vector<std::string> balance_refreshes_;
};

}  // namespace vexarin::trading::test
