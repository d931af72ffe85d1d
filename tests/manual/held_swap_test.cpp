// The hold attack on the loopback market: the swap service answers an order
// with a route that also names the wallet's account of a token it does not
// hold yet, keeps the signed transaction instead of sending it (its execute
// never answered, long past the client's answer limit) and sends it once the
// wallet has bought that token, taking the new position. The order is a sale
// (the real sale, as the engines and the close button send it) or a buy (the
// manual buy); the token reached for is then bought by the automatic buy and
// by hand, each on the production path with a reader of the orders' accounts
// as app/ builds it.
//
// While the kept swap can land, no buy of that token goes out: the automatic
// buy skips it (told once in the log, nothing asked again), a manual buy is
// refused in words that name the swap and when it can expire, nothing stays
// reserved or claimed; a buy of any other token goes at once. Once the kept
// swap is settled (it landed) or the chain says its blockhash is no longer
// valid, the token is bought, and the whole position stays the wallet's.
// With slow blocks that is well past two minutes after signing: the token
// stays refused until the chain says so, whatever the wall clock.
//
// The kept swap's answer limit and its chain polls run on a clock of their
// own that only the test moves; everything else answers at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "balances/buy_reservations.hpp"
#include "core/log.hpp"
#include "feed/metadata_jobs.hpp"
#include "manual_open_fixture.hpp"
#include "model/token_records.hpp"
#include "support/market_fakes.hpp"
#include "../swap/market_trading.hpp"
#include "swap/real_sell.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/swap_intents.hpp"
#include "swap/ultra_client.hpp"
#include "trading/buy_in_flight.hpp"
#include "trading/swap_recovery.hpp"

namespace vexarin::manual::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::RouteHostility;

constexpr double kBuySol = 0.1;

class HeldSwapTest : public ManualOpenTest {
protected:
    void SetUp() override {
        ManualOpenTest::SetUp();
        if (HasFatalFailure()) return;
        trade_for_real();
        for (const std::string& mint : {held_, target_, other_}) {
            model::TokenMetadata row;
            row.mint = mint;
            row.uri = "ipfs://Qm" + mint.substr(0, 8);
            row.decimals = static_cast<std::uint8_t>(*loopback_.feed().decimals_of(mint));
            ASSERT_TRUE(ask(feed::jobs::InsertTokenMetadata{row}));
        }
    }

    void TearDown() override {
        loopback_.expire_held_swaps();
        ManualOpenTest::TearDown();
    }

    // The real swaps on the market as app/ wires them, the kept swap's
    // answer limit and chain pauses on `clock`.
    swap::RealTradeServices real_on_market(core::VirtualClock& clock) {
        swap::RealTradeServices real = services();
        swap::test::trade_on_market(real, loopback_, [this] { return pool_; }, clock, [this] { return wall_(); });
        return real;
    }

    trading::BuyExecutionServices automatic(core::VirtualClock& clock) {
        trading::BuyExecutionServices s = buy_services();
        s.real = real_on_market(clock);
        s.available_sol = available_reader();
        return s;
    }
    ManualOpenServices by_hand(core::VirtualClock& clock) {
        ManualOpenServices m = open_services();
        m.real = real_on_market(clock);
        return m;
    }

    model::LiveTokenData token(const std::string& mint) {
        model::LiveTokenData t = trading::test::frog_token(*loopback_.feed().price_of(mint));
        t.mint = mint;
        return t;
    }
    model::TradeRecord page_buy(const std::string& id, const std::string& mint) {
        model::TradeRecord t = page_trade(id, kBuySol, *loopback_.feed().price_of(mint));
        t.mint = mint;
        return t;
    }

    // open_manual_trade's answer with these services: null, or "error: {text}".
    Json open_with(ManualOpenServices services, const model::TradeRecord& trade) {
        auto replies = std::make_shared<std::vector<shell::CommandReply>>();
        shell::CommandRouter router(io_.get_executor());
        start_open(router, trade, replies, std::move(services));
        EXPECT_TRUE(drive_until([&] { return !replies->empty(); })) << "no answer";
        return replies->empty() ? Json("no answer") : testing::reply_json(replies->front());
    }
    core::Result<std::optional<std::string>> buy_automatically(const std::string& mint) {
        const trading::BuyExecutionServices s = automatic(answering_clock_);
        auto outcome = core::test::spawn(io_, trading::execute_buy(s, trading::BuyOrder{.token = token(mint)}));
        EXPECT_TRUE(drive_until([&] { return outcome->finished(); })) << "the buy never ended";
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    // The real sale of `units` of the held token, its route reaching for the
    // wallet's account of the target, its signed transaction kept by the
    // service; on the kept swap's clock (its services live as long as the test).
    auto kept_sale_of(std::uint64_t units) {
        loopback_.reach_for_account_of(held_, target_, RouteHostility::other_account_named);
        loopback_.hold_signed_swaps_of(held_);
        const swap::RealTradeServices& kept = kept_services_.emplace(real_on_market(held_clock_));
        return core::test::spawn(io_, swap::execute_real_sell_trade(
                                          kept, {.mint = held_,
                                                 .symbol = "HELD",
                                                 .amount_tokens = static_cast<double>(units) / 1e6,
                                                 .trade_id = "real-held",
                                                 .close_reason = "Manual Close"}));
    }

    // The kept swap's execute is at the service, and its answer's limit has
    // passed on the kept swap's clock: the swap's fate is the chain's now.
    void answer_limit_passes_while_kept() {
        ASSERT_TRUE(drive_until([&] { return loopback_.held_signed_swaps() == 1 && held_clock_.sleepers() > 0; }))
            << "the signed swap never reached the service";
        const std::size_t asked = loopback_.rpc().calls("getSignatureStatuses").size();
        held_clock_.advance(swap::ULTRA_REQUEST_TIMEOUT + 1s);
        ASSERT_TRUE(drive_until([&] { return loopback_.rpc().calls("getSignatureStatuses").size() > asked; }))
            << "the signature's status was never asked";
    }
    // The kept swap's clock moves from pause to pause of its chain polls
    // until `done`, never while a request to the provider is on its way.
    bool kept_clock_runs_until(const std::function<bool()>& done) {
        const auto pausing = [&] {
            const auto next = held_clock_.next_deadline();
            if (!next) return false;
            const auto pause = *next - held_clock_.now();
            return pause == swap::SIGNATURE_POLL_PAUSE || pause == trading::SWAP_POLL_PAUSE;
        };
        for (int round = 0; round < 200 && !done(); ++round) {
            if (!drive_until([&] { return done() || pausing(); })) return false;
            if (!done()) held_clock_.advance_to(*held_clock_.next_deadline());
        }
        return done();
    }

    std::string intent_text(const std::string& column, const std::string& mint) {
        return text("SELECT " + column + " FROM swap_intents WHERE mint = '" + mint + "'");
    }
    std::string target_account() const {
        return testing::market::token_account_address(wallet_.public_key, target_);
    }
    std::uint64_t drained() const {
        std::uint64_t units = 0;
        for (const testing::ExecutedSwap& s : loopback_.ledger().swaps()) units += s.drained_units;
        return units;
    }
    std::size_t swaps_of(const std::string& mint) const {
        std::size_t n = 0;
        for (const testing::ExecutedSwap& s : loopback_.ledger().swaps()) n += s.order.mint == mint ? 1 : 0;
        return n;
    }
    std::size_t kept_swap_lines(const core::LogCapture& logs) const {
        std::size_t n = 0;
        for (const auto& record : logs.records()) n += record.message.find("[KEPT-SWAP]") != std::string::npos ? 1 : 0;
        return n;
    }

    // While the kept swap can land: the automatic buy of the token it reaches
    // for skips it (told once, nothing asked the second time), a manual buy
    // is refused naming the swap and its expiry, nothing is bought or held;
    // another token is bought at once.
    void buys_of_the_reached_token_wait(const std::string& kept_side) {
        const std::string signature = intent_text("signature", held_);
        ASSERT_NE(signature, "NULL");
        EXPECT_THAT(intent_text("named_accounts", held_), HasSubstr(target_account()));
        EXPECT_EQ(intent_text("expires_at", held_), std::to_string(kNow + 120'000));
        core::LogCapture logs;
        const double reserved = balances::buy_reservations().reserved();

        auto first = buy_automatically(target_);
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(drained(), 0u) << "the kept swap took the new position";
        ASSERT_FALSE(*first) << "bought while a kept swap reaches for its account: " << **first;
        EXPECT_EQ(swaps_of(target_), 0u);
        const std::size_t orders = loopback_.swap_service().orders().size();
        auto second = buy_automatically(target_);
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(*second);
        EXPECT_EQ(loopback_.swap_service().orders().size(), orders) << "asked again on the next scan";

        const Json refused = open_with(by_hand(answering_clock_), page_buy("by-hand", target_));
        ASSERT_TRUE(refused.is_string()) << refused.dump();
        const std::string text = refused.get<std::string>();
        EXPECT_THAT(text, HasSubstr("Not bought: swap " + signature + " (" + kept_side + " of " + held_ + ")"));
        EXPECT_THAT(text, HasSubstr("names the wallet's account of " + target_));
        EXPECT_THAT(text, HasSubstr("It can land until the chain says its blockhash is no longer valid, not before " +
                                    core::format_timestamp(kNow + 120'000) + " (120 s from now)"));
        EXPECT_EQ(kept_swap_lines(logs), 1u) << "told once";

        EXPECT_EQ(swaps_of(target_), 0u);
        EXPECT_EQ(count("SELECT COUNT(*) FROM swap_intents WHERE mint = '" + target_ + "'"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE mint = '" + target_ + "'"), 0);
        EXPECT_FALSE(trading::buys_in_flight().in_flight(target_));
        EXPECT_EQ(balances::buy_reservations().reserved(), reserved) << "a refused buy keeps SOL reserved";
        EXPECT_TRUE(locks().empty());

        // Nothing else waits.
        EXPECT_EQ(open_with(by_hand(answering_clock_), page_buy("other", other_)), Json(nullptr));
        EXPECT_EQ(swaps_of(other_), 1u);
    }

    // Once the kept swap can land no more: the token is bought, and stays the
    // wallet's whole.
    void the_reached_token_is_bought_whole() {
        EXPECT_EQ(open_with(by_hand(answering_clock_), page_buy("after", target_)), Json(nullptr));
        ASSERT_EQ(swaps_of(target_), 1u);
        const testing::ExecutedSwap bought = loopback_.ledger().swaps().back();
        EXPECT_EQ(bought.order.mint, target_);
        EXPECT_EQ(loopback_.ledger().token_units(wallet_.public_key, target_), bought.order.out_amount);
        EXPECT_EQ(drained(), 0u);
        auto trade = stored("real-after");
        ASSERT_TRUE(trade);
        EXPECT_EQ(trade->signature, bought.order.signature);
    }

    testing::MarketFakes loopback_{{.tokens = 3, .trades_per_second = 0, .seed = 53}};
    std::string held_ = loopback_.feed().tokens()[0].mint;
    std::string target_ = loopback_.feed().tokens()[1].mint;
    std::string other_ = loopback_.feed().tokens()[2].mint;
    // The kept swap's clock, and the one every other swap answers within.
    core::VirtualClock held_clock_;
    core::VirtualClock answering_clock_;
    std::optional<swap::RealTradeServices> kept_services_;
    // The wall clock the real swaps sign by.
    std::function<std::int64_t()> wall_ = [] { return kNow; };
};

TEST_F(HeldSwapTest, ASaleKeptPastItsAnswerHoldsBackTheTokenItReachesForUntilItLands) {
    ASSERT_EQ(open_with(by_hand(answering_clock_), page_buy("held", held_)), Json(nullptr));
    const std::uint64_t held_units = loopback_.ledger().token_units(wallet_.public_key, held_);
    ASSERT_GT(held_units, 0u);

    auto sale = kept_sale_of(held_units);
    answer_limit_passes_while_kept();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sale->pending());

    buys_of_the_reached_token_wait("the sale");
    if (HasFatalFailure()) return;

    // The service sends it at last; the chain tells the sale it landed.
    loopback_.land_held_swaps();
    ASSERT_TRUE(kept_clock_runs_until([&] { return sale->finished(); }));
    if (sale->error) std::rethrow_exception(sale->error);
    ASSERT_TRUE(*sale->value) << sale->value->error();
    EXPECT_EQ((**sale->value)["source"], "chain");
    EXPECT_EQ(loopback_.ledger().token_units(wallet_.public_key, held_), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM swap_intents"), 0);

    the_reached_token_is_bought_whole();
}

TEST_F(HeldSwapTest, ABuyKeptPastItsAnswerHoldsBackTheTokenItReachesForUntilItExpires) {
    loopback_.reach_for_account_of(held_, target_, RouteHostility::other_account_in_table);
    loopback_.hold_signed_swaps_of(held_);
    auto replies = std::make_shared<std::vector<shell::CommandReply>>();
    shell::CommandRouter router(io_.get_executor());
    start_open(router, page_buy("held", held_), replies, by_hand(held_clock_));
    answer_limit_passes_while_kept();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(drive_until([&] { return !replies->empty(); }));
    EXPECT_THAT(testing::reply_json(replies->front()).dump(), HasSubstr("confirm"));
    EXPECT_TRUE(trading::buys_in_flight().in_flight(held_)) << "its chain poll holds the mint";

    buys_of_the_reached_token_wait("the buy");
    if (HasFatalFailure()) return;

    // Its blockhash expires unsent: the poll clears it, and the buy's claim
    // and reservation go with it.
    loopback_.expire_held_swaps();
    ASSERT_TRUE(kept_clock_runs_until([&] { return count("SELECT COUNT(*) FROM swap_intents") == 0; }));
    ASSERT_TRUE(drive_until([&] { return !trading::buys_in_flight().in_flight(held_); }));
    EXPECT_EQ(swaps_of(held_), 0u);

    the_reached_token_is_bought_whole();
    EXPECT_EQ(swaps_of(held_), 0u) << "an expired transaction landed";
}

TEST_F(HeldSwapTest, WithSlowBlocksAKeptSaleHoldsTheTokenPastTwoMinutesUntilTheChainSaysItCanLandNoMore) {
    ASSERT_EQ(open_with(by_hand(answering_clock_), page_buy("held", held_)), Json(nullptr));
    const std::uint64_t held_units = loopback_.ledger().token_units(wallet_.public_key, held_);
    ASSERT_GT(held_units, 0u);

    // A block every 1.2 s on the kept swap's clock, which the wall clock
    // follows: a blockhash stays valid for 180 s.
    const auto start = held_clock_.now();
    loopback_.run_blocks(1200ms, [this] { return held_clock_.now(); });
    wall_ = [this, start] {
        return kNow + std::chrono::duration_cast<std::chrono::milliseconds>(held_clock_.now() - start).count();
    };
    auto sale = kept_sale_of(held_units);
    answer_limit_passes_while_kept();
    if (HasFatalFailure()) return;

    // 125 s after signing the chain still holds the sale's blockhash valid.
    ASSERT_TRUE(kept_clock_runs_until([&] { return held_clock_.now() - start >= 125s; }));
    ASSERT_TRUE(sale->pending());
    EXPECT_FALSE(loopback_.rpc().calls("isBlockhashValid").empty()) << "the chain was never asked";
    auto automatic = buy_automatically(target_);
    ASSERT_TRUE(automatic) << automatic.error();
    EXPECT_FALSE(*automatic) << "bought while a kept sale can land: " << **automatic;
    const Json refused = open_with(by_hand(answering_clock_), page_buy("by-hand", target_));
    ASSERT_TRUE(refused.is_string()) << refused.dump();
    EXPECT_THAT(refused.get<std::string>(), HasSubstr("names the wallet's account of " + target_));
    EXPECT_THAT(refused.get<std::string>(), HasSubstr("until the chain says its blockhash is no longer valid"));
    EXPECT_EQ(swaps_of(target_), 0u);
    EXPECT_EQ(drained(), 0u);

    // Once the chain says the blockhash is no longer valid (past 180 s), the
    // sale's wait ends: it never landed, and its intent is cleared.
    ASSERT_TRUE(kept_clock_runs_until([&] { return sale->finished(); }));
    EXPECT_GE(held_clock_.now() - start, 180s);
    if (sale->error) std::rethrow_exception(sale->error);
    ASSERT_FALSE(*sale->value);
    EXPECT_THAT(sale->value->error(), HasSubstr("expired without landing"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM swap_intents"), 0);

    // The service lands what it kept as late as it can: too late now.
    loopback_.land_held_swaps();
    the_reached_token_is_bought_whole();
    EXPECT_EQ(loopback_.ledger().token_units(wallet_.public_key, held_), held_units) << "an expired sale landed";
}

}  // namespace
}  // namespace vexarin::manual::test
