// A real swap whose execute answer never comes: it is written down (intent,
// then signature) before it leaves, and resolved by its signature's status on
// chain. A landed swap is answered from what the chain moved; a failed or
// expired one is over (its intent cleared); one the provider cannot tell
// about keeps its intent, and no second buy of the mint goes out meanwhile.
#include "swap/unanswered_swap.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "chain_transaction.hpp"
#include "real_trade_fixture.hpp"
#include "solana/transaction.hpp"
#include "support/json_rpc_fake.hpp"
#include "swap/real_buy.hpp"
#include "swap/real_sell.hpp"
#include "swap/swap_intents.hpp"
#include "virtual_drive.hpp"

namespace vexarin::swap::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ExecuteAnswer;
using testing::JsonRpcFake;
using testing::RpcAnswer;
using nlohmann::json;

// A landed transaction that is not the one the wallet signed.
constexpr const char* kOtherSignature =
    "5N1c8mYq7aCDpSUyZDVpWuu3YbdHcD9U3VJC1yE4Ctj5vJUWz8S9dbGt9oNV9HXx2BXJYZUQMLnrPcBbXJmjW2BL";

// Shorter than any limit of the chain calls, and unlike the poll pause.
constexpr auto kAnswerLimit = 2s;

json statuses(json status) { return {{"context", {{"slot", 312'456'800}}}, {"value", json::array({status})}}; }
json status(const char* level, json err = nullptr) {
    return {{"confirmationStatus", level}, {"confirmations", nullptr}, {"err", err}, {"slot", 312'456'789}};
}

class UnansweredSwapTest : public RealTradeTest {
protected:
    void SetUp() override {
        RealTradeTest::SetUp();
        settings_["HELIUS_RPC_URL"] = helius_.url("/?api-key=s3cr3t");
        // The swap lands as the fake's answer is held: 0.1 SOL for 3,527,032.24 tokens of 6 decimals.
        helius_.answer("getTransaction", RpcAnswer{{}, [this](const json& call) {
                                                       ChainSwapShape shape;
                                                       shape.signature = call["params"][0].get<std::string>();
                                                       shape.wallet = wallet_.public_key;
                                                       shape.mint = kTestMint;
                                                       shape.lamports_before = 2'000'000'000;
                                                       shape.lamports_after = sell_ ? 2'049'995'000 : 1'899'995'000;
                                                       shape.wallet_units_before = sell_ ? 3'527'032'240'000 : 0;
                                                       shape.wallet_units_after = sell_ ? 0 : 3'527'032'240'000;
                                                       shape.wallet_entry_before = sell_;
                                                       return RpcAnswer::result(chain_swap(shape)).make(call["id"]);
                                                   }});
        service_.answer_execute(ExecuteAnswer::slow());
        // As a node answers once the transaction's blockhash aged out.
        helius_.answer("isBlockhashValid", validity(0));
    }

    // isBlockhashValid as a node answers it: valid for the first `valid_asks`
    // calls, no longer valid after.
    static RpcAnswer validity(int valid_asks) {
        auto asked = std::make_shared<std::atomic<int>>(0);
        return RpcAnswer{{}, [asked, valid_asks](const json& call) {
                             const bool valid = asked->fetch_add(1) < valid_asks;
                             return RpcAnswer::result({{"context", {{"slot", 312'456'900}}}, {"value", valid}})
                                 .make(call["id"]);
                         }};
    }

    RealTradeServices late_services() {
        RealTradeServices s = services();
        s.ultra_client = [this] {
            auto client = std::make_shared<JupiterUltraClient>(service_.base_url(), JupiterUltraClient::shared_http(),
                                                               make_swap_wallet(4).public_key);
            client->set_answer_limit(kAnswerLimit, refresh_clock_);
            client->set_order_accounts(order_chain_.reader());
            return std::shared_ptr<const JupiterUltraClient>(std::move(client));
        };
        s.chain.http = make_chain_rpc_http();
        s.chain.load_settings = [this]() -> core::Result<SettingsValues> { return settings_; };
        s.chain.clock = &refresh_clock_;
        s.now_ms = [this] { return now_ms_; };
        s.resolve_from_chain = [this](std::int64_t intent_id) { polled_.push_back(intent_id); };
        return s;
    }

    // Virtual time moves only while the task waits on it alone: the held
    // execute answer's limit, a pause between status polls, the balance
    // refresh's delay; never while a loopback answer is on its way.
    template <typename T>
    T drive_late(core::Task<T> task) {
        return test::drive(io_, refresh_clock_, std::move(task), [this](core::VirtualClock& c) {
            const auto next = c.next_deadline();
            if (!next) return false;
            const auto d = *next - c.now();
            // The answer's limit passes only once the service holds the request.
            const bool held = d == kAnswerLimit && answer_held_ && service_.executes().size() > executes_before_;
            return held || d == SIGNATURE_POLL_PAUSE || d == POST_TRADE_BALANCE_DELAY;
        });
    }

    core::Result<core::Json> buy(std::string trade_json = {}) {
        const RealTradeServices s = late_services();
        executes_before_ = service_.executes().size();
        RealBuyRequest request{kTestMint, "FROG", "Frog", 0.1, 0.0000001, true};
        request.trade_id = "trade-late";
        request.trade_json = std::move(trade_json);
        return drive_late(execute_real_buy_trade(s, std::move(request)));
    }

    core::Result<core::Json> sell() {
        const RealTradeServices s = late_services();
        executes_before_ = service_.executes().size();
        RealSellRequest request{kTestMint, "FROG", "Frog", 3'527'032.24, 0.0, "trade-9"};
        request.recorded_by_caller = true;
        return drive_late(execute_real_sell_trade(s, std::move(request)));
    }

    // One swap of the tables below, the service answering at once with
    // `answer`: the sale when `sale`, else a buy of trade "trade-late".
    core::Result<core::Json> swap_answered(const ExecuteAnswer& answer, bool sale) {
        sell_ = sale;
        service_.then_execute(answer);
        return sale ? sell() : buy(R"({"id":"trade-late"})");
    }

    std::vector<database::SwapIntentRow> intents() {
        auto open = run(open_swap_intents(*pool_));
        EXPECT_TRUE(open);
        return open ? *open : std::vector<database::SwapIntentRow>{};
    }

    // The blockhash of the message the service was handed signed.
    std::string sent_blockhash() {
        const auto executes = service_.executes();
        if (executes.empty()) return {};
        const json body = json::parse(executes.back().body);
        auto tx = solana::decode_transaction_base64(body["signedTransaction"].get<std::string>());
        return tx ? tx->message.recent_blockhash.to_base58() : std::string();
    }

    // The signature of the transaction the service was handed.
    std::string sent_signature() {
        const auto executes = service_.executes();
        if (executes.empty()) return {};
        auto tx = solana::decode_transaction_base64(json::parse(executes.back().body)["signedTransaction"].get<std::string>());
        return tx ? tx->signatures.front().to_base58() : std::string();
    }

    JsonRpcFake helius_;
    SettingsValues settings_;
    std::int64_t now_ms_ = 1'700'000'000'000;
    bool sell_ = false;
    // The service holds its execute answer (the limit may pass).
    bool answer_held_ = true;
    std::size_t executes_before_ = 0;
    // The intents handed to the chain's poll.
    std::vector<std::int64_t> polled_;
};

TEST_F(UnansweredSwapTest, ABuyThatLandsWithoutAnAnswerIsAnsweredFromTheChain) {
    helius_.then("getSignatureStatuses", RpcAnswer::result(statuses(nullptr)));
    helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(status("finalized"))));
    const auto start = refresh_clock_.now();
    auto result = buy(R"({"id":"trade-late"})");
    ASSERT_TRUE(result) << result.error();
    // No balance refresh: the caller stores the balance with its trade and
    // announces it then, never before the trade is there to count.
    EXPECT_EQ(refresh_clock_.now() - start, kAnswerLimit + SIGNATURE_POLL_PAUSE);
    EXPECT_EQ(target_->announcements, 0);

    const std::string signature = sent_signature();
    ASSERT_FALSE(signature.empty());
    EXPECT_EQ((*result)["signature"], signature);
    EXPECT_EQ((*result)["success"], true);
    EXPECT_EQ((*result)["source"], "chain");
    // The SOL the wallet paid besides the network fee, and the tokens it gained.
    EXPECT_EQ((*result)["details"]["execution"]["inputAmountResult"], "100000000");
    EXPECT_EQ((*result)["details"]["execution"]["outputAmountResult"], "3527032240000");
    EXPECT_EQ((*result)["chain"]["fee_lamports"], 5000);
    EXPECT_EQ((*result)["chain"]["decimals"], 6);

    // The caller stores the trade, then settles the intent the answer names.
    const auto open = intents();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ((*result)[std::string(INTENT_KEY)], open[0].id);
    EXPECT_EQ(open[0].signature, signature);
    EXPECT_EQ(open[0].signed_at, now_ms_);
    EXPECT_EQ(open[0].trade_id, "trade-late");
    EXPECT_EQ(open[0].amount, 100'000'000u);
    const auto status_calls = helius_.calls("getSignatureStatuses");
    ASSERT_EQ(status_calls.size(), 2u);
    EXPECT_EQ(status_calls[0]["params"][0], json::array({signature}));
    ASSERT_EQ(helius_.calls("getTransaction").size(), 1u);
    EXPECT_EQ(helius_.calls("getTransaction")[0]["params"][0], signature);
}

// A swap that failed on chain paid its fee: the wallet's balance is read and
// stored again before the buyer lets its reservation go; one that never
// landed spent nothing. Never seen by the chain, it is over only once the
// chain says its blockhash is no longer valid (asked from BLOCKHASH_LIFETIME
// after signing on, about the blockhash of the message it signed), however
// long the blocks take; while the provider cannot say, it may still land:
// left unresolved, its intent kept.
TEST_F(UnansweredSwapTest, ASwapThatFailedOrExpiredIsOverAndItsIntentCleared) {
    struct Case {
        const char* name;
        RpcAnswer standing;
        RpcAnswer validity;
        const char* error;
        core::Clock::duration at_least;
        int balance_refreshes;
        bool kept = false;  // the intent stays open
    };
    const std::vector<Case> cases = {
        {"failed on chain", RpcAnswer::result(statuses(status("confirmed", {{"InstructionError", {2, "Custom"}}}))),
         validity(0), "failed on chain", kAnswerLimit, 1},
        {"never seen", RpcAnswer::result(statuses(nullptr)), validity(0), "expired without landing",
         kAnswerLimit + BLOCKHASH_LIFETIME, 0},
        {"never seen, its blockhash valid a minute past the lifetime (slow blocks)",
         RpcAnswer::result(statuses(nullptr)), validity(21), "expired without landing",
         kAnswerLimit + BLOCKHASH_LIFETIME + 20 * SIGNATURE_POLL_PAUSE, 0},
        {"never seen, the provider cannot tell whether its blockhash is valid", RpcAnswer::result(statuses(nullptr)),
         RpcAnswer::error(-32601, "Method not found"), "unresolved",
         kAnswerLimit + BLOCKHASH_LIFETIME + UNREACHABLE_PROVIDER_LIMIT, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        helius_.answer("getSignatureStatuses", c.standing);
        helius_.answer("isBlockhashValid", c.validity);
        const std::size_t validity_asks = helius_.calls("isBlockhashValid").size();
        const auto start = refresh_clock_.now();
        const int refreshes_before = target_->announcements;
        auto result = buy(R"({"id":"trade-late"})");
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(), ::testing::StartsWith("Swap " + sent_signature() + " " + c.error));
        EXPECT_GE(refresh_clock_.now() - start, c.at_least);
        EXPECT_TRUE(helius_.calls("getTransaction").empty());
        EXPECT_EQ(target_->announcements - refreshes_before, c.balance_refreshes);
        const auto asks = helius_.calls("isBlockhashValid");
        for (std::size_t i = validity_asks; i < asks.size(); ++i) {
            EXPECT_EQ(asks[i]["params"], json::array({sent_blockhash(), {{"commitment", "confirmed"}}}));
        }
        if (std::string_view(c.error) == "expired without landing") {
            EXPECT_GT(asks.size(), validity_asks);
        }
        const auto open = intents();
        if (!c.kept) {
            EXPECT_TRUE(open.empty());
            continue;
        }
        ASSERT_EQ(open.size(), 1u) << "it may still land: kept for the chain's poll";
        EXPECT_EQ(open[0].blockhash, sent_blockhash());
        ASSERT_TRUE(run(settle_swap_intent(*pool_, open[0].id)));
    }
}

// A signature the chain reports at any commitment may still land (or fail):
// it is never declared expired, whatever the blockhash's age. The chain is
// asked until it tells confirmed, finalized or failed; a status that never
// gets there leaves the swap unresolved, its intent kept for the next start.
TEST_F(UnansweredSwapTest, ASignatureTheChainReportsIsNeverDeclaredExpired) {
    // Polls that run past the blockhash's lifetime.
    constexpr int kPastLifetime = static_cast<int>(BLOCKHASH_LIFETIME / SIGNATURE_POLL_PAUSE) + 2;
    struct Case {
        const char* name;
        int processed_polls;  // answered "processed" this many times first
        json then;            // the status afterwards
        const char* error;    // nullptr: landed, answered from the chain
        core::Clock::duration at_least;
    };
    const std::vector<Case> cases = {
        {"processed past the lifetime, then confirmed", kPastLifetime, status("confirmed"), nullptr,
         kAnswerLimit + BLOCKHASH_LIFETIME},
        {"processed past the lifetime, then failed", kPastLifetime,
         status("confirmed", {{"InstructionError", {2, "Custom"}}}), "failed on chain",
         kAnswerLimit + BLOCKHASH_LIFETIME},
        {"processed for good", 1'000'000, nullptr, "unresolved",
         kAnswerLimit + BLOCKHASH_LIFETIME + UNREACHABLE_PROVIDER_LIMIT},
        {"processed once, then unknown", 1, nullptr, "unresolved",
         kAnswerLimit + BLOCKHASH_LIFETIME + UNREACHABLE_PROVIDER_LIMIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = std::make_shared<std::atomic<int>>(0);
        helius_.answer("getSignatureStatuses",
                       RpcAnswer{{}, [asked, c](const json& call) {
                                     const bool processed = asked->fetch_add(1) < c.processed_polls;
                                     const json answer = processed ? status("processed") : c.then;
                                     return RpcAnswer::result(statuses(answer)).make(call["id"]);
                                 }});
        const auto start = refresh_clock_.now();
        auto result = buy(R"({"id":"trade-late"})");
        const std::string signature = sent_signature();
        EXPECT_GE(refresh_clock_.now() - start, c.at_least);
        if (c.error == nullptr) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ((*result)["source"], "chain");
            EXPECT_EQ((*result)["signature"], signature);
        } else {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error(), HasSubstr("Swap " + signature + " " + c.error));
            EXPECT_NE(result.error(), "Swap " + signature + " expired without landing");
        }
        const auto open = intents();
        if (c.error != nullptr && std::string_view(c.error) == "failed on chain") {
            EXPECT_TRUE(open.empty());
            continue;
        }
        ASSERT_EQ(open.size(), 1u) << "kept for the caller that records it, or for the next start";
        EXPECT_EQ(open[0].signature, signature);
        ASSERT_TRUE(run(settle_swap_intent(*pool_, open[0].id)));
    }
}

// The status says landed, but the transaction the provider gives carries an
// error: the swap failed on chain, nothing moved but its fee, and it ends as
// failed with its intent cleared, never kept as unreadable.
TEST_F(UnansweredSwapTest, ALandedStatusWhoseTransactionFailedEndsTheSwapAsFailed) {
    helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(status("finalized"))));
    helius_.answer("getTransaction", RpcAnswer{{}, [this](const json& call) {
                                                   ChainSwapShape shape;
                                                   shape.signature = call["params"][0].get<std::string>();
                                                   shape.wallet = wallet_.public_key;
                                                   shape.mint = kTestMint;
                                                   shape.lamports_before = 2'000'000'000;
                                                   shape.lamports_after = 1'999'995'000;
                                                   json tx = chain_swap(shape);
                                                   tx["meta"]["err"] = {{"InstructionError", {2, {{"Custom", 6001}}}}};
                                                   return RpcAnswer::result(tx).make(call["id"]);
                                               }});
    auto result = buy(R"({"id":"trade-late"})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Swap " + sent_signature() + " failed on chain");
    EXPECT_EQ(result.error_kind(), core::ErrorKind::swap_failed_on_chain);
    EXPECT_TRUE(intents().empty());
}

TEST_F(UnansweredSwapTest, AnUnknownOutcomeKeepsTheIntentAndNoSecondBuyOfTheMintLeaves) {
    helius_.answer("getSignatureStatuses", RpcAnswer::status(503, "busy"));
    auto result = buy(R"({"id":"trade-late"})");
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), HasSubstr(" unresolved: "));
    const auto open = intents();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].signature, sent_signature());

    // The next scan, a retry or a manual buy: refused before any order.
    const std::size_t orders = service_.orders().size();
    auto again = buy(R"({"id":"trade-again"})");
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error(), HasSubstr("still unresolved"));
    EXPECT_EQ(service_.orders().size(), orders);
}

// A swap the chain failed whose transaction, and so its fee, is not readable
// yet: nothing moved, so the buy ends as failed at once, but its intent stays
// open, noted failed and handed to the chain's poll, until its fee is booked.
// It can land no more: the user's next buy of the token goes out.
TEST_F(UnansweredSwapTest, AFailedSwapWhoseFeeIsNotReadableYetStaysOpenForItAndHoldsBackNoBuy) {
    helius_.answer("getSignatureStatuses",
                   RpcAnswer::result(statuses(status("confirmed", {{"InstructionError", {2, "Custom"}}}))));
    fee_lamports_ = core::Error{"Transaction not found"};
    auto result = buy(R"({"id":"trade-late"})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Swap " + sent_signature() + " failed on chain");
    EXPECT_EQ(result.error_kind(), core::ErrorKind::swap_failed_on_chain);
    const auto open = intents();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].signature, sent_signature());
    EXPECT_TRUE(open[0].failed_at.has_value());
    EXPECT_EQ(polled_, std::vector<std::int64_t>{open[0].id});
    EXPECT_EQ(fee_asks_, std::vector<std::string>{sent_signature()});

    // The next buy of the token is ordered and sent (the chain fails it too).
    const std::size_t orders = service_.orders().size();
    const std::size_t executes = service_.executes().size();
    auto again = buy(R"({"id":"trade-again"})");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Swap " + sent_signature() + " failed on chain");
    EXPECT_EQ(service_.orders().size(), orders + 1);
    EXPECT_EQ(service_.executes().size(), executes + 1);
}

ExecuteAnswer failed(json code, const char* error) {
    return ExecuteAnswer::success({{"status", "Failed"}, {"code", std::move(code)}, {"error", error},
                                   {"inputAmountResult", nullptr}, {"outputAmountResult", nullptr},
                                   {"totalInputAmount", nullptr}, {"totalOutputAmount", nullptr}});
}

// An answer that does not rule out the swap's landing (an error status, a
// failure code that says nothing for certain, no code at all, a "Success"
// naming another transaction) is no answer:
// the chain is asked, and a swap that landed is answered from what it moved,
// its intent kept for the caller that records it.
TEST_F(UnansweredSwapTest, AnAnswerThatDoesNotRuleOutLandingIsResolvedOnChain) {
    struct Case {
        const char* name;
        ExecuteAnswer answer;
        bool sell;
    };
    const std::vector<Case> cases = {
        {"a buy answered 500", ExecuteAnswer::status(500, "upstream connect error"), false},
        {"a buy answered 500 with an internal-error code",
         ExecuteAnswer::status(500, R"({"error":"Internal error","code":-2005})"), false},
        {"a buy failed with an unknown error", failed(-1001, "Unknown error"), false},
        {"a buy timed out", failed(-1006, "Timed out"), false},
        {"a buy failed without a code", failed(nullptr, "Something went wrong"), false},
        {"a sale answered 500", ExecuteAnswer::status(500, "upstream connect error"), true},
        {"a sale failed with an unknown error", failed(-1001, "Unknown error"), true},
        // A "Success" for another transaction says nothing of the one signed.
        {"a buy answered Success for another transaction", ExecuteAnswer::success({{"signature", kOtherSignature}}),
         false},
        {"a sale answered Success for another transaction", ExecuteAnswer::success({{"signature", kOtherSignature}}),
         true},
    };
    helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(status("finalized"))));
    decimals_lookup_ = core::Result<std::uint8_t>(std::uint8_t{6});
    answer_held_ = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = swap_answered(c.answer, c.sell);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ((*result)["source"], "chain");
        EXPECT_EQ((*result)["signature"], sent_signature());
        EXPECT_EQ((*result)["details"]["execution"]["outputAmountResult"], c.sell ? "50000000" : "3527032240000");
        const auto open = intents();
        ASSERT_EQ(open.size(), 1u) << "kept for the caller that records it";
        EXPECT_EQ((*result)[std::string(INTENT_KEY)], open[0].id);
        EXPECT_EQ(open[0].signature, sent_signature());
        ASSERT_TRUE(run(settle_swap_intent(*pool_, open[0].id)));
    }
}

// A failure code is the service's word, not the chain's: a swap answered
// "failed to land" (or refused, or expired) that the chain has seen landed is
// answered from what it moved, its intent kept for the caller that records
// it; one the chain never sees is over once its blockhash could no longer be
// used, its intent cleared.
TEST_F(UnansweredSwapTest, AFailureCodeIsSettledByTheSignaturesStatusNotByTheCode) {
    struct Case {
        const char* name;
        ExecuteAnswer answer;
        bool sell;
    };
    const std::vector<Case> cases = {
        {"a buy that failed to land", failed(-1000, "Failed to land"), false},
        {"a buy that expired", failed(-1005, "Expired"), false},
        {"a buy at an invalid block height", failed(-1004, "Invalid block height"), false},
        {"a market maker's quote that expired", failed(-2003, "Quote expired"), false},
        {"a market maker's rejection", failed(-2004, "Swap rejected"), false},
        {"an order the service no longer knows",
         ExecuteAnswer::status(400, R"({"error":"Missing cached order","code":-1})"), false},
        {"a sale that failed to land", failed(-1000, "Failed to land"), true},
    };
    decimals_lookup_ = core::Result<std::uint8_t>(std::uint8_t{6});
    answer_held_ = false;
    for (const bool landed : {true, false}) {
        helius_.answer("getSignatureStatuses",
                       RpcAnswer::result(statuses(landed ? json(status("finalized")) : json(nullptr))));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (landed ? ", landed" : ", never seen"));
            const auto start = refresh_clock_.now();
            const std::size_t asked = helius_.calls("getSignatureStatuses").size();
            auto result = swap_answered(c.answer, c.sell);
            const std::string signature = sent_signature();
            ASSERT_GT(helius_.calls("getSignatureStatuses").size(), asked) << "the chain is asked";
            EXPECT_EQ(helius_.calls("getSignatureStatuses").back()["params"][0], json::array({signature}));
            if (!landed) {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error(), "Swap " + signature + " expired without landing");
                EXPECT_GE(refresh_clock_.now() - start, BLOCKHASH_LIFETIME);
                EXPECT_TRUE(intents().empty());
                continue;
            }
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ((*result)["source"], "chain");
            EXPECT_EQ((*result)["signature"], signature);
            EXPECT_EQ((*result)["details"]["execution"]["outputAmountResult"], c.sell ? "50000000" : "3527032240000");
            const auto open = intents();
            ASSERT_EQ(open.size(), 1u) << "kept for the caller that records it";
            EXPECT_EQ(open[0].signature, signature);
            ASSERT_TRUE(run(settle_swap_intent(*pool_, open[0].id)));
        }
    }
}

TEST_F(UnansweredSwapTest, AnsweredSwapsKeepTheirIntentOnlyForACallerThatRecords) {
    service_.answer_execute(ExecuteAnswer::success());
    answer_held_ = false;
    auto bare = buy();
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->contains(std::string(INTENT_KEY)));
    EXPECT_TRUE(intents().empty());

    auto recorded = buy(R"({"id":"trade-late"})");
    ASSERT_TRUE(recorded) << recorded.error();
    const auto open = intents();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ((*recorded)[std::string(INTENT_KEY)], open[0].id);
    EXPECT_EQ(open[0].signature, sent_signature());
    EXPECT_TRUE(helius_.calls("getSignatureStatuses").empty());
}

TEST_F(UnansweredSwapTest, ASaleThatLandsWithoutAnAnswerIsAnsweredFromTheChain) {
    sell_ = true;
    decimals_lookup_ = core::Result<std::uint8_t>(std::uint8_t{6});
    helius_.answer("getSignatureStatuses", RpcAnswer::result(statuses(status("confirmed"))));
    const RealTradeServices s = late_services();
    executes_before_ = service_.executes().size();
    RealSellRequest request{kTestMint, "FROG", "Frog", 3'527'032.24, 0.0, "trade-9"};
    request.step_id = "tp1";
    request.recorded_by_caller = true;
    auto result = drive_late(execute_real_sell_trade(s, std::move(request)));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["trade_id"], "trade-9");
    EXPECT_EQ((*result)["details"]["execution"]["inputAmountResult"], "3527032240000");
    // What the wallet gained plus the fee it paid.
    EXPECT_EQ((*result)["details"]["execution"]["outputAmountResult"], "50000000");
    const auto open = intents();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].side, database::SwapIntentSide::sell);
    EXPECT_EQ(open[0].trade_id, "trade-9");
    EXPECT_EQ(open[0].step_id, "tp1");
    EXPECT_EQ(open[0].signature, sent_signature());
}

}  // namespace
}  // namespace vexarin::swap::test
