// The start-up resolution of the swaps an earlier run left open (a process
// killed between sending a swap and recording it): each open intent is
// resolved by its signature's status before any engine or buy scan runs.
#include "database_pool/pool.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "trading/swap_recovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "database_pool/pool_fixture.hpp"
#include "core/async_test_util.hpp"
#include "database_pool/read_operations.hpp"
#include "support/json_rpc_fake.hpp"
#include "swap/chain_transaction.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/swap_intents.hpp"
#include "swap/swap_wallet.hpp"
#include "swap/transaction_fee.hpp"
#include "trading/buy_store.hpp"

namespace vexarin::trading::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using swap::test::ChainSwapShape;
using swap::test::kTestMint;
using swap::test::signature_of;
using vexarin::testing::JsonRpcFake;
using vexarin::testing::RpcAnswer;

constexpr std::int64_t kNowMs = 1'767'225'600'000;

json statuses(json status) { return {{"context", {{"slot", 312'456'800}}}, {"value", json::array({status})}}; }
json landed() { return statuses({{"confirmationStatus", "finalized"}, {"err", nullptr}, {"slot", 312'456'789}}); }
json failed() {
    return statuses({{"confirmationStatus", "confirmed"}, {"err", {{"InstructionError", {2, "Custom"}}}}, {"slot", 1}});
}
json processed() { return statuses({{"confirmationStatus", "processed"}, {"err", nullptr}, {"slot", 312'456'799}}); }

// 3 real steps of 1000 tokens bought for 0.5 SOL.
model::TradeRecord real_trade(std::string id) {
    model::TradeRecord t;
    t.id = std::move(id);
    t.mint = kTestMint;
    t.symbol = "FROG";
    t.name = "Frog";
    t.amount_sol = 0.5;
    t.buy_price = 0.0005;
    t.effective_buy_price = 0.0005;
    t.current_price = 0.0005;
    t.open_date = kNowMs - 600'000;
    t.status = model::TradeStatus::open;
    t.mode = model::TradeMode::real;
    t.take_profit_mode = "partial_steps";
    t.original_token_amount = 1000.0;
    t.remaining_token_amount = 1000.0;
    for (const char* step : {R"({"id":"s1","profit_pct_target":15.0,"sell_percentage":50.0,"status":"pending"})",
                             R"({"id":"s2","profit_pct_target":50.0,"sell_percentage":50.0,"status":"pending"})"}) {
        t.steps.push_back(model::TradeStep::from_json_text(step).value());
    }
    return t;
}

class SwapRecoveryTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        settings_["HELIUS_RPC_URL"] = helius_.url("/?api-key=s3cr3t");
        // Every signature landed as the chain moved it for its case.
        helius_.answer("getTransaction", RpcAnswer{{}, [this](const json& call) {
                                                       const std::string sig = call["params"][0].get<std::string>();
                                                       ChainSwapShape shape = moves_.at(sig);
                                                       shape.signature = sig;
                                                       shape.wallet = wallet_.public_key;
                                                       shape.mint = kTestMint;
                                                       return RpcAnswer::result(chain_swap(shape)).make(call["id"]);
                                                   }});
    }

    std::int64_t intent(database::SwapIntentSide side, std::string trade_id, std::string step_id,
                        std::optional<std::string> signature, std::string trade_json = {},
                        std::int64_t signed_at = kNowMs - 5'000) {
        auto opened = run(swap::open_swap_intent(*pool_, {.side = side,
                                                          .mint = kTestMint,
                                                          .trade_id = std::move(trade_id),
                                                          .step_id = std::move(step_id),
                                                          .amount = 100'000'000,
                                                          .trade_json = std::move(trade_json),
                                                          .created_at = signed_at - 1'000}));
        EXPECT_TRUE(opened);
        if (signature) {
            EXPECT_TRUE(run(swap::note_swap_intent_signature(*pool_, *opened, *signature, signed_at)));
        }
        return *opened;
    }

    SwapRecoveryServices services() {
        SwapRecoveryServices s;
        s.pool = pool_;
        s.chain.http = swap::make_chain_rpc_http();
        s.chain.load_settings = [this]() -> core::Result<swap::SettingsValues> { return settings_; };
        s.chain.clock = &chain_clock_;
        s.wallet = [this] { return std::optional<std::string>(wallet_.public_key); };
        s.now_ms = [] { return kNowMs; };
        return s;
    }

    // What became of the earlier run's intents.
    struct Report {
        std::size_t recorded = 0;
        std::size_t cleared = 0;
        std::size_t left_open = 0;
    };

    // The start-up: the earlier run's intents held, nothing asked of the
    // chain; then each polled on a task of its own, the chain's clock passing
    // a pause only while every poll still open waits on it, for at most
    // `rounds` pauses (a poll still open then is left open).
    Report resolve(int rounds = 40) {
        const SwapRecoveryServices s = services();
        std::vector<HeldSwap> held = run(hold_open_swaps(s));
        std::vector<std::shared_ptr<core::test::Outcome<SwapIntentResolution>>> polls;
        for (HeldSwap& h : held) polls.push_back(core::test::spawn(io_, poll_held_swap(s, std::move(h))));
        const auto open = [&] {
            return static_cast<std::size_t>(std::count_if(polls.begin(), polls.end(), [](const auto& p) { return p->pending(); }));
        };
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        int passed = 0;
        while (open() > 0 && std::chrono::steady_clock::now() < give_up) {
            io_.restart();
            io_.run_one_for(1ms);
            core::VirtualClock::run_ready(io_);
            const auto next = chain_clock_.next_deadline();
            if (next && *next - chain_clock_.now() == SWAP_POLL_PAUSE && chain_clock_.sleepers() == open()) {
                if (passed == rounds) break;
                chain_clock_.advance_to(*next);
                core::VirtualClock::run_ready(io_);
                ++passed;
            }
        }
        Report report;
        for (const auto& p : polls) {
            if (p->pending()) {
                ++report.left_open;
                continue;
            }
            if (p->error) std::rethrow_exception(p->error);
            ++(p->value->kind == SwapIntentResolution::Kind::recorded ? report.recorded : report.cleared);
        }
        return report;
    }

    // Runs the loop until `done`: the chain's clock passes a poll's pause or
    // the pause between two reads of a fee, never the limit of an answer on
    // its way.
    bool pump(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            io_.restart();
            io_.run_one_for(1ms);
            core::VirtualClock::run_ready(io_);
            const auto next = chain_clock_.next_deadline();
            if (done() || !next) continue;
            const auto d = *next - chain_clock_.now();
            if (d == SWAP_POLL_PAUSE || d == swap::TRANSACTION_FEE_PAUSE) {
                chain_clock_.advance_to(*next);
                core::VirtualClock::run_ready(io_);
            }
        }
        return done();
    }

    // The status answer: "processed" on the first ask of each signature,
    // unknown on every later one (its fork dropped).
    void report_each_signature_once() {
        helius_.answer("getSignatureStatuses", RpcAnswer{{}, [this](const json& call) {
                           const std::string sig = call["params"][0][0].get<std::string>();
                           const std::lock_guard lock(reported_mutex_);
                           const bool first = reported_.insert(sig).second;
                           return RpcAnswer::result(first ? processed() : statuses(nullptr)).make(call["id"]);
                       }});
    }

    std::int64_t fee_rows(const std::string& signature) {
        if (count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'fees_log'") == 0) return 0;
        return count("SELECT COUNT(*) FROM fees_log WHERE transaction_signature = '" + signature + "'");
    }

    std::optional<model::TradeRecord> stored(const std::string& id) {
        auto read = run(pool_->request(database_pool::GetTradeById{id}));
        EXPECT_TRUE(read);
        return read ? *read : std::nullopt;
    }

    std::vector<database::SwapIntentRow> open_intents() {
        auto open = run(swap::open_swap_intents(*pool_));
        EXPECT_TRUE(open);
        return open ? *open : std::vector<database::SwapIntentRow>{};
    }

    JsonRpcFake helius_;
    swap::SettingsValues settings_;
    swap::test::SwapWallet wallet_ = swap::test::make_swap_wallet(6);
    std::map<std::string, ChainSwapShape> moves_;
    std::mutex reported_mutex_;
    std::set<std::string> reported_;
    // The chain's polls and pauses, apart from the pool's own clock.
    core::VirtualClock chain_clock_;
};

TEST_F(SwapRecoveryTest, ALandedBuyIsStoredAsItsTradeFromTheChainOnce) {
    const std::string sig = signature_of(1);
    // 0.1 SOL (and the 5000-lamport fee) for 3,527,032.24 tokens of 6
    // decimals; the wallet's token account opened with it, its rent deposit
    // (2,039,280 lamports) paid by the wallet as well: no part of the price.
    moves_[sig] = {.lamports_before = 2'000'000'000, .lamports_after = 1'899'995'000 - 2'039'280,
                   .wallet_units_before = 0, .wallet_units_after = 3'527'032'240'000, .wallet_entry_before = false,
                   .rent_deposited = 2'039'280};
    helius_.answer("getSignatureStatuses", RpcAnswer::result(landed()));
    model::TradeRecord prepared = real_trade("auto-1");
    prepared.amount_sol = 0.1;
    prepared.original_token_amount = prepared.remaining_token_amount = 12.0;  // the pre-swap estimate
    intent(database::SwapIntentSide::buy, "auto-1", "", sig, core::dump_json(core::Json(prepared)));

    const Report report = resolve();
    EXPECT_EQ(report.recorded, 1u);
    EXPECT_EQ(report.left_open, 0u);
    const auto trade = stored("auto-1");
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->status, model::TradeStatus::open);
    EXPECT_EQ(trade->signature, sig);
    EXPECT_DOUBLE_EQ(trade->original_token_amount, 3'527'032.24);
    EXPECT_DOUBLE_EQ(trade->remaining_token_amount, 3'527'032.24);
    EXPECT_DOUBLE_EQ(trade->buy_price, 0.1 / 3'527'032.24);
    EXPECT_DOUBLE_EQ(trade->amount_sol, 0.1);
    EXPECT_DOUBLE_EQ(trade->total_fees_sol, 0.000005);
    EXPECT_EQ(trade->steps.size(), 2u);
    EXPECT_TRUE(open_intents().empty());

    // A second start finds nothing to do: the buy is recorded once.
    EXPECT_EQ(resolve().recorded, 0u);
    auto all = run(pool_->request(database_pool::GetAllOpenTrades{}));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
}

TEST_F(SwapRecoveryTest, SwapsThatNeverLeftFailedOrExpiredAreCleared) {
    helius_.answer("getSignatureStatuses", RpcAnswer{{}, [](const json& call) {
                       const bool failing = call["params"][0][0] == signature_of(2);
                       return RpcAnswer::result(failing ? failed() : statuses(nullptr)).make(call["id"]);
                   }});
    const std::string prepared = core::dump_json(core::Json(real_trade("auto-2")));
    intent(database::SwapIntentSide::buy, "auto-1", "", std::nullopt, prepared);            // never sent
    intent(database::SwapIntentSide::buy, "auto-2", "", signature_of(2), prepared);         // failed
    intent(database::SwapIntentSide::buy, "auto-3", "", signature_of(3), prepared,          // expired long ago
           kNowMs - 10 * 60'000);
    // The failed one cost the wallet its fee.
    moves_[signature_of(2)] = {.lamports_before = 2'000'000'000, .lamports_after = 1'999'993'000, .fee = 7'000};
    const auto start = chain_clock_.now();
    const Report report = resolve();
    EXPECT_EQ(report.cleared, 3u);
    EXPECT_EQ(report.recorded, 0u);
    EXPECT_TRUE(open_intents().empty());
    EXPECT_FALSE(stored("auto-2"));
    EXPECT_FALSE(stored("auto-3"));
    // Only the failed one's transaction is read, for the fee it cost, which is
    // booked once under its signature.
    EXPECT_EQ(helius_.calls("getTransaction").size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fees_log WHERE transaction_signature = '" + signature_of(2) + "'"), 1);
    EXPECT_EQ(count("SELECT SUM(CAST(amount_lamports AS INTEGER)) FROM fees_log"), 7'000);
    // The expired one was asked once: its blockhash was long gone.
    EXPECT_EQ(helius_.calls("getSignatureStatuses").size(), 2u);
    EXPECT_EQ(chain_clock_.now(), start);
}

// A swap whose intent keeps its blockhash is over only once the chain says
// that blockhash is no longer valid: however long past two minutes after
// signing, while the provider cannot say (an error, past the give-up of a
// wait for a status too) or says it is still valid (slow blocks), its intent
// stays open; the round after the chain says so, the unknown swap is cleared.
TEST_F(SwapRecoveryTest, AnUnknownSwapIsClearedOnlyOnceTheChainSaysItsBlockhashIsNoLongerValid) {
    constexpr const char* kBlockhash = "J7rBdM6AecPDEZp8aPq5iPSNKVkU5Q76F3oAV4eW5wsW";
    constexpr int kUnanswered = 65;  // rounds: 325 s, past the 290 s left to the give-up
    constexpr int kValid = 5;
    helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(nullptr)));
    auto asked = std::make_shared<std::atomic<int>>(0);
    helius_.answer("isBlockhashValid", RpcAnswer{{}, [asked](const json& call) {
                       const int n = asked->fetch_add(1);
                       if (n < kUnanswered) return RpcAnswer::error(-32601, "Method not found").make(call["id"]);
                       return RpcAnswer::result({{"context", {{"slot", 2483}}}, {"value", n < kUnanswered + kValid}})
                           .make(call["id"]);
                   }});
    const std::int64_t id = intent(database::SwapIntentSide::buy, "auto-1", "", signature_of(4), "", kNowMs - 130'000);
    side().exec("UPDATE swap_intents SET blockhash = '" + std::string(kBlockhash) +
                "' WHERE id = " + std::to_string(id));
    const auto start = chain_clock_.now();
    const Report report = resolve(100);
    EXPECT_EQ(report.cleared, 1u);
    EXPECT_TRUE(open_intents().empty());
    EXPECT_EQ(asked->load(), kUnanswered + kValid + 1) << "asked once a round until it said so, never after";
    EXPECT_EQ(chain_clock_.now() - start, (kUnanswered + kValid) * SWAP_POLL_PAUSE);
    EXPECT_EQ(helius_.calls("isBlockhashValid").back()["params"],
              json::array({kBlockhash, {{"commitment", "confirmed"}}}));
}

// Asked once a round, a pause apart, until its blockhash can no longer be
// used: the chain is never asked in a burst, and no round waits on its own.
TEST_F(SwapRecoveryTest, ARecentUnknownSwapIsAskedOnceARoundUntilItsBlockhashExpires) {
    helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(nullptr)));
    intent(database::SwapIntentSide::buy, "auto-1", "", signature_of(4), "", kNowMs - 30'000);
    const auto start = chain_clock_.now();
    EXPECT_EQ(resolve().cleared, 1u);
    const auto lifetime_left = swap::BLOCKHASH_LIFETIME - 30s;
    EXPECT_EQ(chain_clock_.now() - start, lifetime_left);
    EXPECT_EQ(helius_.calls("getSignatureStatuses").size(),
              static_cast<std::size_t>(lifetime_left / SWAP_POLL_PAUSE) + 1);
}

// A swap that landed while its transaction is not served yet: each round
// reads it once, and it is booked on the first round that finds it.
TEST_F(SwapRecoveryTest, ALandedSwapWhoseTransactionIsNotServedYetIsReadOnceARound) {
    const std::string sig = signature_of(8);
    moves_[sig] = {.lamports_before = 2'000'000'000, .lamports_after = 1'899'995'000, .wallet_units_before = 0,
                   .wallet_units_after = 3'527'032'240'000, .wallet_entry_before = false};
    helius_.answer("getSignatureStatuses", RpcAnswer::result(landed()));
    // Served from the fourth read on.
    for (int i = 0; i < 3; ++i) helius_.then("getTransaction", RpcAnswer::result(nullptr));
    model::TradeRecord prepared = real_trade("auto-8");
    prepared.amount_sol = 0.1;
    intent(database::SwapIntentSide::buy, "auto-8", "", sig, core::dump_json(core::Json(prepared)));
    const auto start = chain_clock_.now();
    EXPECT_EQ(resolve().recorded, 1u);
    EXPECT_EQ(helius_.calls("getTransaction").size(), 4u);
    EXPECT_EQ(chain_clock_.now() - start, 3 * SWAP_POLL_PAUSE);
    ASSERT_TRUE(stored("auto-8"));
}

TEST_F(SwapRecoveryTest, ALandedSaleIsRecordedOnItsTrade) {
    ASSERT_TRUE(run(insert_recovered_trade(*pool_, real_trade("real-1"))));
    ASSERT_TRUE(run(insert_recovered_trade(*pool_, real_trade("real-2"))));
    helius_.answer("getSignatureStatuses", RpcAnswer::result(landed()));
    // Step s1 of real-1: 500 tokens for 0.4 SOL; the full sale of real-2: 1000 tokens for 0.9 SOL.
    moves_[signature_of(5)] = {.lamports_before = 1'000'000'000, .lamports_after = 1'399'995'000,
                               .wallet_units_before = 1'000'000'000, .wallet_units_after = 500'000'000};
    moves_[signature_of(6)] = {.lamports_before = 1'000'000'000, .lamports_after = 1'899'995'000,
                               .wallet_units_before = 1'000'000'000, .wallet_units_after = 0};
    intent(database::SwapIntentSide::sell, "real-1", "s1", signature_of(5));
    intent(database::SwapIntentSide::sell, "real-2", "", signature_of(6));

    const Report report = resolve();
    EXPECT_EQ(report.recorded, 2u);
    EXPECT_TRUE(open_intents().empty());

    const auto stepped = stored("real-1");
    ASSERT_TRUE(stepped);
    EXPECT_EQ(stepped->status, model::TradeStatus::partial);
    ASSERT_EQ(stepped->steps.size(), 2u);
    EXPECT_EQ(stepped->steps[0].status, model::StepStatus::executed);
    EXPECT_NEAR(stepped->steps[0].sell_amount_sol.value_or(0), 0.4, 1e-12);
    EXPECT_NEAR(stepped->steps[0].sell_token_amount.value_or(0), 500.0, 1e-9);
    EXPECT_EQ(stepped->steps[1].status, model::StepStatus::pending);

    const auto closed = stored("real-2");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, model::TradeStatus::closed);
    EXPECT_NEAR(closed->realized_pnl, 0.9 - 0.5, 1e-12);

    // Again: both are recorded already, nothing is booked twice.
    intent(database::SwapIntentSide::sell, "real-1", "s1", signature_of(5));
    intent(database::SwapIntentSide::sell, "real-2", "", signature_of(6));
    const Report again = resolve();
    EXPECT_EQ(again.recorded, 0u);
    EXPECT_EQ(again.cleared, 2u);
    EXPECT_NEAR(stored("real-1")->steps[0].sell_amount_sol.value_or(0), 0.4, 1e-12);
    EXPECT_NEAR(stored("real-2")->realized_pnl, 0.4, 1e-12);
}

// The store refuses the close of an open trade in the words of an already
// closed one: the sale is on no trade yet, so its intent stays open.
TEST_F(SwapRecoveryTest, ASaleWhoseCloseIsRefusedInAlreadyClosedWordsStaysOpen) {
    ASSERT_TRUE(run(insert_recovered_trade(*pool_, real_trade("real-2"))));
    helius_.answer("getSignatureStatuses", RpcAnswer::result(landed()));
    moves_[signature_of(6)] = {.lamports_before = 1'000'000'000, .lamports_after = 1'899'995'000,
                               .wallet_units_before = 1'000'000'000, .wallet_units_after = 0};
    intent(database::SwapIntentSide::sell, "real-2", "", signature_of(6));
    side().exec("CREATE TRIGGER refuse_close BEFORE UPDATE OF status ON trades WHEN NEW.status = 'closed' "
                "BEGIN SELECT RAISE(ABORT, 'Trade real-2 is already closed'); END");
    const Report report = resolve(3);
    side().exec("DROP TRIGGER refuse_close");
    EXPECT_EQ(report.cleared, 0u);
    EXPECT_EQ(report.left_open, 1u);
    ASSERT_EQ(open_intents().size(), 1u);
    EXPECT_EQ(stored("real-2")->status, model::TradeStatus::open);
}

// The chain reported the signature below "confirmed" once, then knew it no
// more (its fork dropped). Reported, it may still have confirmed, until the
// give-up the wait for a status applies has passed too: from then on the
// chain's "unknown" is final, whatever it reported before. The intent is
// cleared; a sold trade's claim goes with it, so that its engine may sell it
// (its stop loss included), and a buy's prepared trade is never stored.
// One intent at a time: a poll's own request keeps the chain's clock still.
TEST_F(SwapRecoveryTest, ASwapTheChainReportedOnceThenDroppedIsClearedOnceTheStatusWaitGivesUp) {
    ASSERT_TRUE(run(insert_recovered_trade(*pool_, real_trade("real-9"))));
    report_each_signature_once();
    struct Case {
        const char* name;
        database::SwapIntentSide side;
        const char* trade;
    };
    const std::vector<Case> cases = {
        {"a full sale", database::SwapIntentSide::sell, "real-9"},
        {"a buy", database::SwapIntentSide::buy, "auto-10"},
    };
    int n = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool buy = c.side == database::SwapIntentSide::buy;
        intent(c.side, c.trade, "", signature_of(n++), buy ? core::dump_json(core::Json(real_trade(c.trade))) : "");
        const auto start = chain_clock_.now();
        const Report report = resolve(120);
        EXPECT_EQ(report.cleared, 1u);
        EXPECT_EQ(report.left_open, 0u);
        EXPECT_TRUE(open_intents().empty());
        // Signed 5 s before the start: never cleared before the give-up.
        const auto give_up = swap::BLOCKHASH_LIFETIME - 5s + swap::UNREACHABLE_PROVIDER_LIMIT;
        EXPECT_GE(chain_clock_.now() - start, give_up);
        EXPECT_LT(chain_clock_.now() - start, give_up + SWAP_POLL_PAUSE);
    }
    EXPECT_TRUE(helius_.calls("getTransaction").empty());
    EXPECT_FALSE(stored("auto-10"));
    EXPECT_EQ(stored("real-9")->status, model::TradeStatus::open);
    EXPECT_TRUE(swap::claim_sale("real-9")) << "the trade is still held from its engine";
}

// A swap the chain failed cost the wallet its fee and nothing else. Once it
// is known to have failed (its intent noted so, by this run or an earlier
// one), its status is never asked again: an "unknown" answer, its blockhash
// long gone, would settle it with its fee never booked. It waits for its
// transaction alone, and its fee is booked once that is readable. A failed
// sale sold nothing: the start holds no claim on its trade, whose engine may
// sell at once while the fee is still to be read.
TEST_F(SwapRecoveryTest, AFailedSwapWaitsForItsFeeAloneAndHoldsBackNoSaleOfItsTrade) {
    struct Case {
        const char* name;
        bool earlier_run;  // noted failed by an earlier run, held at start; else failed in this run's first round
        std::size_t status_asks;
    };
    const std::vector<Case> cases = {
        {"noted failed by an earlier run, held at start", true, 0},
        {"failed on this run's first round", false, 1},
    };
    int n = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trade = "real-" + std::to_string(n);
        const std::string sig = signature_of(n++);
        ASSERT_TRUE(run(insert_recovered_trade(*pool_, real_trade(trade))));
        moves_[sig] = {.lamports_before = 2'000'000'000, .lamports_after = 1'999'993'000, .fee = 7'000};
        // The chain failed it, then no longer lists it (long gone).
        helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(nullptr)));
        if (!c.earlier_run) helius_.then("getSignatureStatuses", RpcAnswer::result(failed()));
        // Not served for a whole read of its fee.
        for (int i = 0; i < swap::TRANSACTION_FEE_ATTEMPTS; ++i) helius_.then("getTransaction", RpcAnswer::result(nullptr));
        const std::size_t asks_before = helius_.calls("getSignatureStatuses").size();
        const std::int64_t id = intent(database::SwapIntentSide::sell, trade, "", sig, "", kNowMs - 10 * 60'000);
        const SwapRecoveryServices s = services();
        std::shared_ptr<core::test::Outcome<SwapIntentResolution>> poll;
        if (c.earlier_run) {
            ASSERT_TRUE(run(swap::mark_swap_intent_failed(*pool_, id, kNowMs - 9 * 60'000)));
            std::vector<HeldSwap> held = run(hold_open_swaps(s));
            ASSERT_EQ(held.size(), 1u);
            EXPECT_FALSE(held[0].claim);
            EXPECT_TRUE(swap::claim_sale(trade)) << "the failed sale holds its trade from its engine";
            poll = core::test::spawn(io_, poll_held_swap(s, std::move(held[0])));
        } else {
            poll = core::test::spawn(io_, poll_swap_intent(s, id));
        }
        ASSERT_TRUE(pump([&] { return !poll->pending() && open_intents().empty(); }));
        if (poll->error) std::rethrow_exception(poll->error);
        EXPECT_EQ(fee_rows(sig), 1) << "settled with its fee booked nowhere";
        EXPECT_EQ(helius_.calls("getSignatureStatuses").size() - asks_before, c.status_asks);
        EXPECT_EQ(stored(trade)->status, model::TradeStatus::open);
    }
    EXPECT_EQ(count("SELECT SUM(CAST(amount_lamports AS INTEGER)) FROM fees_log"), 14'000);
}

TEST_F(SwapRecoveryTest, AnUnreachableProviderLeavesTheIntentOpen) {
    helius_.answer("getSignatureStatuses", RpcAnswer::status(503, "busy"));
    intent(database::SwapIntentSide::buy, "auto-1", "", signature_of(7), "", kNowMs - 10 * 60'000);
    const Report report = resolve(3);
    EXPECT_EQ(report.left_open, 1u);
    EXPECT_EQ(helius_.calls("getSignatureStatuses").size(), 4u) << "asked again each round";
    ASSERT_EQ(open_intents().size(), 1u);
    EXPECT_EQ(open_intents()[0].signature, signature_of(7));
}

}  // namespace
}  // namespace vexarin::trading::test
