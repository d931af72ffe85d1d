// Take-profit steps of real trades, from the exit rules' call through the
// loopback swap service to the recorded step: the record on what the swap's
// transaction moved with its fee and result, a swap whose executed amounts
// cannot be read, a transaction that proves no sale of the step's tokens
// (kept, nothing booked), every stop before the swap is signed, a record that fails
// after the swap (kept, then recorded without a second swap), the chain's
// balance as the cap, two steps in one call; and a real forced stop loss and
// a real trailing stop through the same call, to a closed trade whose money
// adds up. The engine's clock is virtual; no test waits on time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_fixture.hpp"
#include "database_pool/token_write_operations.hpp"
#include "exit_rules_fixture.hpp"
#include "feed/metadata_jobs.hpp"
#include "net/http_client.hpp"
#include "support/swap_service_fake.hpp"
#include "support/trading_config_fake.hpp"
#include "support/wallet_keys_fake.hpp"
#include "swap/real_sell.hpp"
#include "swap/order_chain_fake.hpp"
#include "swap/swap_intents.hpp"
#include "swap/swap_wallet.hpp"
#include "swap/token_accounts.hpp"
#include "swap/ultra_client.hpp"
#include "trades/trade_operations.hpp"
#include "trading/real_sale_backoff.hpp"
#include "trading/unrecorded_sales.hpp"

namespace vexarin::trading::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vexarin::testing::ExecuteAnswer;
using vexarin::testing::OrderAnswer;

// 1000 tokens bought at 0.5 for 500 SOL: the first step at +15 % sells 60 %
// of them, the second at +35 % another 60 % (of what is left at most), the
// third only at +200 %.
constexpr const char* kSteps =
    R"([{"id":"s1","profit_pct_target":15.0,"sell_percentage":60.0,"status":"pending"},)"
    R"({"id":"s2","profit_pct_target":35.0,"sell_percentage":60.0,"status":"pending"},)"
    R"({"id":"s3","profit_pct_target":200.0,"sell_percentage":10.0,"status":"pending"}])";

TradeSetup real_steps_trade() {
    return {.amount_sol = 500.0,
            .tokens = 1000.0,
            .mode = "real",
            .take_profit_mode = "partial_steps",
            .steps_json = kSteps,
            // Above every P&L of these tests: no new peak, no write before the step's.
            .max_change_pct = 300.0};
}

class RealStepTest : public ExitRulesTest {
protected:
    void SetUp() override {
        ExitRulesTest::SetUp();
        if (HasFatalFailure()) return;
        config_.global.trailing_stop_enabled = false;
        // Six decimals: 600 tokens are 600000000 units on the wire.
        model::TokenMetadata metadata;
        metadata.mint = swap::test::kTestMint;
        metadata.uri = "https://ipfs.io/ipfs/frog";
        metadata.decimals = 6;
        ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})));
        answer_sale(600.0, 415.0);
    }

    // The service's executed amounts for every swap from now on: `tokens`
    // sold for `sol`, 10000 units more asked than sold (token units: no fee).
    void answer_sale(double tokens, double sol) {
        const auto units = static_cast<std::uint64_t>(std::llround(tokens * 1e6));
        const auto lamports = static_cast<std::uint64_t>(std::llround(sol * 1e9));
        service_.answer_execute(ExecuteAnswer::success({{"inputAmountResult", std::to_string(units)},
                                                        {"totalInputAmount", std::to_string(units + 10000)},
                                                        {"outputAmountResult", std::to_string(lamports)}}));
        chain_sale_ = {units, lamports};
    }

    // What the chain recorded for each sale's transaction: the sale answered
    // when it was first read (the chain moved what the answer names).
    std::pair<std::uint64_t, std::uint64_t> chain_sale_{600'000'000, 415'000'000'000};
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> chain_sales_;
    // Whether the transactions' token balances carry the mint's decimals
    // (else the stored metadata's count).
    bool chain_decimals_known_ = true;

    // A trade of the test mint (the swap takes only a real address form).
    std::string put(const TradeSetup& setup) {
        const std::string id = ExitRulesTest::put(setup);
        SQLite::Statement q(side(), "UPDATE trades SET mint = ?1 WHERE id = ?2");
        q.bind(1, swap::test::kTestMint);
        q.bind(2, id);
        q.exec();
        database_pool::test::forget_cached_answers(*pool_);
        return id;
    }
    void price(double p) {
        ExitRulesTest::price(p);
        model::LiveTokenData token = tokens_.at("MintA");
        token.mint = swap::test::kTestMint;
        tokens_[swap::test::kTestMint] = token;
    }

    swap::RealTradeServices swap_services() {
        swap::RealTradeServices s;
        s.pool = [this]() -> core::Task<runtime::PoolPtr> { co_return pool_; };
        s.keys = keys_;
        s.read_balance = [](std::string) -> core::Task<core::Result<core::Json>> {
            co_return core::Json{{"sol_balance", 2.25}, {"vexarin_tokens", 10'000'000}};
        };
        s.ultra_client = [this] {
            net::HttpClientOptions options;
            options.total_timeout = std::chrono::seconds(5);
            return order_chain_.checked(std::make_shared<swap::JupiterUltraClient>(
                service_.base_url(), std::make_shared<const net::HttpClient>(options),
                swap::test::make_swap_wallet(4).public_key));
        };
        return s;
    }

    // The engine of the trade with its real-sale services: the stored
    // configuration, the wallet, the loopback swap (the chain's balance goes
    // down by what each signed swap sold), the finality and account close.
    IndividualSellEngine real_engine(const std::string& id) {
        IndividualSellEngine e = engine(id);
        auto s = std::make_shared<SellEngineServices>(*e.services);
        RealSaleServices& r = s->real;
        r.trading_config = vexarin::testing::stored_config(
            [this]() -> core::Task<core::Result<std::optional<model::TradingConfiguration>>> {
            co_return stored_config_;
        });
        r.keys = keys_;
        r.sell = [this](swap::RealSellRequest request) -> core::Task<core::Result<core::Json>> {
            requests_.push_back(request);
            const swap::RealTradeServices services = swap_services();
            auto selling = swap::execute_real_sell_trade(services, request);
            auto swapped = co_await std::move(selling);
            if (swapped) {
                chain_held_ -= request.amount_tokens;
                if (change_result_) change_result_(*swapped);
                // Once: the hook is taken out before it runs.
                if (auto hook = std::exchange(after_swap_, nullptr)) hook();
            }
            co_return swapped;
        };
        r.token_balance = [this](std::string, std::string) -> core::Task<core::Result<double>> {
            // Once: the hook is taken out before it runs.
            if (auto hook = std::exchange(while_balance_read_, nullptr)) {
                auto running = hook();
                co_await std::move(running);
            }
            co_return chain_held_;
        };
        r.wait_finalized = [](std::string, std::chrono::seconds) -> core::Task<core::Status> {
            co_return core::Status::success();
        };
        r.close_token_account = [](std::string, std::string,
                                   solana::SecretBytes) -> core::Task<core::Result<std::string>> {
            co_return std::string(swap::ALREADY_CLOSED);
        };
        r.refresh_balance = [this](std::string key, swap::SnapshotAfterRefresh) -> core::Task<core::Status> {
            refreshes_.push_back(key);
            co_return core::Status::success();
        };
        r.transaction_fee = [this](std::string signature) -> core::Task<core::Result<std::uint64_t>> {
            fee_asks_.push_back(signature);
            co_return std::uint64_t{5'000};
        };
        // The sale's transaction: its tokens (6 decimals) out of the wallet,
        // its SOL in after its fee of 5,000 lamports.
        r.chain_swap = [this](std::string signature, std::string,
                              std::string) -> core::Task<core::Result<swap::ChainSwap>> {
            const auto [units, lamports] = chain_sales_.try_emplace(signature, chain_sale_).first->second;
            co_return swap::ChainSwap{.signature = std::move(signature),
                                      .fee_lamports = 5'000,
                                      .lamports_before = 1'000'000'000'000,
                                      .lamports_after = 1'000'000'000'000 + lamports - 5'000,
                                      .units_before = units,
                                      .units_after = 0,
                                      .decimals = 6,
                                      .decimals_known = chain_decimals_known_};
        };
        e.services = s;
        return e;
    }

    core::Status check_real(const std::string& id) {
        IndividualSellEngine e = real_engine(id);
        double last = last_reported_;
        auto status = run(check_sell_conditions(e, app_, 1, clock_.now(), last, false));
        core::VirtualClock::run_ready(io_);
        return status;
    }

    // A new pool over the same file, as after the old one's write worker
    // stopped; the engines of later calls use it.
    void reopen_pool() {
        pool_.reset();
        auto pool = database_pool::DatabasePool::create(file(), database_pool::test::PoolTest::services());
        ASSERT_TRUE(pool) << pool.error();
        pool_ = std::move(*pool);
        neighbours_.pool = pool_;
    }

    int announced(const std::string& id) const {
        int n = 0;
        for (const auto& line : event_lines()) n += line == "take-profit-executed " + id ? 1 : 0;
        return n;
    }

    vexarin::testing::SwapServiceFake service_;
    swap::test::OrderChainFake order_chain_;
    swap::test::SwapWallet wallet_ = swap::test::make_swap_wallet(6);
    // Unlocked until a test locks it (its address stays known).
    std::shared_ptr<vexarin::testing::WalletKeysFake> keys_ =
        std::make_shared<vexarin::testing::WalletKeysFake>(wallet_.public_key, wallet_.keypair_base58);
    core::Result<std::optional<model::TradingConfiguration>> stored_config_ =
        std::optional<model::TradingConfiguration>(model::TradingConfiguration{});
    double chain_held_ = 1000.0;
    std::function<void(core::Json&)> change_result_;
    // Runs once, when a swap has answered, before its record: the swap's intent and
    // signature are written by then, so a pool that fails from here on fails
    // only the record.
    std::function<void()> after_swap_;
    // Runs once, while a sale reads the wallet's balance: after the check has
    // claimed the trade on its copy, before anything is swapped.
    std::function<core::Task<void>()> while_balance_read_;
    std::vector<swap::RealSellRequest> requests_;
    std::vector<std::string> refreshes_;
    std::vector<std::string> fee_asks_;
};

TEST_F(RealStepTest, ASignedStepIsRecordedOnTheCallsFiguresWithTheSwapsFeeAndResultAndAnnounced) {
    const std::string id = put(real_steps_trade());
    price(0.6);  // +20 %: the first step only
    core::LogCapture logs;
    ASSERT_TRUE(check_real(id));

    // One swap of the step's 600 tokens, priced with the trade's buy price.
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_DOUBLE_EQ(requests_[0].amount_tokens, 600.0);
    EXPECT_DOUBLE_EQ(requests_[0].current_price, 0.5);
    EXPECT_EQ(requests_[0].trade_id, id);
    ASSERT_EQ(service_.orders().size(), 1u);
    EXPECT_EQ(service_.orders()[0].query_param("amount"), "600000000");
    EXPECT_TRUE(service_.execute_faults().empty());

    // Recorded on what the swap brought (415 SOL for 600 tokens), not the
    // cache's 0.6; the network fee its transaction paid; the swap's result as
    // the sell response.
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.status, model::TradeStatus::partial);
    EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
    EXPECT_EQ(t.steps[1].status, model::StepStatus::pending);
    EXPECT_NEAR(t.steps[0].sell_price.value_or(0), 415.0 / 600.0, 1e-12);
    EXPECT_NEAR(t.steps[0].sell_amount_sol.value_or(0), 415.0, 1e-9);
    EXPECT_NEAR(t.steps[0].sell_token_amount.value_or(0), 600.0, 1e-9);
    EXPECT_NEAR(t.remaining_token_amount, 400.0, 1e-9);
    EXPECT_EQ(std::llround(t.total_fees_sol * 1e9), 5'000);
    EXPECT_TRUE(fee_asks_.empty()) << "the fee of the transaction read, not asked again";
    const std::string response = t.sell_response_raw.value_or("");
    auto result = core::parse_json(response);
    ASSERT_TRUE(result) << response;
    EXPECT_EQ(result->value("signature", ""), service_.last_signature());
    EXPECT_EQ(result->value("trade_id", ""), id);
    EXPECT_EQ((*result)["details"]["execution"].value("outputAmountResult", ""), "415000000000");
    expect_money_rule(t);

    EXPECT_TRUE(logs.contains("🚀 [TAKE-PROFIT] REAL MODE - Executing partial sell through Jupiter Ultra API v3..."));
    EXPECT_TRUE(logs.contains("💰 [SELL-FEE-EXTRACTED] 0.000005000 SOL (network fee of the transaction)"));
    EXPECT_TRUE(logs.contains(std::string("✅ [TAKE-PROFIT] Jupiter Ultra partial sell successful: ") + service_.last_signature()));
    EXPECT_TRUE(logs.contains("✅ [TAKE-PROFIT] Step executed - 600 tokens sold for 415 SOL (+15.28%)"));
    EXPECT_TRUE(logs.contains("✅ [TAKE-PROFIT] RPC balance refreshed"));
    EXPECT_EQ(refreshes_, std::vector<std::string>{wallet_.public_key});
    EXPECT_FALSE(find_unrecorded_sale(id, "s1"));

    EXPECT_EQ(announced(id), 1);
    auto payload = neighbours_.payload_of("take-profit-executed");
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, (core::Json{{"current_pct", 20.0},
                                    {"price", 0.6},
                                    {"sell_percentage", 60.0},
                                    {"sol_amount", 415.0},
                                    {"step", 1},
                                    {"target_pct", 15.0},
                                    {"trade_id", id}}));
}

TEST_F(RealStepTest, ASignedStepWhoseAnswerCannotBeReadIsRecordedFromItsTransactionAndAnnounced) {
    struct Case {
        const char* name;
        std::function<void(core::Json&)> change;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"no execution record", [](core::Json& r) { r["details"].erase("execution"); },
         "⚠️ [TAKE-PROFIT] Failed to extract Jupiter data: No execution in Jupiter response"},
        {"no details", [](core::Json& r) { r.erase("details"); },
         "⚠️ [TAKE-PROFIT] Failed to extract Jupiter data: No details in Jupiter response"},
        {"an amount that is no integer text",
         [](core::Json& r) { r["details"]["execution"]["outputAmountResult"] = "415.5"; },
         "⚠️ [TAKE-PROFIT] Failed to extract Jupiter data: Failed to parse outputAmountResult"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chain_held_ = 1000.0;
        change_result_ = c.change;
        const std::string id = put(real_steps_trade());
        price(0.6);
        core::LogCapture logs;
        ASSERT_TRUE(check_real(id));
        EXPECT_TRUE(logs.contains(c.warning)) << c.warning;
        const model::TradeRecord t = stored(id);
        EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
        // What the transaction moved, not the cache's 600 × 0.6.
        EXPECT_NEAR(t.steps[0].sell_amount_sol.value_or(0), 415.0, 1e-9);
        EXPECT_NEAR(t.steps[0].sell_token_amount.value_or(0), 600.0, 1e-9);
        EXPECT_THAT(t.sell_response_raw.value_or(""), HasSubstr(service_.last_signature()));
        expect_money_rule(t);
        EXPECT_EQ(announced(id), 1);
    }
    // The balance is refreshed once the amounts are proven.
    EXPECT_EQ(refreshes_.size(), cases.size());
}

// A step's swap went through, but what its transaction proves cannot be the
// step's sale (more tokens than the swap was asked to sell): only the chain
// books, so nothing is booked, neither those figures nor the cache's. The
// sale is kept (never sold again) with its intent open, and its transaction
// is read again on the next call, which records it once it proves the sale.
TEST_F(RealStepTest, AStepWhoseTransactionProvesNoSaleOfItsTokensBooksNothingAndIsKept) {
    struct Case {
        const char* name;
        std::function<void()> arrange;  // before the sale
        std::function<void()> mend;     // before the next call; nullptr: the transaction still proves nothing
    };
    const auto store_decimals = [this](std::uint8_t decimals) {
        model::TokenMetadata metadata;
        metadata.mint = swap::test::kTestMint;
        metadata.uri = "https://ipfs.io/ipfs/frog";
        metadata.decimals = decimals;
        ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})));
    };
    const std::vector<Case> cases = {
        {"the transaction moved more tokens than the swap sold",
         [this] { chain_sale_ = {900'000'000, 415'000'000'000}; }, nullptr},
        {"no decimals on chain, and the stored count makes the units more tokens",
         [this, store_decimals] {
             chain_decimals_known_ = false;
             store_decimals(3);
         },
         [store_decimals] { store_decimals(6); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chain_held_ = 1000.0;
        answer_sale(600.0, 415.0);
        chain_decimals_known_ = true;
        c.arrange();
        const std::string id = put(real_steps_trade());
        price(0.6);
        const std::size_t orders = service_.orders().size();
        ASSERT_TRUE(check_real(id));
        ASSERT_EQ(service_.orders().size() - orders, 1u);
        const std::string signature = service_.last_signature();

        const auto expect_kept = [&] {
            const model::TradeRecord t = stored(id);
            EXPECT_EQ(t.status, model::TradeStatus::open);
            EXPECT_EQ(t.steps[0].status, model::StepStatus::pending);
            EXPECT_DOUBLE_EQ(t.remaining_token_amount, 1000.0);
            EXPECT_DOUBLE_EQ(t.total_sold_sol, 0.0) << "neither the transaction's figures nor the cache's";
            EXPECT_DOUBLE_EQ(t.total_fees_sol, 0.0);
            EXPECT_EQ(announced(id), 0);
            const std::optional<RealSaleResult> kept = find_unrecorded_sale(id, "s1");
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->signature, signature);
            auto open = run(swap::open_swap_intents(*pool_));
            ASSERT_TRUE(open);
            ASSERT_EQ(open->size(), 1u) << "the sale waits for the chain";
            EXPECT_EQ((*open)[0].signature, signature);
            EXPECT_EQ(service_.orders().size() - orders, 1u) << "never sold again";
        };
        expect_kept();
        if (!c.mend) {
            // Read again by the next call: it still proves no sale, still kept.
            ASSERT_TRUE(check_real(id));
            expect_kept();
            // Left to the chain: forgotten here so the next case's sale is its own.
            auto open = run(swap::open_swap_intents(*pool_));
            ASSERT_TRUE(open);
            for (const auto& row : *open) ASSERT_TRUE(run(swap::settle_swap_intent(*pool_, row.id)));
            forget_unrecorded_sale(id, "s1");
            continue;
        }
        c.mend();
        ASSERT_TRUE(check_real(id));
        EXPECT_EQ(service_.orders().size() - orders, 1u) << "recorded without a second swap";
        const model::TradeRecord t = stored(id);
        EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
        EXPECT_NEAR(t.steps[0].sell_token_amount.value_or(0), 600.0, 1e-9);
        EXPECT_NEAR(t.steps[0].sell_amount_sol.value_or(0), 415.0, 1e-9);
        expect_money_rule(t);
        EXPECT_FALSE(find_unrecorded_sale(id, "s1"));
        auto open = run(swap::open_swap_intents(*pool_));
        ASSERT_TRUE(open);
        EXPECT_TRUE(open->empty());
    }
}

TEST_F(RealStepTest, AStepWhoseRealSaleStopsBeforeASignedSwapRecordsAndAnnouncesNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* log;
        std::size_t orders;
    };
    const std::vector<Case> cases = {
        {"wallet locked", [this] { keys_->secret_cached = false; }, "❌ [TAKE-PROFIT] Wallet not unlocked - keys missing",
         0},
        {"no configuration", [this] { stored_config_ = std::optional<model::TradingConfiguration>(); },
         "❌ [TAKE-PROFIT] No trading config found", 0},
        {"configuration unreadable", [this] { stored_config_ = core::Error{"disk I/O error"}; },
         "❌ [TAKE-PROFIT] Failed to get trading config: disk I/O error", 0},
        {"swap error", [this] { service_.then_order(OrderAnswer::status(500, "busy")); },
         "❌ [TAKE-PROFIT] Jupiter Ultra error: ", 1},
        {"no signature", [this] { change_result_ = [](core::Json& r) { r.erase("signature"); }; },
         "❌ [TAKE-PROFIT] No signature in response", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keys_->secret_cached = true;
        stored_config_ = std::optional<model::TradingConfiguration>(model::TradingConfiguration{});
        change_result_ = nullptr;
        chain_held_ = 1000.0;
        const std::size_t orders_before = service_.orders().size();
        c.arrange();
        const std::string id = put(real_steps_trade());
        price(0.6);
        core::LogCapture logs;
        ASSERT_TRUE(check_real(id)) << "a step's failure never fails the call";
        EXPECT_TRUE(logs.contains(c.log)) << c.log;
        EXPECT_EQ(service_.orders().size() - orders_before, c.orders);
        const model::TradeRecord t = stored(id);
        EXPECT_EQ(t.status, model::TradeStatus::open);
        for (const auto& step : t.steps) EXPECT_EQ(step.status, model::StepStatus::pending);
        EXPECT_DOUBLE_EQ(t.remaining_token_amount, 1000.0);
        EXPECT_DOUBLE_EQ(t.total_fees_sol, 0.0);
        EXPECT_FALSE(t.sell_response_raw.has_value());
        EXPECT_FALSE(find_unrecorded_sale(id, "s1"));
        EXPECT_EQ(announced(id), 0);
    }
    EXPECT_TRUE(refreshes_.empty());
}

TEST_F(RealStepTest, AStepWhoseRecordFailsAfterTheSwapIsRecordedByTheNextCallWithoutASecondSwap) {
    struct Case {
        const char* name;
        bool held;  // the write queued behind a held worker and dropped, else refused at once
        const char* error;
    };
    const std::vector<Case> cases = {
        {"write channel closed", false, "Database pool disconnected"},
        {"write dropped by the stopping worker", true, "ExecuteTakeProfitStep response dropped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chain_held_ = 1000.0;
        const std::size_t orders_before = service_.orders().size();
        const std::string id = put(real_steps_trade());
        price(0.6);
        {
            core::LogCapture logs;
            database_pool::test::Gate gate;
            IndividualSellEngine e = real_engine(id);
            double last = last_reported_;
            bool holding = false;
            after_swap_ = [&] {
                if (!c.held) {
                    pool_->stop_write_worker_for_testing();
                    return;
                }
                // Queued now, ahead of the record the sale writes next.
                holding = run_on_worker(*pool_, database_pool::Worker::write, gate.hold());
            };
            auto outcome = core::test::spawn(io_, check_sell_conditions(e, app_, 1, clock_.now(), last, false));
            if (c.held) {
                while (!holding && !outcome->finished()) {
                    io_.restart();
                    io_.run_one();
                }
                ASSERT_TRUE(holding);
                gate.wait_entered();
                // Until the step's record waits behind the held worker.
                while (pool_->queued(database_pool::Worker::write) == 0 && !outcome->finished()) {
                    io_.restart();
                    io_.run_one();
                }
                ASSERT_FALSE(outcome->finished());
                EXPECT_EQ(service_.orders().size() - orders_before, 1u) << "the queued write follows the swap";
                pool_->stop_write_worker_for_testing();
            }
            while (!outcome->finished()) {
                io_.restart();
                io_.run_one();
            }
            gate.open();
            ASSERT_TRUE(outcome->value.has_value());
            EXPECT_TRUE(*outcome->value) << outcome->value->error();
            EXPECT_TRUE(logs.contains("[TAKE-PROFIT] Failed to execute step 1 for trade " + id + ": " + c.error))
                << c.error;
        }
        EXPECT_EQ(service_.orders().size() - orders_before, 1u);
        ASSERT_TRUE(find_unrecorded_sale(id, "s1"));
        EXPECT_EQ(announced(id), 0);
        reopen_pool();
        if (HasFatalFailure()) return;
        EXPECT_EQ(stored(id).steps[0].status, model::StepStatus::pending);

        // The next call records the kept swap on what it brought.
        price(0.62);
        core::LogCapture logs;
        ASSERT_TRUE(check_real(id));
        EXPECT_EQ(service_.orders().size() - orders_before, 1u) << "no second swap";
        EXPECT_TRUE(logs.contains(std::string("♻️ [TAKE-PROFIT] Recording the earlier swap ") + service_.last_signature() +
                                  " of step s1 without selling again"));
        const model::TradeRecord t = stored(id);
        EXPECT_EQ(t.status, model::TradeStatus::partial);
        EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
        EXPECT_NEAR(t.steps[0].sell_token_amount.value_or(0), 600.0, 1e-9);
        EXPECT_NEAR(t.steps[0].sell_amount_sol.value_or(0), 415.0, 1e-9);
        EXPECT_NEAR(t.total_fees_sol, 0.000005, 1e-12);
        expect_money_rule(t);
        EXPECT_FALSE(find_unrecorded_sale(id, "s1"));
        EXPECT_EQ(announced(id), 1);
    }
}

// A kept swap is the step's whatever the price does next: the next call
// records it before any rule, also when the step's target is no longer
// reached or the stop loss fires, which then sells only what is left.
TEST_F(RealStepTest, AKeptStepSwapIsRecordedByTheNextCallWhereverThePriceHasGone) {
    struct Case {
        const char* name;
        double next_price;
        bool writable;  // the pool writes again by the next call
        std::size_t next_swaps;
        const char* status;
        const char* step_status;
    };
    const std::vector<Case> cases = {
        {"below the step's target", 0.55, true, 0, "partial", "executed"},
        {"down to the stop loss", 0.3, true, 1, "closed", "executed"},
        // Nothing else is sold while the kept swap cannot be written.
        {"down to the stop loss, still unwritable", 0.3, false, 0, "open", "pending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chain_held_ = 1000.0;
        answer_sale(600.0, 415.0);
        const std::string id = put(real_steps_trade());
        price(0.6);
        after_swap_ = [this] { pool_->stop_write_worker_for_testing(); };
        ASSERT_TRUE(check_real(id));
        ASSERT_TRUE(find_unrecorded_sale(id, "s1"));
        if (c.writable) reopen_pool();
        if (HasFatalFailure()) return;

        const std::size_t orders = service_.orders().size();
        answer_sale(400.0, 110.0);
        price(c.next_price);
        auto checked = check_real(id);
        EXPECT_TRUE(checked) << checked.error();
        EXPECT_EQ(service_.orders().size() - orders, c.next_swaps);
        EXPECT_EQ(find_unrecorded_sale(id, "s1").has_value(), !c.writable);
        const model::TradeRecord t = stored(id);
        EXPECT_EQ(model::to_string(t.status), c.status);
        EXPECT_EQ(model::to_string(t.steps[0].status), c.step_status);
        if (!c.writable) {
            reopen_pool();
            continue;
        }
        EXPECT_NEAR(t.steps[0].sell_token_amount.value_or(0), 600.0, 1e-9);
        // The kept swap's own proceeds, wherever the price has gone since.
        EXPECT_NEAR(t.steps[0].sell_amount_sol.value_or(0), 415.0, 1e-9);
        if (c.next_swaps > 0) {
            // The stop loss sold the 400 tokens the step left, on the swap's 110 SOL.
            EXPECT_DOUBLE_EQ(requests_.back().amount_tokens, 400.0);
            EXPECT_NEAR(t.total_sold_sol, 415.0 + 110.0, 1e-9);
        }
        expect_money_rule(t);
    }
}

// A step's swap that went through unrecorded ends its call: a trailing stop
// reached in the same call must not sell and close the trade without that
// step's proceeds. The next call records the step, then sells what is left.
TEST_F(RealStepTest, AStepKeptUnrecordedEndsTheCallBeforeTheTrailingStopSells) {
    config_.global.trailing_stop_enabled = true;
    // The step's write (the trade turning partial) is refused; a close is not.
    side().exec(
        "CREATE TRIGGER refuse_step BEFORE UPDATE OF status ON trades WHEN NEW.status = 'partial' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    TradeSetup setup = real_steps_trade();
    setup.max_change_pct = 40.0;  // peak 40 %: the trailing stop fires at 32 % and below
    const std::string id = put(setup);
    price(0.6);  // +20 %: the first step, and the trailing stop
    core::LogCapture logs;
    ASSERT_TRUE(check_real(id));
    EXPECT_TRUE(logs.contains("[TAKE-PROFIT] Failed to execute step 1 for trade " + id));
    EXPECT_EQ(requests_.size(), 1u) << "only the step's swap";
    EXPECT_TRUE(find_unrecorded_sale(id, "s1"));
    EXPECT_EQ(stored(id).status, model::TradeStatus::open);

    side().exec("DROP TRIGGER refuse_step");
    answer_sale(400.0, 230.0);
    ASSERT_TRUE(check_real(id));
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_DOUBLE_EQ(requests_[1].amount_tokens, 400.0);
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
    EXPECT_NEAR(t.total_sold_sol, 415.0 + 230.0, 1e-9);
    EXPECT_NEAR(t.realized_pnl, 145.0, 1e-9);
    expect_money_rule(t);
    EXPECT_FALSE(find_unrecorded_sale(id, "s1"));
}

// The wallet holds less than the step wants (an earlier sale the record does
// not know of, a rounding of base units): the step sells what is there and is
// recorded on what was sold; the wallet is then empty, so the trade closes on
// its recorded sales instead of counting tokens that are gone and failing
// "No tokens left in the wallet" on every later call.
TEST_F(RealStepTest, AStepCappedByTheChainsBalanceIsRecordedAsSoldAndTheEmptiedTradeCloses) {
    chain_held_ = 450.0;
    answer_sale(450.0, 300.0);
    const std::string id = put(real_steps_trade());
    price(0.6);
    core::LogCapture logs;
    ASSERT_TRUE(check_real(id));
    ASSERT_EQ(service_.orders().size(), 1u);
    EXPECT_EQ(service_.orders()[0].query_param("amount"), "450000000");
    EXPECT_TRUE(logs.contains("⚠️ [TAKE-PROFIT] Selling the 450 tokens the wallet holds instead of 600"));
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
    EXPECT_NEAR(t.steps[0].sell_token_amount.value_or(0), 450.0, 1e-9);
    EXPECT_NEAR(t.steps[0].sell_amount_sol.value_or(0), 300.0, 1e-9);
    EXPECT_NEAR(t.steps[0].sell_price.value_or(0), 300.0 / 450.0, 1e-12);
    // Closed on the one recorded sale: 300 SOL back of the 500 invested, a
    // loss of 40 % (not the +33 % the step's price made), the 550 tokens
    // never sold named as gone.
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_NEAR(t.total_sold_sol, 300.0, 1e-9);
    EXPECT_NEAR(t.realized_pnl, -200.0, 1e-9);
    EXPECT_EQ(std::llround(t.total_fees_sol * 1e9), 5'000);
    EXPECT_NEAR(t.change_pct, -200.0 / 500.0 * 100.0, 1e-9);
    EXPECT_EQ(t.close_reason.value_or(""), "Tokens left the wallet outside the agent");
    expect_money_rule(t);
    // The announcement names what was sold.
    auto payload = neighbours_.payload_of("take-profit-executed");
    ASSERT_TRUE(payload);
    EXPECT_NEAR((*payload)["sol_amount"].get<double>(), 300.0, 1e-9);

    // Nothing is left to try.
    const std::size_t orders = service_.orders().size();
    price(0.3);
    EXPECT_FALSE(check_real(id));
    EXPECT_EQ(service_.orders().size(), orders);
}

// A trade whose recorded sales left the wallet empty (the chain shows 0)
// while the record still counts tokens: its exit closes it on those sales,
// without a swap; a trade that never sold anything keeps refusing.
TEST_F(RealStepTest, AnExitFindingTheWalletEmptyAfterRecordedSalesClosesOnThem) {
    const std::string id = put(real_steps_trade());
    price(0.6);  // the first step: 600 tokens for 415 SOL
    ASSERT_TRUE(check_real(id));
    ASSERT_EQ(stored(id).status, model::TradeStatus::partial);
    chain_held_ = 0.0;  // the other 400 left the wallet unrecorded

    price(0.3);  // the forced stop loss
    core::LogCapture logs;
    const std::size_t orders = service_.orders().size();
    ASSERT_TRUE(check_real(id));
    EXPECT_EQ(service_.orders().size(), orders) << "no swap";
    EXPECT_FALSE(logs.contains("No tokens left in the wallet"));
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_NEAR(t.total_sold_sol, 415.0, 1e-9);
    EXPECT_NEAR(t.realized_pnl, -85.0, 1e-9);
    EXPECT_NEAR(t.sell_price.value_or(0), 415.0 / 600.0, 1e-12);
    EXPECT_EQ(std::llround(t.total_fees_sol * 1e9), 5'000) << "the one swap's";
    expect_money_rule(t);

    // Without any recorded sale the empty wallet stays an error.
    chain_held_ = 0.0;
    const std::string fresh = put(real_steps_trade());
    price(0.3);
    core::LogCapture again;
    EXPECT_FALSE(check_real(fresh));
    EXPECT_EQ(stored(fresh).status, model::TradeStatus::open);
}

// The change of a real exit after take-profit steps is measured as in
// simulation, on the price the last tokens were sold at against the buy
// price: 400 tokens sold at 0.65 after a step are +30 %, not the -48 % of
// their 260 SOL against the whole 500 invested. The money adds up to the
// lamport of every transaction's fee.
TEST_F(RealStepTest, ARealExitAfterAStepStoresThePriceChangeAndEveryFee) {
    TradeSetup setup = real_steps_trade();
    setup.max_change_pct = 40.0;
    const std::string id = put(setup);
    price(0.6);  // the first step
    ASSERT_TRUE(check_real(id));
    ASSERT_EQ(stored(id).status, model::TradeStatus::partial);

    config_.global.trailing_stop_enabled = true;  // peak 40 %: the trailing stop fires at +20 %
    answer_sale(400.0, 260.0);
    ASSERT_TRUE(check_real(id));
    const model::TradeRecord t = stored(id);
    ASSERT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_NEAR(t.change_pct, 30.0, 1e-9);
    EXPECT_NEAR(t.sell_price.value_or(0), 0.65, 1e-12);
    EXPECT_NEAR(t.total_sold_sol, 415.0 + 260.0, 1e-9);
    EXPECT_NEAR(t.realized_pnl, 175.0, 1e-9);
    EXPECT_EQ(std::llround(t.total_fees_sol * 1e9), 10'000);
    EXPECT_NEAR(t.net_pnl, t.realized_pnl - 0.00001, 1e-9);
    expect_money_rule(t);
    auto payload = neighbours_.payload_of("trade-closed");
    ASSERT_TRUE(payload);
    EXPECT_NEAR((*payload)["pnl_pct"].get<double>(), 30.0, 1e-9);
    EXPECT_NEAR((*payload)["pnl_sol"].get<double>(), 175.0, 1e-9);
}

TEST_F(RealStepTest, TwoStepsInOneRealCallNeverSellMoreThanIsHeldAndTheClosingStepEndsTheCallQuietly) {
    const std::string id = put(real_steps_trade());
    price(0.7);  // +40 %: the first two steps
    // The second swap's transaction moves the 400 tokens left for 280 SOL;
    // its answer still says 600 tokens for 415 SOL.
    int swaps = 0;
    change_result_ = [&](core::Json& r) {
        if (++swaps == 2) chain_sales_[r.value("signature", "")] = {400'000'000, 280'000'000'000};
    };
    ASSERT_TRUE(check_real(id));

    // 600 tokens, then the 400 left (not another 600): nothing oversold.
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_DOUBLE_EQ(requests_[0].amount_tokens, 600.0);
    EXPECT_DOUBLE_EQ(requests_[1].amount_tokens, 400.0);
    EXPECT_GE(chain_held_, 0.0);
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(t.close_reason.value_or(""), "Take Profit Completed");
    EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
    EXPECT_EQ(t.steps[1].status, model::StepStatus::executed);
    EXPECT_EQ(t.steps[2].status, model::StepStatus::cancelled);
    EXPECT_NEAR(t.steps[1].sell_token_amount.value_or(0), 400.0, 1e-9);
    // Each step on what its transaction moved: 415 SOL, then 280 SOL.
    EXPECT_NEAR(t.total_sold_sol, 415.0 + 280.0, 1e-9);
    EXPECT_NEAR(t.realized_pnl, 195.0, 1e-9);
    EXPECT_EQ(std::llround(t.total_fees_sol * 1e9), 10'000) << "each step's transaction";
    expect_money_rule(t);

    // Only the first step is announced; the closing one ends the call.
    EXPECT_EQ(announced(id), 1);
    EXPECT_EQ(neighbours_.payload_of("take-profit-executed")->value("step", 0), 1);
    EXPECT_TRUE(console_.contains("✅ [TP-COMPLETE] Jupiter Ultra handles ATA closure automatically"));
    EXPECT_FALSE(saw_event_named("trade-closed"));
}

// The full sales of a real trade through the same call: the forced stop
// loss and the trailing stop, to a closed trade on the swap's amounts.
TEST_F(RealStepTest, ARealForcedStopLossAndARealTrailingStopCloseTheTradeOnTheSwapsAmounts) {
    struct Case {
        const char* name;
        double cache_price;
        double peak;
        double sold_sol;  // the swap's proceeds for the 1000 tokens
        double fees;      // booked: the network fee of the sale's transaction
        const char* reason_start;
        bool announced;  // "trade-closed": the full sale only; both send the notice
    };
    const std::vector<Case> cases = {
        {"forced stop loss", 0.3, 0.0, 290.0, 0.000005, "🚨 FORCE STOP LOSS -40.00%", false},
        {"trailing stop", 0.6, 40.0, 610.0, 0.000005, "🔒 TRAILING STOP 20.00%", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_.global.trailing_stop_enabled = true;
        chain_held_ = 1000.0;
        answer_sale(1000.0, c.sold_sol);
        const std::string id = put({.amount_sol = 500.0, .tokens = 1000.0, .mode = "real", .max_change_pct = c.peak});
        price(c.cache_price);
        ASSERT_TRUE(check_real(id));
        const model::TradeRecord t = stored(id);
        ASSERT_EQ(t.status, model::TradeStatus::closed);
        EXPECT_THAT(t.close_reason.value_or(""), StartsWith(c.reason_start));
        EXPECT_NEAR(t.total_sold_sol, c.sold_sol, 1e-9);
        EXPECT_NEAR(t.realized_pnl, c.sold_sol - 500.0, 1e-9);
        EXPECT_NEAR(t.total_fees_sol, c.fees, 1e-12);
        EXPECT_NEAR(t.net_pnl, t.realized_pnl - c.fees, 1e-9);
        EXPECT_LE(requests_.back().amount_tokens, 1000.0);
        expect_money_rule(t);
        bool closed_event = false;
        for (const auto& line : event_lines()) closed_event |= line == "trade-closed " + id;
        EXPECT_EQ(closed_event, c.announced);
        EXPECT_EQ(std::count(notices_.begin(), notices_.end(), id), 1);
        // Sold once: the next call stops at the closed guard.
        const std::size_t orders = service_.orders().size();
        EXPECT_FALSE(check_real(id));
        EXPECT_EQ(service_.orders().size(), orders);
    }
}

// Another path books what a sale of the engine is about to sell, after the
// engine's check claimed the trade on its copy and while the sale is under
// way (the chain's poll recording an earlier swap of the step; a close by
// another seller): the sale decides on the trade as stored at the moment it
// would swap, and sells nothing the store no longer owes. The wallet still
// holds tokens of the mint (what the step left; a later position's), which a
// second swap would sell and no trade would book.
TEST_F(RealStepTest, WhatAnotherPathBookedMeanwhileIsNeverSoldAgain) {
    struct Case {
        const char* name;
        double cache_price;  // what the check decides on
        std::function<core::Task<core::Status>(const std::string& id)> book_elsewhere;
        double held_after;  // the wallet's tokens of the mint once that is booked
        model::TradeStatus status;
        double sold_sol;  // what the other path booked, and nothing more
    };
    const std::vector<Case> cases = {
        {"a step, booked by the chain's poll", 0.6,
         [this](const std::string& id) {
             return trades::execute_take_profit_step(*pool_, neighbours_.make(),
                                                     database::StepSale{.trade_id = id,
                                                                        .step_id = "s1",
                                                                        .sell_price = 415.0 / 600.0,
                                                                        .sol_received = 415.0,
                                                                        .fees = 0.000005});
         },
         400.0, model::TradeStatus::partial, 415.0},
        {"the whole trade, closed by another seller", 0.3,
         [this](const std::string& id) {
             return trades::close_trade_with_fees(*pool_, database::SaleClose{.trade_id = id,
                                                                               .close_reason = "Manual close",
                                                                               .sell_price = 0.29,
                                                                               .sale_proceeds_sol = 290.0,
                                                                               .sale_fees_sol = 0.000005,
                                                                               .effective_sell_price = 0.29});
         },
         1000.0, model::TradeStatus::closed, 290.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chain_held_ = 1000.0;
        const std::string id = put(real_steps_trade());
        price(c.cache_price);
        while_balance_read_ = [this, &c, id]() -> core::Task<void> {
            auto booking = c.book_elsewhere(id);
            const core::Status booked = co_await std::move(booking);
            EXPECT_TRUE(booked) << booked.error();
            chain_held_ = c.held_after;
        };
        const std::size_t orders = service_.orders().size();
        IndividualSellEngine e = real_engine(id);
        double last = last_reported_;
        const core::Status checked = run(check_sell_conditions(e, app_, 1, clock_.now(), last, false));
        core::VirtualClock::run_ready(io_);
        EXPECT_FALSE(while_balance_read_) << "the sale reached the wallet's balance";

        EXPECT_TRUE(checked || checked.error_kind() == core::ErrorKind::already_closed) << checked.error();
        EXPECT_TRUE(requests_.empty()) << "sold again";
        EXPECT_EQ(service_.orders().size(), orders);
        const model::TradeRecord t = stored(id);
        EXPECT_EQ(t.status, c.status);
        EXPECT_NEAR(t.total_sold_sol, c.sold_sol, 1e-9);
        EXPECT_NEAR(t.total_fees_sol, 0.000005, 1e-12);
        expect_money_rule(t);
        EXPECT_FALSE(find_unrecorded_sale(id, "s1"));
        EXPECT_FALSE(find_unrecorded_sale(id, ""));
        // Nothing failed: the next sale waits for no pause.
        EXPECT_FALSE(real_sale_wait_left(e.backoff, clock_.now()));
        requests_.clear();
    }
}

}  // namespace
}  // namespace vexarin::trading::test
