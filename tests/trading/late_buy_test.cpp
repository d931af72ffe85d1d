// An automatic real buy whose execute answer never comes within the limit, or
// does not rule out its landing: the buy ends at once and the chain is asked
// about the signature on a task of its own, the mint staying in flight
// meanwhile (no second buy of it goes out, other tokens are bought); once the
// chain says the swap landed, the trade is stored from the chain's amounts,
// with its sell engine, and the swap's intent is settled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>

#include "buy_execution_fixture.hpp"
#include "balances/buy_reservations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/metadata_jobs.hpp"
#include "support/json_rpc_fake.hpp"
#include "database_pool/boxed_operations.hpp"
#include "swap/chain_transaction.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/swap_intents.hpp"
#include "trading/buy_cost.hpp"
#include "trading/buy_in_flight.hpp"
#include "trading/swap_recovery.hpp"

namespace vexarin::trading::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using swap::test::kTestMint;
using testing::ExecuteAnswer;
using testing::JsonRpcFake;
using testing::RpcAnswer;

constexpr auto kAnswerLimit = 2s;

Json statuses(Json status) { return {{"context", {{"slot", 312'456'800}}}, {"value", Json::array({status})}}; }

class LateBuyTest : public BuyExecutionTest {
protected:
    void SetUp() override {
        BuyExecutionTest::SetUp();
        if (HasFatalFailure()) return;
        config_.global.trading_mode = "real";
        // The mint's decimals are known: the buy is priced without a lookup.
        model::TokenMetadata metadata;
        metadata.mint = kTestMint;
        metadata.uri = "https://ipfs.io/ipfs/frog";
        metadata.decimals = 6;
        ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})));
        settings_["HELIUS_RPC_URL"] = helius_.url("/?api-key=s3cr3t");
        helius_.answer("getTransaction", RpcAnswer{{}, [this](const Json& call) {
                                                       swap::test::ChainSwapShape shape;
                                                       shape.signature = call["params"][0].get<std::string>();
                                                       shape.wallet = wallet_.public_key;
                                                       shape.mint = chain_mint_;
                                                       shape.lamports_before = 2'000'000'000;
                                                       shape.lamports_after = 1'899'995'000;
                                                       shape.wallet_units_after = 3'527'032'240'000;
                                                       shape.wallet_entry_before = false;
                                                       return RpcAnswer::result(chain_swap(shape)).make(call["id"]);
                                                   }});
        helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(nullptr)));
        // The buys' blockhashes are past, as a node says once they aged out.
        helius_.answer("isBlockhashValid", RpcAnswer::result({{"context", {{"slot", 1}}}, {"value", false}}));
        service_.answer_execute(ExecuteAnswer::slow());
    }

    BuyExecutionServices late_services() {
        BuyExecutionServices s = buy_services();
        s.real.ultra_client = [this] {
            auto client = std::make_shared<swap::JupiterUltraClient>(
                service_.base_url(), swap::JupiterUltraClient::shared_http(), swap::test::make_swap_wallet(4).public_key);
            client->set_answer_limit(kAnswerLimit, refresh_clock_);
            client->set_order_accounts(order_chain_.reader());
            return std::shared_ptr<const swap::JupiterUltraClient>(std::move(client));
        };
        s.real.chain.http = swap::make_chain_rpc_http();
        s.real.chain.load_settings = [this]() -> core::Result<swap::SettingsValues> { return settings_; };
        s.real.chain.clock = &refresh_clock_;
        s.real.now_ms = [] { return kNow; };
        return s;
    }

    // Runs the loop until `done`; virtual time moves only while the buy waits
    // on it alone (the held answer's limit, a pause between status polls, the
    // balance refresh's delay), never while a loopback answer is on its way.
    // On another clock (another buy's), the answer's limit never passes: its
    // answer comes at once.
    template <typename Done>
    void pump(Done done) {
        pump(done, refresh_clock_, true);
    }
    template <typename Done>
    void pump(Done done, core::VirtualClock& clock) {
        pump(done, clock, false);
    }
    template <typename Done>
    void pump(Done done, core::VirtualClock& clock, bool answer_limit_passes) {
        const std::size_t executes_before = service_.executes().size();
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            io_.restart();
            io_.run_one_for(1ms);
            core::VirtualClock::run_ready(io_);
            if (done()) break;
            if (const auto next = clock.next_deadline()) {
                const auto d = *next - clock.now();
                // The answer's limit passes only once the service holds the request.
                const bool held =
                    answer_limit_passes && d == kAnswerLimit && service_.executes().size() > executes_before;
                if (held || d == swap::SIGNATURE_POLL_PAUSE || d == SWAP_POLL_PAUSE ||
                    d == swap::POST_TRADE_BALANCE_DELAY) {
                    clock.advance_to(*next);
                    core::VirtualClock::run_ready(io_);
                }
            }
        }
        if (!done()) throw std::runtime_error("the buy never got there");
    }

    JsonRpcFake helius_;
    // The mint whose tokens the next transaction read brought the wallet.
    std::string chain_mint_ = kTestMint;
    swap::SettingsValues settings_;
    core::VirtualClock other_clock_;
};

// A second token, known to the agent with its decimals.
const std::string& other_mint() {
    static const std::string mint = swap::test::make_swap_wallet(9).public_key;
    return mint;
}

TEST_F(LateBuyTest, ABuyWithoutADefiniteAnswerHoldsBackOnlyItsMintUntilTheChainSaysItLanded) {
    model::TokenMetadata metadata;
    metadata.mint = other_mint();
    metadata.uri = "https://ipfs.io/ipfs/other";
    metadata.decimals = 6;
    ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})));
    struct Case {
        const char* name;
        std::optional<ExecuteAnswer> answer;  // nothing: the standing answer, which never comes in time
    };
    const std::vector<Case> cases = {
        {"no answer within the limit", std::nullopt},
        {"an answer of HTTP 500 for a swap that landed", ExecuteAnswer::status(500, "upstream connect error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DELETE FROM trades");
        starter_->started.clear();
        helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(nullptr)));
        const std::size_t executes_before = service_.executes().size();
        if (c.answer) service_.then_execute(*c.answer);
        const BuyExecutionServices s = late_services();
        auto first = core::test::spawn(io_, execute_buy(s, BuyOrder{.token = frog_token()}));
        pump([&] { return first->finished(); });
        if (first->error) std::rethrow_exception(first->error);
        ASSERT_FALSE(*first->value);
        EXPECT_THAT(first->value->error(), HasSubstr("without a definite answer"));
        ASSERT_EQ(service_.executes().size(), executes_before + 1);
        const std::string signature =
            testing::first_signature(Json::parse(service_.executes().back().body)["signedTransaction"].get<std::string>());
        EXPECT_TRUE(buys_in_flight().in_flight(kTestMint));
        auto open = run(swap::open_swap_intents(*pool_));
        ASSERT_TRUE(open);
        ASSERT_EQ(open->size(), 1u);
        EXPECT_EQ((*open)[0].signature, signature);

        // Another token meanwhile is bought at once. Its buy runs on a clock
        // of its own: the first one's status polls wait while it does.
        service_.then_execute(ExecuteAnswer::success());
        BuyExecutionServices other_services = late_services();
        other_services.real.refresh.clock = &other_clock_;
        other_services.real.chain.clock = &other_clock_;
        other_services.real.ultra_client = [this] {
            auto client = std::make_shared<swap::JupiterUltraClient>(
                service_.base_url(), swap::JupiterUltraClient::shared_http(), swap::test::make_swap_wallet(4).public_key);
            client->set_answer_limit(kAnswerLimit, other_clock_);
            client->set_order_accounts(order_chain_.reader());
            return std::shared_ptr<const swap::JupiterUltraClient>(std::move(client));
        };
        model::LiveTokenData other_token = frog_token();
        other_token.mint = other_mint();
        other_token.symbol = "OTHER";
        // Its transaction bought the other token.
        chain_mint_ = other_mint();
        auto other = core::test::spawn(io_, execute_buy(other_services, BuyOrder{.token = other_token}));
        pump([&] { return other->finished(); }, other_clock_);
        chain_mint_ = kTestMint;
        if (other->error) std::rethrow_exception(other->error);
        ASSERT_TRUE(*other->value) << other->value->error();
        ASSERT_TRUE(**other->value);
        const std::string other_id = ***other->value;
        EXPECT_EQ(starter_->started, std::vector<std::string>{other_id});

        // The same mint meanwhile: skipped before any order.
        const std::size_t orders = service_.orders().size();
        auto second = core::test::spawn(io_, execute_buy(s, BuyOrder{.token = frog_token()}));
        pump([&] { return second->finished(); }, other_clock_);
        ASSERT_TRUE(second->value);
        ASSERT_TRUE(*second->value) << second->value->error();
        EXPECT_FALSE(**second->value);
        EXPECT_EQ(service_.orders().size(), orders);

        // The chain now knows it: the trade is stored once from what the
        // chain moved, with its sell engine, and the mint is free again.
        helius_.answer("getSignatureStatuses",
                       RpcAnswer::result(statuses({{"confirmationStatus", "confirmed"}, {"err", nullptr}, {"slot", 1}})));
        pump([&] { return starter_->started.size() == 2 && !buys_in_flight().in_flight(kTestMint); });
        const std::string id = starter_->started[1];
        const auto trade = stored(id);
        ASSERT_TRUE(trade);
        EXPECT_EQ(trade->mint, kTestMint);
        EXPECT_EQ(trade->mode, model::TradeMode::real);
        EXPECT_EQ(trade->status, model::TradeStatus::open);
        EXPECT_DOUBLE_EQ(trade->original_token_amount, 3'527'032.24);
        EXPECT_DOUBLE_EQ(trade->buy_price, 0.1 / 3'527'032.24);
        EXPECT_DOUBLE_EQ(trade->total_fees_sol, 0.000005);
        EXPECT_EQ(trade->signature, signature);
        open = run(swap::open_swap_intents(*pool_));
        ASSERT_TRUE(open);
        EXPECT_TRUE(open->empty()) << "settled once the trade is stored";
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE mint = '" + std::string(kTestMint) + "'"), 1);
    }
}

// The SOL an unanswered buy reserved stays reserved while its swap may have
// spent it, as its mint stays claimed, and goes once the chain has said what
// became of the swap (here: it landed, and its trade is stored).
TEST_F(LateBuyTest, AnUnansweredBuyHoldsItsReservationUntilItsSwapIsResolved) {
    BuyExecutionServices s = late_services();
    s.available_sol = []() -> core::Task<core::Result<double>> { co_return 10.0; };
    auto first = core::test::spawn(io_, execute_buy(s, BuyOrder{.token = frog_token()}));
    pump([&] { return first->finished(); });
    if (first->error) std::rethrow_exception(first->error);
    ASSERT_FALSE(*first->value);
    EXPECT_THAT(first->value->error(), HasSubstr("without a definite answer"));
    EXPECT_TRUE(buys_in_flight().in_flight(kTestMint));
    EXPECT_DOUBLE_EQ(balances::buy_reservations().reserved(), buy_cost_sol(model::TradeMode::real, 0.1));
    EXPECT_GT(balances::buy_reservations().reserved(), 0.1) << "the amount and its fee";

    helius_.answer("getSignatureStatuses",
                   RpcAnswer::result(statuses({{"confirmationStatus", "confirmed"}, {"err", nullptr}, {"slot", 1}})));
    pump([&] { return starter_->started.size() == 1 && !buys_in_flight().in_flight(kTestMint); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
    EXPECT_DOUBLE_EQ(balances::buy_reservations().reserved(), 0.0);
}

// The chain reports the buy's signature below "confirmed" once, then knows
// it no more (its fork dropped): once its blockhash can no longer be used
// and the give-up of the wait for a status has passed, the swap is over. Its
// intent is cleared, and the mint's claim and the SOL the buy reserved go
// with it: the next buy of the token is not held back for the rest of the run.
TEST_F(LateBuyTest, ABuyTheChainReportedOnceThenDroppedLetsGoOfItsMintAndItsSol) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    helius_.answer("getSignatureStatuses", RpcAnswer{{}, [asked](const Json& call) {
                       const Json processed = {{"confirmationStatus", "processed"}, {"err", nullptr}, {"slot", 1}};
                       const bool first = asked->fetch_add(1) == 0;
                       return RpcAnswer::result(statuses(first ? processed : Json(nullptr))).make(call["id"]);
                   }});
    BuyExecutionServices s = late_services();
    s.available_sol = []() -> core::Task<core::Result<double>> { co_return 10.0; };
    auto buying = core::test::spawn(io_, execute_buy(s, BuyOrder{.token = frog_token()}));
    pump([&] { return buying->finished(); });
    if (buying->error) std::rethrow_exception(buying->error);
    ASSERT_FALSE(*buying->value);
    EXPECT_THAT(buying->value->error(), HasSubstr("without a definite answer"));
    ASSERT_TRUE(buys_in_flight().in_flight(kTestMint));
    ASSERT_GT(balances::buy_reservations().reserved(), 0.1);
    const auto answered_at = refresh_clock_.now();

    pump([&] { return !buys_in_flight().in_flight(kTestMint) && balances::buy_reservations().reserved() == 0.0; });
    const auto give_up = swap::BLOCKHASH_LIFETIME + swap::UNREACHABLE_PROVIDER_LIMIT;
    EXPECT_GE(refresh_clock_.now() - answered_at, give_up) << "reported once: it may still have confirmed until then";
    EXPECT_LT(refresh_clock_.now() - answered_at, give_up + SWAP_POLL_PAUSE);
    EXPECT_GE(asked->load(), 2);
    auto open = run(swap::open_swap_intents(*pool_));
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
    EXPECT_TRUE(helius_.calls("getTransaction").empty());
    EXPECT_TRUE(starter_->started.empty());
}

// A buy the poll settles is finished as one answered at once: the wallet's
// balance is read from the chain and stored as the real balance while the
// buy still holds its reservation, so that the next buy is never checked
// against SOL the swap already spent, whether the swap landed or failed on
// chain (its fee paid all the same).
TEST_F(LateBuyTest, ABuySettledByThePollStoresTheChainBalanceBeforeItsReservationGoes) {
    struct Case {
        const char* name;
        Json status;
        std::int64_t chain_lamports;  // the wallet's SOL after the swap
        std::size_t trades;
    };
    const std::vector<Case> cases = {
        {"landed", {{"confirmationStatus", "confirmed"}, {"err", nullptr}, {"slot", 1}}, 1'899'995'000, 1},
        {"failed on chain",
         {{"confirmationStatus", "confirmed"}, {"err", {{"InstructionError", {2, "Custom"}}}}, {"slot", 1}},
         1'999'995'000,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DELETE FROM trades");
        side().exec("DELETE FROM swap_intents");
        starter_->started.clear();
        helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(nullptr)));
        balance_ = Json{{"sol_balance", static_cast<double>(c.chain_lamports) / 1e9}};
        BuyExecutionServices s = late_services();
        s.available_sol = []() -> core::Task<core::Result<double>> { co_return 10.0; };
        // What the buy still held while the chain balance was read.
        auto held_at_reads = std::make_shared<std::vector<double>>();
        s.real.refresh.read_balance = [held_at_reads, read = s.real.read_balance](std::string key) {
            held_at_reads->push_back(balances::buy_reservations().reserved());
            return read(std::move(key));
        };
        auto buying = core::test::spawn(io_, execute_buy(s, BuyOrder{.token = frog_token()}));
        pump([&] { return buying->finished(); });
        if (buying->error) std::rethrow_exception(buying->error);
        ASSERT_FALSE(*buying->value);
        ASSERT_GT(balances::buy_reservations().reserved(), 0.1);
        held_at_reads->clear();

        helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(c.status)));
        pump([&] { return !buys_in_flight().in_flight(kTestMint) && balances::buy_reservations().reserved() == 0.0; });
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), static_cast<std::int64_t>(c.trades));
        ASSERT_FALSE(held_at_reads->empty()) << "the chain balance was never read";
        EXPECT_GT(held_at_reads->front(), 0.1) << "read while the buy held its reservation";
        auto stored = run(database_pool::get_config(*pool_, "initial_balance_real"));
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ(std::llround(std::stod(**stored) * 1e9), c.chain_lamports) << "the chain's balance, to the lamport";
        pump([&] { return starter_->started.size() == c.trades; });
    }
}

}  // namespace
}  // namespace vexarin::trading::test
