// The manual buy in real mode: the swap through the loopback swap service
// with the unlocked wallet, the price and amount from what it spent and
// brought, the decimals bound, the refusals, and what is stored and booked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "feed/metadata_jobs.hpp"
#include "manual_open_fixture.hpp"
#include "core/log.hpp"
#include "database_pool/boxed_operations.hpp"
#include "model/token_records.hpp"
#include "support/json_rpc_fake.hpp"
#include "swap/chain_transaction.hpp"
#include "balances/buy_reservations.hpp"
#include "swap/swap_intents.hpp"
#include "trading/buy_in_flight.hpp"
#include "trading/swap_recovery.hpp"

namespace vexarin::manual::test {
namespace {

using ::testing::HasSubstr;
using testing::ExecuteAnswer;

class RealManualBuyTest : public ManualOpenTest {
protected:
    void SetUp() override {
        ManualOpenTest::SetUp();
        if (HasFatalFailure()) return;
        trade_for_real();
    }
    void store_decimals(int decimals) {
        model::TokenMetadata row;
        row.mint = swap::test::kTestMint;
        row.uri = "ipfs://QmFrog";
        row.decimals = static_cast<std::uint8_t>(decimals);
        ASSERT_TRUE(ask(feed::jobs::InsertTokenMetadata{row}));
    }
    void reset() {
        side().exec("DELETE FROM trades");
        side().exec("DELETE FROM swap_intents");
        side().exec("DELETE FROM tokens_metadata");
        side().exec("DELETE FROM fees_log");
        set_real_balance(10.0);
        events();
        recalculations_ = 0;
        starter_->started.clear();
    }
    // The chain knows every swap as landed; the provider serves its
    // transaction (0.4 SOL for 1,000 tokens of 6 decimals, a 5,000 lamport
    // fee) only once `readable_` is set, and counts the reads it answered null.
    void chain_serves_transactions_once_readable() {
        const Json landed = {{"context", {{"slot", 312'456'800}}},
                             {"value", Json::array({{{"confirmationStatus", "finalized"}, {"err", nullptr}, {"slot", 312'456'789}}})}};
        rpc_.answer("getSignatureStatuses", testing::RpcAnswer::result(landed));
        rpc_.answer("getTransaction", testing::RpcAnswer{{}, [this, readable = readable_, hidden_reads = hidden_reads_](const Json& call) {
                        if (!*readable) {
                            ++*hidden_reads;
                            return testing::RpcAnswer::result(nullptr).make(call["id"]);
                        }
                        swap::test::ChainSwapShape shape;
                        shape.signature = call["params"][0].get<std::string>();
                        shape.wallet = wallet_.public_key;
                        shape.mint = swap::test::kTestMint;
                        shape.lamports_before = 3'000'000'000;
                        shape.lamports_after = 3'000'000'000 - 400'000'000 - 5'000;
                        shape.wallet_units_after = 1'000'000'000;
                        shape.wallet_entry_before = false;
                        return testing::RpcAnswer::result(swap::test::chain_swap(shape)).make(call["id"]);
                    }});
    }
    // The trade chain_serves_transactions_once_readable's swap stores, from
    // what the chain moved.
    void expect_stored_from_the_chain(const std::string& id, const std::string& signature) {
        auto trade = stored(id);
        ASSERT_TRUE(trade);
        EXPECT_EQ(trade->mode, model::TradeMode::real);
        EXPECT_EQ(trade->signature, signature);
        EXPECT_DOUBLE_EQ(trade->original_token_amount, 1000.0);
        EXPECT_DOUBLE_EQ(trade->remaining_token_amount, 1000.0);
        EXPECT_DOUBLE_EQ(trade->buy_price, 0.0004);
        EXPECT_EQ(std::llround(trade->total_fees_sol * 1e9), 5'000);
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM swap_intents"), 0);
        EXPECT_THAT(fee_log_rows(), ::testing::ElementsAre(id + " Network 5000"))
            << "the opening's fill, once: the fee the chain recorded";
        EXPECT_TRUE(locks().empty());
        EXPECT_EQ(balances::buy_reservations().reserved(), 0.0);
        const auto names = event_names();
        EXPECT_THAT(names, ::testing::Contains("new-trade"));
        ASSERT_NE(event("new-trade"), nullptr);
        EXPECT_DOUBLE_EQ(event("new-trade")->payload["buyPrice"].get<double>(), 0.0004);
        EXPECT_THAT(starter_->started, ::testing::ElementsAre(id));
    }

    std::shared_ptr<std::atomic<bool>> readable_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> hidden_reads_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(RealManualBuyTest, TheTradeIsPricedOnWhatTheSwapSpentAndBrought) {
    struct Case {
        const char* name;
        std::optional<int> stored_decimals;
        Json execution;  // patch of the swap service's execute answer
        double price;
        double tokens;
        std::int64_t metadata_rows;  // after the buy
        core::Result<double> chain_tokens = core::Error{"No token accounts found"};
    };
    const Json one_sol_for_2000 = {{"inputAmountResult", "1000000000"}, {"outputAmountResult", "2000000000"}};
    const std::vector<Case> cases = {
        {"1 SOL for 2,000 tokens at 6 decimals", 6, one_sol_for_2000, 0.0005, 2000.0, 1},
        // The search never knows the token: the 10 s bound ends the lookup,
        // the wallet's balance on chain gives the tokens and nothing is
        // stored for the token.
        {"decimals lookup past its bound", std::nullopt, one_sol_for_2000, 0.0005, 2000.0, 0, 2000.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        chain_tokens_ = c.chain_tokens;
        fee_asks_.clear();
        if (c.stored_decimals) store_decimals(*c.stored_decimals);
        const std::size_t executes_before = service_.executes().size();
        chain_moves(c.execution);

        const std::string id = "r" + std::to_string(n++);
        ASSERT_EQ(open(page_trade(id)), Json(nullptr));

        auto trade = stored("real-" + id);
        ASSERT_TRUE(trade);
        EXPECT_EQ(trade->mode, model::TradeMode::real);
        EXPECT_EQ(trade->signature, service_.last_signature());
        // The fee the transaction paid on chain (its meta.fee, read with its
        // amounts: no second lookup), not the estimate; the amount is the
        // swap's own SOL.
        EXPECT_TRUE(fee_asks_.empty());
        EXPECT_EQ(std::llround(trade->total_fees_sol * 1e9), 5'000);
        EXPECT_NEAR(trade->amount_sol, c.price * c.tokens, 1e-12);
        EXPECT_DOUBLE_EQ(trade->buy_price, c.price);
        EXPECT_DOUBLE_EQ(trade->original_token_amount, c.tokens);
        EXPECT_DOUBLE_EQ(trade->remaining_token_amount, c.tokens);
        if (c.price != 0.00002) {
            EXPECT_DOUBLE_EQ(trade->effective_buy_price, c.price);
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM tokens_metadata"), c.metadata_rows);
        if (c.stored_decimals) {
            EXPECT_EQ(count("SELECT decimals FROM tokens_metadata"), *c.stored_decimals);
        }

        // What the swap service saw: one order and one well-signed execute.
        EXPECT_EQ(service_.executes().size(), executes_before + 1);
        EXPECT_TRUE(service_.execute_faults().empty());
        // The fee the buy's transaction paid, booked once stored; no lock left.
        EXPECT_EQ(fees_booked(), "5000");
        EXPECT_TRUE(locks().empty());

        const auto names = event_names();
        EXPECT_THAT(names, ::testing::Contains("balance-updated"));
        EXPECT_THAT(names, ::testing::Contains("new-trade"));
        // The store takes no current price on insert; the announcement carries it.
        EXPECT_DOUBLE_EQ(event("new-trade")->payload["currentPrice"].get<double>(), c.price);
        EXPECT_DOUBLE_EQ(event("new-trade")->payload["buyPrice"].get<double>(), c.price);
        const auto* balance = event("balance-updated");
        ASSERT_NE(balance, nullptr);
        EXPECT_EQ(balance->payload["source"], "rpc_after_manual_buy");
        EXPECT_EQ(balance->payload["mode"], "real");
        EXPECT_EQ(balance->payload["balance_sol"], balance->payload["sol"]);
        EXPECT_EQ(recalculations_, 1);
        EXPECT_THAT(starter_->started, ::testing::ElementsAre("real-" + id));
    }
}

// A first buy of a pool opens the wallet's token account of the mint (a
// deposit: the agent closes the account after the last sale and the rent
// comes back) and the pool's per-user account for the wallet, which nothing
// the agent does ever closes: that rent is what the buy cost. The trade's
// amount holds it and its price is that cost per token, so what the trade
// and its fee book is what left the wallet, the deposit apart, to the
// lamport; the swap's own part is what its answer said, and no difference is
// reported.
TEST_F(RealManualBuyTest, AFirstBuyBooksTheRentItPaidForGoodAsPartOfItsCost) {
    static constexpr std::uint64_t kBefore = 3'000'000'000;
    static constexpr std::uint64_t kSwapped = 400'000'000;
    static constexpr std::uint64_t kDeposit = 2'039'280;
    static constexpr std::uint64_t kUserRent = 1'447'680;
    static constexpr std::uint64_t kFee = 5'000;
    static constexpr std::uint64_t kAfter = kBefore - kSwapped - kFee - kDeposit - kUserRent;
    rpc_.answer("getTransaction", testing::RpcAnswer{{}, [this](const Json& call) {
                    Json tx = swap::test::chain_swap({.signature = call["params"][0].get<std::string>(),
                                                      .wallet = wallet_.public_key,
                                                      .mint = swap::test::kTestMint,
                                                      .lamports_before = kBefore,
                                                      .lamports_after = kAfter,
                                                      .wallet_units_after = 1'000'000'000,
                                                      .wallet_entry_before = false,
                                                      .fee = kFee,
                                                      .rent_deposited = kDeposit});
                    tx["transaction"]["message"]["accountKeys"].push_back(
                        {{"pubkey", "HWHvQhFmJB3NUcu1aihKmrKegfVxBEHzwVX6yZCKEsi1"},
                         {"signer", false},
                         {"source", "lookupTable"},
                         {"writable", true}});
                    tx["meta"]["preBalances"].push_back(0);
                    tx["meta"]["postBalances"].push_back(kUserRent);
                    return testing::RpcAnswer::result(tx).make(call["id"]);
                }});
    service_.then_execute(ExecuteAnswer::success({{"inputAmountResult", std::to_string(kSwapped)},
                                                  {"outputAmountResult", "1000000000"}}));
    store_decimals(6);
    core::LogCapture logs;
    ASSERT_EQ(open(page_trade("rent")), Json(nullptr));

    auto trade = stored("real-rent");
    ASSERT_TRUE(trade);
    EXPECT_EQ(std::llround(trade->amount_sol * 1e9), static_cast<std::int64_t>(kSwapped + kUserRent))
        << "the swap and the rent paid for good";
    EXPECT_EQ(std::llround(trade->total_fees_sol * 1e9), static_cast<std::int64_t>(kFee));
    EXPECT_DOUBLE_EQ(trade->original_token_amount, 1000.0);
    EXPECT_DOUBLE_EQ(trade->buy_price, trade->amount_sol / 1000.0);
    EXPECT_EQ(std::llround((trade->amount_sol + trade->total_fees_sol) * 1e9) + static_cast<std::int64_t>(kDeposit),
              static_cast<std::int64_t>(kBefore - kAfter))
        << "the books hold what left the wallet, the deposit apart";
    EXPECT_FALSE(logs.contains("differs from transaction")) << "the swap's own part is what its answer said";
}

// A landed swap whose transaction the provider does not serve yet, whatever
// its answer names (no tokens received, none readable, or amounts of its
// own): the user is told the swap was sent and is being confirmed from the
// chain; nothing is stored at the answer's word nor the page's price, and the
// mint stays claimed and its SOL reserved while the agent asks the chain
// again on its poll's pauses. Once the transaction is readable, with no
// restart, the trade is stored once from what the chain moved, its fill
// booked, announced and given its sell engine.
TEST_F(RealManualBuyTest, ASwapWhoseTransactionIsNotReadableIsStoredFromTheChainOnceItIs) {
    chain_serves_transactions_once_readable();
    const std::vector<Json> answers = {Json{{"inputAmountResult", "1000000000"}, {"outputAmountResult", "0"}},
                                       Json{{"inputAmountResult", "1000000000"}, {"outputAmountResult", "lots"}},
                                       Json{{"inputAmountResult", "1000000000"}, {"outputAmountResult", "2000000000"}}};
    int n = 0;
    for (const Json& execution : answers) {
        SCOPED_TRACE(execution.dump());
        reset();
        *readable_ = false;
        store_decimals(6);
        service_.then_execute(ExecuteAnswer::success(execution));
        const std::string id = "u" + std::to_string(n++);
        const Json answer = open(page_trade(id));
        ASSERT_TRUE(answer.is_object()) << answer.dump();
        EXPECT_EQ(answer["confirming"], true);
        EXPECT_THAT(answer["message"].get<std::string>(),
                    HasSubstr("Swap " + service_.last_signature() + " was sent and is being confirmed from the chain"));
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0) << "nothing stored from the answer";
        EXPECT_EQ(count("SELECT COUNT(*) FROM swap_intents"), 1);
        EXPECT_TRUE(trading::buys_in_flight().in_flight(swap::test::kTestMint));
        EXPECT_GT(balances::buy_reservations().reserved(), 1.0) << "the amount and its fees stay reserved";

        const int reads = *hidden_reads_;
        ASSERT_TRUE(drive_until([&] { return *hidden_reads_ >= reads + 3; })) << "the chain is asked again";
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
        EXPECT_TRUE(starter_->started.empty());

        *readable_ = true;
        const auto readable_at = chain_clock_.now();
        ASSERT_TRUE(drive_until([&] {
            return !starter_->started.empty() && !trading::buys_in_flight().in_flight(swap::test::kTestMint);
        })) << "stored while the agent runs";
        EXPECT_LE(chain_clock_.now() - readable_at, trading::SWAP_POLL_PAUSE);
        expect_stored_from_the_chain("real-" + id, service_.last_signature());
        EXPECT_EQ(recalculations_, 1);
    }
}

// A manual buy whose swap left without a definite answer (none within the
// answer's limit, an HTTP 500, a refusal, a "Success" naming no transaction)
// while the provider does not serve its transaction yet: the page hears at
// once that the swap is being confirmed (the chain is not waited for inside
// its request), the mint stays claimed (no second buy of it goes out) and the
// amount reserved while the chain is asked again; once the transaction is
// served, in the same run, the trade is stored from what the chain moved,
// the wallet's chain balance stored while the reservation still holds, and
// then the mint and the SOL are free again.
TEST_F(RealManualBuyTest, ASwapWithoutADefiniteAnswerIsConfirmedFromTheChainWhileThePageIsAnsweredAtOnce) {
    using namespace std::chrono_literals;
    static constexpr auto kAnswerLimit = 2s;
    chain_serves_transactions_once_readable();
    struct Case {
        const char* name;
        std::optional<ExecuteAnswer> answer;  // nothing: no answer within the limit
    };
    const std::vector<Case> cases = {
        {"no answer within the limit", std::nullopt},
        {"an answer of HTTP 500", ExecuteAnswer::status(500, "upstream connect error")},
        // A refusal after the transaction left: the swap may still be on chain.
        {"the sent swap refused", ExecuteAnswer::status(400, R"({"error":"Missing cached order","code":-1})")},
        {"a Success naming no transaction", ExecuteAnswer::success({{"signature", nullptr}})},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        *readable_ = false;
        store_decimals(6);
        balance_ = Json{{"sol_balance", 2.599995}};
        service_.then_execute(c.answer ? *c.answer : ExecuteAnswer::slow());
        const std::size_t executes_before = service_.executes().size();

        core::VirtualClock answer_clock;
        ManualOpenServices services = open_services();
        services.real.ultra_client = [this, &answer_clock] {
            net::HttpClientOptions options;
            options.total_timeout = std::chrono::seconds(5);
            auto client = std::make_shared<swap::JupiterUltraClient>(
                service_.base_url(), std::make_shared<const net::HttpClient>(options),
                swap::test::make_swap_wallet(4).public_key);
            client->set_answer_limit(kAnswerLimit, answer_clock);
            return order_chain_.checked(std::move(client));
        };
        // What the buy still held whenever the chain balance was read.
        auto held_at_reads = std::make_shared<std::vector<double>>();
        services.real.refresh.read_balance = [held_at_reads, read = services.real.read_balance](std::string key) {
            held_at_reads->push_back(balances::buy_reservations().reserved());
            return read(std::move(key));
        };
        shell::CommandRouter router(io_.get_executor());
        const std::string id = "late" + std::to_string(n++);
        auto replies = std::make_shared<std::vector<shell::CommandReply>>();
        start_open(router, page_trade(id), replies, std::move(services));
        // The answer's limit passes once the service holds the execute.
        const auto sent_at = chain_clock_.now();
        ASSERT_TRUE(drive_until([&] {
            if (!replies->empty()) return true;
            if (answer_clock.next_deadline() && service_.executes().size() > executes_before) {
                answer_clock.advance_to(*answer_clock.next_deadline());
            }
            return false;
        })) << "the page is answered";
        EXPECT_LT(chain_clock_.now() - sent_at, swap::SIGNATURE_POLL_PAUSE) << "answered without waiting for the chain";
        auto open_intents = run(swap::open_swap_intents(*pool_));
        ASSERT_TRUE(open_intents);
        ASSERT_EQ(open_intents->size(), 1u);
        ASSERT_TRUE((*open_intents)[0].signature);
        const std::string signature = *(*open_intents)[0].signature;
        const Json answer = testing::reply_json(replies->front());
        ASSERT_TRUE(answer.is_object()) << answer.dump();
        EXPECT_EQ(answer.size(), 2u) << answer.dump();
        EXPECT_EQ(answer["confirming"], true);
        EXPECT_THAT(answer["message"].get<std::string>(),
                    HasSubstr("Swap " + signature + " was sent and is being confirmed from the chain"));
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0) << "nothing stored before the chain tells";
        EXPECT_TRUE(trading::buys_in_flight().in_flight(swap::test::kTestMint));
        EXPECT_GT(balances::buy_reservations().reserved(), 1.0) << "the amount and its fees stay reserved";
        EXPECT_TRUE(locks().empty());

        // Meanwhile the token is not bought again.
        const std::size_t orders = service_.orders().size();
        EXPECT_EQ(open(page_trade(id + "-again")), "error: " + std::string(BUY_ALREADY_UNDER_WAY));
        EXPECT_EQ(service_.orders().size(), orders);

        const int reads = *hidden_reads_;
        ASSERT_TRUE(drive_until([&] { return *hidden_reads_ >= reads + 3; })) << "the chain is asked again";
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
        EXPECT_TRUE(starter_->started.empty());
        EXPECT_TRUE(trading::buys_in_flight().in_flight(swap::test::kTestMint));
        EXPECT_GT(balances::buy_reservations().reserved(), 1.0);
        held_at_reads->clear();

        *readable_ = true;
        const auto readable_at = chain_clock_.now();
        ASSERT_TRUE(drive_until([&] {
            return !starter_->started.empty() && !trading::buys_in_flight().in_flight(swap::test::kTestMint) &&
                   balances::buy_reservations().reserved() == 0.0;
        })) << "stored while the agent runs";
        EXPECT_LE(chain_clock_.now() - readable_at, trading::SWAP_POLL_PAUSE);
        expect_stored_from_the_chain("real-" + id, signature);
        ASSERT_FALSE(held_at_reads->empty()) << "the chain balance was never read";
        EXPECT_GT(held_at_reads->front(), 1.0) << "read and stored while the buy held its reservation";
        auto stored_balance = run(database_pool::get_config(*pool_, "initial_balance_real"));
        ASSERT_TRUE(stored_balance && *stored_balance);
        EXPECT_EQ(std::llround(std::stod(**stored_balance) * 1e9), 2'599'995'000) << "the chain's balance";
        EXPECT_EQ(replies->size(), 1u);
    }
}

// On the loopback market, the buy lands but fails on chain and is answered
// "Success" with the amounts the order asked: the ledger took the fee alone.
// Nothing was bought: no trade is stored, the swap's intent is settled as a
// failed swap's, the balance lock is given back and the answer says why.
TEST_F(RealManualBuyTest, ABuyThatFailedOnChainStoresNoTradeWhateverItsAnswerSays) {
    testing::MarketFakes market({.tokens = 1, .trades_per_second = 0, .seed = 41});
    market_ = &market;
    const std::string mint = market.feed().tokens()[0].mint;
    model::TokenMetadata row;
    row.mint = mint;
    row.uri = "ipfs://QmLedger";
    row.decimals = 6;
    ASSERT_TRUE(ask(feed::jobs::InsertTokenMetadata{row}));
    market.twist_next_executes({testing::MarketFakes::ExecuteTwist::landed_failed_answered_success});
    model::TradeRecord trade = page_trade("failed-on-chain", 0.1, *market.feed().price_of(mint));
    trade.mint = mint;
    core::LogCapture logs;
    const Json answer = open(trade);
    market_ = nullptr;

    ASSERT_TRUE(answer.is_string()) << answer.dump();
    EXPECT_THAT(answer.get<std::string>(), HasSubstr("failed on chain"));
    const auto swaps = market.ledger().swaps();
    ASSERT_EQ(swaps.size(), 1u);
    EXPECT_TRUE(swaps[0].failed);
    EXPECT_EQ(market.ledger().token_units(wallet_.public_key, mint), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM swap_intents"), 0) << "the failed swap is over";
    EXPECT_TRUE(locks().empty());
    EXPECT_FALSE(trading::buys_in_flight().in_flight(mint));
    EXPECT_TRUE(logs.contains("failed on chain"));
}

// A swap refused before anything was sent, or never asked for: nothing
// can land, so nothing is stored or held. (Once the wallet's transaction has
// left, no answer but a "Success" of its own is definite: the chain decides,
// as for a swap without an answer.)
TEST_F(RealManualBuyTest, ARefusedOrderOrALockedWalletStoresNothingAndGivesTheLockBack) {
    struct Case {
        const char* name;
        std::optional<testing::OrderAnswer> order;
        bool unlocked;
        const char* error;  // a part of the answer
        std::size_t executes;
    };
    const std::vector<Case> cases = {
        {"the service refuses the order",
         testing::OrderAnswer::order({{"errorCode", 3}, {"errorMessage", "Route not found"}}), true,
         "Jupiter Ultra error: ", 0},
        {"locked wallet", std::nullopt, false, "Wallet must be unlocked for real trades", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        keys_->secret_cached = c.unlocked;
        keys_->address_cached = c.unlocked;
        const std::size_t executes_before = service_.executes().size();
        const std::size_t orders_before = service_.orders().size();
        if (c.order) service_.then_order(*c.order);

        const Json answer = open(page_trade("f" + std::to_string(n++)));
        ASSERT_TRUE(answer.is_string());
        EXPECT_THAT(answer.get<std::string>(), HasSubstr(c.error));
        EXPECT_EQ(service_.executes().size(), executes_before + c.executes);
        if (!c.unlocked) {
            EXPECT_EQ(service_.orders().size(), orders_before);
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
        EXPECT_TRUE(locks().empty());
        EXPECT_EQ(fees_booked(), "0");
        EXPECT_EQ(available(), "10000000000");
        EXPECT_TRUE(events().empty());
        EXPECT_TRUE(starter_->started.empty());
        EXPECT_FALSE(trading::buys_in_flight().in_flight(swap::test::kTestMint));
    }
}

TEST_F(RealManualBuyTest, ASwapTheInsertsLimitsRefuseIsStoredAnyway) {
    // The pre-check counts open trades and SOL at risk only; the per-token
    // limit is the insert's, and it refuses after the swap went through.
    config_.global.max_trades_per_token = 1;
    store_global_config();
    open_trade("real-held", swap::test::kTestMint, 0.1, "real");
    chain_moves({{"inputAmountResult", "1000000000"}, {"outputAmountResult", "2000000000"}});
    store_decimals(6);

    EXPECT_EQ(open(page_trade("again")), Json(nullptr));

    auto trade = stored("real-again");
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->signature, service_.last_signature());
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE mint = '" + std::string(swap::test::kTestMint) + "'"), 2);
    EXPECT_EQ(fees_booked(), "5000");
    EXPECT_TRUE(locks().empty());
    EXPECT_THAT(starter_->started, ::testing::ElementsAre("real-again"));
}

// The store refuses the bought trade in SQLite's words for a stored id,
// though no trade has that id: the tokens are in the wallet, so the trade is
// still offered to the store as a recovered one, and the answer is the
// store's own refusal.
TEST_F(RealManualBuyTest, ABoughtTradeRefusedInTheWordsOfAStoredIdIsStillStoredAsRecovered) {
    side().exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON trades "
                "BEGIN SELECT RAISE(ABORT, 'UNIQUE constraint failed: trades.id'); END");
    chain_moves({{"inputAmountResult", "1000000000"}, {"outputAmountResult", "2000000000"}});
    store_decimals(6);
    core::LogCapture logs;
    const Json answer = open(page_trade("fresh"));
    side().exec("DROP TRIGGER refuse_insert");
    EXPECT_EQ(answer, "error: UNIQUE constraint failed: trades.id");
    EXPECT_TRUE(logs.contains("Insert of trade real-fresh refused after its swap")) << "no second insert was tried";
    EXPECT_TRUE(logs.contains("Trade real-fresh (signature"));
    EXPECT_TRUE(locks().empty());
}

TEST_F(RealManualBuyTest, AMintWhoseBuyIsUnderWaySendsNoSecondSwap) {
    auto claim = trading::buys_in_flight().try_claim(swap::test::kTestMint);
    ASSERT_TRUE(claim);
    EXPECT_EQ(open(page_trade("twice")), "error: " + std::string(BUY_ALREADY_UNDER_WAY));
    EXPECT_TRUE(service_.orders().empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 0);
    EXPECT_TRUE(locks().empty());
}

// The trading system's start-up recovery runs while a manual buy waits for
// its swap's answer (the buy sent right after the agent started): the swap's
// open intent is this run's, so the recovery leaves it to the buy, which
// stores its trade and answers success once. A recovery that records the
// swap first (an older one, which took every open intent) leaves the buy
// recorded, and the buy answers it as done: one trade, one fill, no failure
// the user would retry a bought token on.
TEST_F(RealManualBuyTest, ABuyLandedWhileTheStartUpRecoveryRunsIsAnsweredOnceAsBought) {
    struct Case {
        const char* name;
        bool recovery_keeps_to_earlier_runs;
        std::size_t recovered;
    };
    const std::vector<Case> cases = {
        {"the recovery leaves this run's swap to its buy", true, 0},
        {"a recovery that records the swap first", false, 1},
    };
    testing::JsonRpcFake helius;
    const Json landed = {{"context", {{"slot", 312'456'800}}},
                         {"value", Json::array({{{"confirmationStatus", "finalized"}, {"err", nullptr}, {"slot", 312'456'789}}})}};
    helius.answer("getSignatureStatuses", testing::RpcAnswer::result(landed));
    helius.answer("getTransaction", testing::RpcAnswer{{}, [this](const Json& call) {
                                                           swap::test::ChainSwapShape shape;
                                                           shape.signature = call["params"][0].get<std::string>();
                                                           shape.wallet = wallet_.public_key;
                                                           shape.mint = swap::test::kTestMint;
                                                           shape.lamports_before = 3'000'000'000;
                                                           shape.lamports_after = 1'999'995'000;
                                                           shape.wallet_units_after = 2'000'000'000;
                                                           shape.wallet_entry_before = false;
                                                           return testing::RpcAnswer::result(swap::test::chain_swap(shape))
                                                               .make(call["id"]);
                                                       }});
    swap::SettingsValues settings;
    settings["HELIUS_RPC_URL"] = helius.url("/?api-key=s3cr3t");
    core::VirtualClock chain_clock;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        store_decimals(6);
        // The execute answer (for the signature the wallet sent) waits for the
        // gate; its transaction moves what the answer names.
        chain_will_move({{"inputAmountResult", "1000000000"}, {"outputAmountResult", "2000000000"}});
        auto gate = std::make_shared<testing::AnswerGate>();
        service_.then_execute(ExecuteAnswer{[gate](const testing::HttpRequest& request) {
            const std::string sent = testing::first_signature(request.json()["signedTransaction"].get<std::string>());
            testing::HttpResponse answer =
                ExecuteAnswer::success({{"signature", sent}, {"inputAmountResult", "1000000000"}, {"outputAmountResult", "2000000000"}})
                    .make(request);
            answer.until(gate);
            return answer;
        }});
        const std::size_t executes_before = service_.executes().size();

        shell::CommandRouter router(io_.get_executor());
        const std::string id = "race" + std::to_string(n++);
        auto replies = std::make_shared<std::vector<shell::CommandReply>>();
        start_open(router, page_trade(id), replies);
        const auto pump_until = [&](auto done) {
            for (int i = 0; i < 1000 && !done(); ++i) {
                io_.restart();
                io_.run_one_for(std::chrono::milliseconds(10));
            }
            return done();
        };
        ASSERT_TRUE(pump_until([&] { return service_.executes().size() > executes_before; })) << "the swap was sent";

        trading::SwapRecoveryServices recovery;
        recovery.pool = pool_;
        recovery.chain.http = swap::make_chain_rpc_http();
        recovery.chain.load_settings = [settings]() -> core::Result<swap::SettingsValues> { return settings; };
        recovery.chain.clock = &chain_clock;
        recovery.wallet = [this] { return std::optional<std::string>(wallet_.public_key); };
        recovery.now_ms = [] { return kNow; };
        // What the trading system's start plugs in.
        if (c.recovery_keeps_to_earlier_runs) recovery.opened_this_run = swap::opened_by_this_run;
        auto holding = core::test::spawn(io_, trading::hold_open_swaps(recovery));
        ASSERT_TRUE(pump_until([&] { return holding->finished(); }));
        ASSERT_FALSE(holding->error);
        std::size_t recorded = 0;
        for (trading::HeldSwap& held : *holding->value) {
            auto polled = core::test::spawn(io_, trading::poll_held_swap(recovery, std::move(held)));
            ASSERT_TRUE(pump_until([&] { return polled->finished(); }));
            ASSERT_FALSE(polled->error);
            if (polled->value->kind == trading::SwapIntentResolution::Kind::recorded) ++recorded;
        }
        EXPECT_EQ(recorded, c.recovered);
        EXPECT_TRUE(replies->empty()) << "the buy still waits for its answer";

        gate->open();
        while (replies->empty()) step();
        ASSERT_EQ(replies->size(), 1u);
        EXPECT_EQ(testing::reply_json(replies->front()), Json(nullptr)) << "a bought token is answered as bought";
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 1);
        auto trade = stored("real-" + id);
        ASSERT_TRUE(trade);
        EXPECT_DOUBLE_EQ(trade->original_token_amount, 2000.0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM swap_intents"), 0);
        EXPECT_EQ(fees_booked(), "5000") << "the opening's fill, once";
        EXPECT_TRUE(locks().empty());
        EXPECT_FALSE(trading::buys_in_flight().in_flight(swap::test::kTestMint));
    }
}

}  // namespace
}  // namespace vexarin::manual::test
