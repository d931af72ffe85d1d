// An automatic real buy whose execute answer never comes within the limit:
// the mint stays in flight while the chain is asked about the signature (no
// second buy of it goes out), and once the chain says the swap landed the
// trade is stored from the chain's amounts, with its sell engine, and the
// swap's intent is settled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <stdexcept>

#include "buy_execution_fixture.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/metadata_jobs.hpp"
#include "support/json_rpc_fake.hpp"
#include "swap/chain_transaction.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/swap_intents.hpp"
#include "trading/buy_in_flight.hpp"

namespace vexarin::trading::test {
namespace {

using namespace std::chrono_literals;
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
                                                       shape.mint = kTestMint;
                                                       shape.lamports_before = 2'000'000'000;
                                                       shape.lamports_after = 1'899'995'000;
                                                       shape.wallet_units_after = 3'527'032'240'000;
                                                       shape.wallet_entry_before = false;
                                                       return RpcAnswer::result(chain_swap(shape)).make(call["id"]);
                                                   }});
        helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(nullptr)));
        service_.answer_execute(ExecuteAnswer::slow());
    }

    BuyExecutionServices late_services() {
        BuyExecutionServices s = buy_services();
        s.real.ultra_client = [this] {
            auto client = std::make_shared<swap::JupiterUltraClient>(
                service_.base_url(), swap::JupiterUltraClient::shared_http(), swap::test::make_swap_wallet(4).public_key);
            client->set_answer_limit(kAnswerLimit, refresh_clock_);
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
    template <typename Done>
    void pump(Done done) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            io_.restart();
            io_.run_one_for(1ms);
            core::VirtualClock::run_ready(io_);
            if (done()) break;
            if (const auto next = refresh_clock_.next_deadline()) {
                const auto d = *next - refresh_clock_.now();
                // The answer's limit passes only once the service holds the request.
                const bool held = d == kAnswerLimit && !service_.executes().empty();
                if (held || d == swap::SIGNATURE_POLL_PAUSE || d == swap::POST_TRADE_BALANCE_DELAY) {
                    refresh_clock_.advance_to(*next);
                    core::VirtualClock::run_ready(io_);
                }
            }
        }
        if (!done()) throw std::runtime_error("the buy never got there");
    }

    JsonRpcFake helius_;
    swap::SettingsValues settings_;
};

TEST_F(LateBuyTest, ALateBuyStaysInFlightUntilTheChainSaysItLandedAndIsThenStoredWithItsEngine) {
    const BuyExecutionServices s = late_services();
    auto first = core::test::spawn(io_, execute_buy(s, BuyOrder{.token = frog_token()}));
    // The answer limit has passed and the chain does not know the signature yet.
    pump([&] { return helius_.calls("getSignatureStatuses").size() >= 2; });
    ASSERT_FALSE(first->finished());
    EXPECT_TRUE(buys_in_flight().in_flight(kTestMint));
    EXPECT_EQ(service_.executes().size(), 1u);

    // The next scan meanwhile: skipped before any order.
    const std::size_t orders = service_.orders().size();
    auto second = core::test::spawn(io_, execute_buy(s, BuyOrder{.token = frog_token()}));
    pump([&] { return second->finished(); });
    ASSERT_TRUE(second->value);
    ASSERT_TRUE(*second->value) << second->value->error();
    EXPECT_FALSE(**second->value);
    EXPECT_EQ(service_.orders().size(), orders);

    // The chain now knows it: the trade is stored from what the chain moved.
    helius_.answer("getSignatureStatuses",
                   RpcAnswer::result(statuses({{"confirmationStatus", "confirmed"}, {"err", nullptr}, {"slot", 1}})));
    pump([&] { return first->finished(); });
    if (first->error) std::rethrow_exception(first->error);
    ASSERT_TRUE(*first->value) << first->value->error();
    ASSERT_TRUE(**first->value);
    const std::string id = ***first->value;
    const auto trade = stored(id);
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->mode, model::TradeMode::real);
    EXPECT_EQ(trade->status, model::TradeStatus::open);
    EXPECT_DOUBLE_EQ(trade->original_token_amount, 3'527'032.24);
    EXPECT_DOUBLE_EQ(trade->buy_price, 0.1 / 3'527'032.24);
    ASSERT_TRUE(trade->signature);
    EXPECT_EQ(helius_.calls("getTransaction").at(0)["params"][0], *trade->signature);
    EXPECT_EQ(starter_->started, std::vector<std::string>{id});
    EXPECT_FALSE(buys_in_flight().in_flight(kTestMint));
    auto open = run(swap::open_swap_intents(*pool_));
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->empty()) << "settled once the trade is stored";
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
}

}  // namespace
}  // namespace vexarin::trading::test
