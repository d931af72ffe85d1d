// The own-transaction detection behind the feed's message handling: a feed
// message that names the wallet as trader is only a hint, and a forged one
// changes nothing stored; and while a detection waits on a slow chain, the
// feed's handling goes on with its messages.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "database_pool/seeded_pool.hpp"
#include "feed/message_fixture.hpp"
#include "support/json_rpc_fake.hpp"
#include "support/test_data.hpp"
#include "swap/chain_rpc.hpp"
#include "swap/chain_transaction.hpp"
#include "swap/fetch_drive.hpp"
#include "swap/own_tx_detector.hpp"
#include "swap/sent_signatures.hpp"

namespace vexarin::swap::test {
namespace {

using database_pool::test::Columns;
using feed::test::Json;
using nlohmann::json;

const std::string kWallet = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
constexpr const char* kMint = "MintFo11owed111111111111111111111111111pump";

// Holds the provider's answers until the test opens it; tells when a request
// is waiting. Opens itself when destroyed.
class AnswerLatch {
public:
    ~AnswerLatch() { open(); }
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return opened_; });
    }
    int arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    void wait_arrived(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool opened_ = false;
};

json confirmed_buy(const std::string& signature) {
    return chain_swap({.signature = signature, .wallet = kWallet, .mint = kMint, .lamports_before = 1'500'000'000,
                       .lamports_after = 1'000'000'000, .wallet_units_after = 1'000'000'000'000,
                       .wallet_entry_before = false});
}

class OwnTxFeedTest : public feed::test::FeedHandlerTest {
protected:
    void SetUp() override {
        FeedHandlerTest::SetUp();
        capture_.emplace();
        follow(kMint);
        store_row(feed::test::token_row(kMint));
        wallet_key_ = kWallet;
        Columns trade = {{"mint", std::string(kMint)}, {"mode", std::string("real")}, {"amount_sol", 0.5},
                         {"buy_price", 0.0000004}, {"original_token_amount", 1'250'000.0},
                         {"remaining_token_amount", 1'250'000.0}};
        database_pool::test::put_trade(side(), "real-1", trade);
        database_pool::test::forget_cached_answers(*pool_);
        helius_.answer("getTransaction", testing::RpcAnswer{nullptr, [this](const json& call) {
                           const std::string signature = call["params"][0].get<std::string>();
                           if (held_.contains(signature)) latch_->arrive_and_wait();
                           json result = chain_.contains(signature) ? chain_.at(signature) : json(nullptr);
                           return testing::HttpResponse::json(
                               {{"id", call["id"]}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
                       }});
    }
    void TearDown() override {
        latch_->open();
        handler_.reset();
        detection_.reset();
        FeedHandlerTest::TearDown();
    }

    // The feed's handler with the real detection plugged in.
    feed::FeedMessageHandler& feed_handler() {
        if (!handler_) {
            OwnTxServices s;
            s.fetch.http = make_chain_rpc_http();
            s.fetch.endpoint = endpoint_of(helius_);
            s.fetch.clock = &fetch_clock_;
            s.api_key = [] { return std::optional<std::string>("test-key"); };
            s.executor = io_.get_executor();
            s.print = [](std::string_view) {};
            s.finished = [this](const OwnTxOutcome& outcome) {
                std::lock_guard lock(mutex_);
                outcomes_.push_back(outcome);
            };
            detection_ = std::make_shared<OwnTxDetection>(std::move(s));
            feed::FeedMessageServices services = this->services();
            services.own_tx = [this] { return detection_; };
            handler_ = std::make_unique<feed::FeedMessageHandler>(std::move(services), tasks_);
        }
        return *handler_;
    }

    core::Status feed(const Json& message) { return run(feed_handler().process_message(message.dump())); }

    // Handles one message while the provider holds a detection's request:
    // nothing when the handling is left waiting on it (nothing else to run
    // once the provider has the request).
    std::optional<core::Status> feed_past_held_request(const Json& message) {
        auto handling = core::test::spawn(io_, feed_handler().process_message(message.dump()));
        while (handling->pending()) {
            io_.restart();
            if (io_.run_one_for(std::chrono::milliseconds(1)) == 0 && latch_->arrived() > 0 && io_.poll() == 0) {
                return std::nullopt;
            }
        }
        return *handling->value;
    }

    static Json message(const std::string& signature, std::string trader = kWallet) {
        Json m = Json::parse(testing::read_test_data("feed", "trade_buy.json"));
        m["mint"] = kMint;
        m["signature"] = signature;
        m["traderPublicKey"] = std::move(trader);
        return m;
    }

    std::size_t outcome_count() {
        std::lock_guard lock(mutex_);
        return outcomes_.size();
    }

    // Runs the runtime until `n` detections have ended, moving the fetch's
    // clock only when it waits on it alone.
    void await_outcomes(std::size_t n) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (outcome_count() < n && std::chrono::steady_clock::now() < give_up) {
            io_.restart();
            io_.run_one_for(std::chrono::milliseconds(1));
            core::VirtualClock::run_ready(io_);
            if (outcome_count() < n && fetch_waits_on_clock_only(*capture_, helius_)) {
                if (const auto next = fetch_clock_.next_deadline()) {
                    fetch_clock_.advance_to(*next);
                    core::VirtualClock::run_ready(io_);
                }
            }
        }
        ASSERT_EQ(outcome_count(), n);
    }

    std::string trade_row() {
        return text("SELECT status || ' ' || buy_price || ' ' || amount_sol || ' ' || ifnull(signature, '-') || ' ' || "
                    "original_token_amount FROM trades WHERE id = 'real-1'");
    }

    testing::JsonRpcFake helius_;
    std::map<std::string, json> chain_;       // set before the provider is asked
    std::set<std::string> held_;              // signatures whose answers wait for the latch
    std::shared_ptr<AnswerLatch> latch_ = std::make_shared<AnswerLatch>();
    core::VirtualClock fetch_clock_;
    std::optional<core::LogCapture> capture_;
    std::shared_ptr<OwnTxDetection> detection_;
    std::unique_ptr<feed::FeedMessageHandler> handler_;
    std::mutex mutex_;
    std::vector<OwnTxOutcome> outcomes_;
};

TEST_F(OwnTxFeedTest, AForgedOwnTradeChangesNothingStored) {
    struct Case {
        const char* name;
        bool sent_by_agent;
        std::optional<std::string> fee_payer;  // the chain's transaction, paid for by this key; none: unknown
        OwnTxVerdict verdict;
        std::size_t provider_calls;
    };
    const Case cases[] = {
        {"a signature the agent never sent", false, kWallet, OwnTxVerdict::not_sent, 0},
        {"sent, but no such transaction on chain", true, std::nullopt, OwnTxVerdict::not_confirmed, 2},
        {"sent, but paid for by another key", true, "2ojv9BAiHUrvsm9gxDe7fJSzbNZSJcxZvf8dqmWGHG8S",
         OwnTxVerdict::not_verified, 1},
    };
    const std::string before = trade_row();
    std::uint8_t seed = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string signature = signature_of(seed++);
        if (c.sent_by_agent) note_sent_swap(signature, SwapSide::buy, kMint);
        if (c.fee_payer) {
            json tx = confirmed_buy(signature);
            tx["transaction"]["message"]["accountKeys"][0]["pubkey"] = *c.fee_payer;
            chain_[signature] = tx;
        }
        const std::size_t calls_before = helius_.call_count();
        const std::size_t outcomes_before = outcome_count();
        capture_.emplace();

        ASSERT_TRUE(feed(message(signature)));
        await_outcomes(outcomes_before + 1);
        EXPECT_EQ(outcomes_.back().verdict, c.verdict);
        EXPECT_EQ(helius_.call_count() - calls_before, c.provider_calls);
        EXPECT_EQ(trade_row(), before);
        // The feed's own record of the trade is stored as any other.
        EXPECT_EQ(text("SELECT trader_public_key FROM raw_transactions WHERE signature = '" + signature + "'"), kWallet);
    }
    EXPECT_EQ(before, "open 4.0e-07 0.5 - 1250000.0");
}

TEST_F(OwnTxFeedTest, TheFeedGoesOnWhileADetectionWaitsOnTheChain) {
    const std::string ours = signature_of(70);
    note_sent_swap(ours, SwapSide::buy, kMint);
    chain_[ours] = confirmed_buy(ours);
    held_.insert(ours);

    // The handling of our trade ends with the provider still holding its answer.
    const auto handled = feed_past_held_request(message(ours));
    ASSERT_TRUE(handled) << "the feed's handling waits for the chain";
    EXPECT_TRUE(*handled);
    latch_->wait_arrived(1);
    EXPECT_EQ(outcome_count(), 0u);
    EXPECT_EQ(radar_->seen.size(), 1u) << "the trade went on to the radar without waiting";

    // Later messages are handled to their end meanwhile.
    for (std::uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(feed(message(signature_of(71 + i), "SomeTrader" + std::to_string(i))));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), 4);
    EXPECT_EQ(radar_->seen.size(), 4u);
    EXPECT_EQ(outcome_count(), 0u) << "the detection is still waiting";
    EXPECT_EQ(trade_row(), "open 4.0e-07 0.5 - 1250000.0");

    latch_->open();
    await_outcomes(1);
    // No trade names the buy: its own procedure books it, never the detection.
    EXPECT_EQ(outcomes_.back().verdict, OwnTxVerdict::no_trade);
    EXPECT_EQ(trade_row(), "open 4.0e-07 0.5 - 1250000.0");
}

}  // namespace
}  // namespace vexarin::swap::test
