// The fee reports: the fee of one swap read from its stored result (a table
// over the shapes a result comes in, the fee rate on the SOL side only), and
// the two reports of every fee booked through the router on a temporary
// database seeded with trades of both modes, with their printed lines and
// errors.
#include "database_pool/config_jobs.hpp"
#include "database_pool/pool.hpp"
#include "fees/real_fee_reports.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "database_pool/config_operations.hpp"
#include "database_pool/seeded_pool.hpp"
#include "fees/swap_fee_extraction.hpp"
#include "model/trading_config.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"

namespace vexarin::fees {
namespace {

using core::Json;
using database_pool::DatabasePool;
using database_pool::test::Columns;
using database_pool::test::put_trade;

// The mint that marks which side of an order is SOL. A fee rate applies to that side's lamports,
// since an amount of any other token says nothing in SOL.
constexpr const char* kSol = "So11111111111111111111111111111111111111112";
constexpr const char* kToken = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";

// A stored real-swap result: the execution amounts (JSON text of each) and the order.
std::string swap_result(std::string_view execution, std::string_view order = "null") {
    // Doubled braces stand for single ones in the format text. Both arguments are inserted as raw
    // JSON, so a case can pass an object, null or wrongly typed fields.
    return fmt::format(R"({{"details":{{"execution":{},"order":{}}},"provider":"Jupiter Ultra API v3","success":true}})",
                       execution, order);
}
std::string order(const char* input_mint, const char* output_mint, std::string_view fee_bps) {
    // The rate is inserted without quotes, which lets the cases write 50, 50.0 or -50 as JSON
    // numbers.
    return fmt::format(R"({{"feeBps":{},"inputMint":"{}","outputMint":"{}"}})", fee_bps, input_mint, output_mint);
}
// Lamports paid in beside lamports swapped: the difference is the fee.
std::string paid(std::string_view total_input, std::string_view input_result) {
    // The amounts go in as quoted text, the form that the extraction reads; plain JSON numbers are
    // not accepted. The order stays null, so no fee rate can step in when the difference gives no
    // fee.
    return swap_result(fmt::format(R"({{"totalInputAmount":"{}","inputAmountResult":"{}"}})", total_input, input_result));
}

// The order of the rules is a simulated fee, then lamports paid beyond those swapped, then the
// order's rate on its SOL side, then the assumed fee. No value at all means the text is not JSON
// or has no execution where it is looked for. A details field, even a null one, stops the search
// at the top level.
TEST(SwapFeeExtractionTest, TheFirstRuleThatAppliesGivesTheFee) {
    struct Case {
        const char* name;
        std::string raw;
        std::optional<double> fee;
    };
    // Total and swapped input are equal, so the difference is 0 and the case moves on to the
    // order's rate. All three amounts are 2,000,000 lamports: 50 basis points of that are 10,000
    // lamports, or 0.00001 SOL.
    const std::string same_amounts = R"({"totalInputAmount":"2000000","inputAmountResult":"2000000",)"
                                     R"("outputAmountResult":"2000000"})";
    // Paid 1,000,000 and swapped 990,000 leaves 10,000 lamports, or 0.00001 SOL. A buy at 100
    // basis points takes 20,000 of 2,000,000 lamports. 1,000,001 lamports at 33 basis points are
    // 3300.0033 and are cut to 3300. A rate of 0 is a real answer and gives 0, while a rate that
    // does not read falls back to the assumed fee.
    const std::vector<Case> cases = {
        {"not JSON", "{\"details\":", std::nullopt},
        {"a simulated buy's fee", R"({"calculated_values":{"helius_fee_sol":0.0021},"execution":{}})", 0.0021},
        {"a simulated fee as an integer", R"({"calculated_values":{"helius_fee_sol":1}})", 1.0},
        {"a simulated fee as text, without execution", R"({"calculated_values":{"helius_fee_sol":"0.0021"}})",
         std::nullopt},
        {"paid beside swapped", paid("1000000", "990000"), 0.00001},
        {"paid beside swapped, at the top level",
         R"({"execution":{"totalInputAmount":"1000000","inputAmountResult":"990000"}})", 0.00001},
        {"a leading plus reads", paid("+1000000", "990000"), 0.00001},
        {"details without execution hide the top level's",
         R"({"details":{"order":{}},"execution":{"totalInputAmount":"1000000","inputAmountResult":"990000"}})",
         std::nullopt},
        {"details that are null", R"({"details":null,"execution":{}})", std::nullopt},
        {"an empty execution without order", swap_result("{}"), ASSUMED_SWAP_FEE_SOL},
        {"nothing paid beyond the swap", paid("990000", "990000"), ASSUMED_SWAP_FEE_SOL},
        {"less paid than swapped", paid("990000", "1000000"), ASSUMED_SWAP_FEE_SOL},
        {"amounts as JSON numbers",
         swap_result(R"({"totalInputAmount":1000000,"inputAmountResult":990000})"), ASSUMED_SWAP_FEE_SOL},
        {"a negative amount", paid("-1000000", "990000"), ASSUMED_SWAP_FEE_SOL},
        {"an amount with a space", paid(" 1000000", "990000"), ASSUMED_SWAP_FEE_SOL},
        {"an amount with an exponent", paid("1e6", "990000"), ASSUMED_SWAP_FEE_SOL},
        {"an empty amount", paid("", "990000"), ASSUMED_SWAP_FEE_SOL},
        {"an amount beyond 64 bits", paid("18446744073709551616", "990000"), ASSUMED_SWAP_FEE_SOL},
        {"a sale's rate on the SOL it yields", swap_result(same_amounts, order(kToken, kSol, "50")), 0.00001},
        {"a buy's rate on the SOL it spends, not on the tokens",
         swap_result(R"({"totalInputAmount":"2000000","inputAmountResult":"2000000",)"
                     R"("outputAmountResult":"999999999999"})",
                     order(kSol, kToken, "100")),
         0.00002},
        {"a buy's rate on the total when the result does not read",
         swap_result(R"({"totalInputAmount":"3000000","outputAmountResult":"999999999999"})",
                     order(kSol, kToken, "100")),
         0.00003},
        {"a rate cut to whole lamports",
         swap_result(R"({"outputAmountResult":"1000001"})", order(kToken, kSol, "33")), 0.0000033},
        {"a rate of 0", swap_result(same_amounts, order(kToken, kSol, "0")), 0.0},
        {"a rate written as a float", swap_result(same_amounts, order(kToken, kSol, "50.0")), ASSUMED_SWAP_FEE_SOL},
        {"a negative rate", swap_result(same_amounts, order(kToken, kSol, "-50")), ASSUMED_SWAP_FEE_SOL},
        {"an order without a SOL side", swap_result(same_amounts, order(kToken, kToken, "50")),
         ASSUMED_SWAP_FEE_SOL},
        {"an order without mints", swap_result(same_amounts, R"({"feeBps":50})"), ASSUMED_SWAP_FEE_SOL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.raw);
        const std::optional<double> fee = extract_fees_from_jupiter_response(c.raw);
        // A missing fee and a fee of 0 are different answers, so presence is compared first; this
        // also guards the dereference of the expected value below.
        ASSERT_EQ(fee.has_value(), c.fee.has_value());
        if (fee) {
            EXPECT_DOUBLE_EQ(*fee, *c.fee);
        }
    }
}

class RealFeeReportsTest : public database_pool::test::PoolTest {
protected:
    // Registers the commands on a new router, replacing an earlier one. The pool is captured by
    // value and may be null, which stands for a database that is not open yet. The fee flag is
    // read through this at each call, so a test can change it without installing again.
    void install(std::shared_ptr<DatabasePool> pool) {
        router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
        register_real_fee_commands(
            *router_, [pool]() -> core::Task<std::shared_ptr<DatabasePool>> { co_return pool; },
            [this] { return platform_fee_taken_; }, [this](std::string_view line) { printed_.emplace_back(line); });
    }

    shell::CommandReply reply(std::string command) {
        // Installs the fixture's own pool on first use; a test that wants another pool must call
        // install before its first command.
        if (!router_) install(pool_);
        shell::CommandRequest request;
        request.command = std::move(command);
        return testing::run_command(*router_, io_, std::move(request));
    }

    // Stores one trade, by default closed and simulated. The booked amount is the trade's total
    // fee, from which the reports derive the sale side. An optional record that is not given
    // leaves its column out of the insert, and the open date decides the place in the list.
    void closed_trade(const std::string& id, double amount, std::int64_t open_date, std::optional<std::string> buy,
                      std::optional<std::string> sell, double booked, std::string mode = "simulation",
                      std::string status = "closed", std::optional<std::string> buy_breakdown = std::nullopt) {
        Columns columns = {{"status", status},  {"mode", mode}, {"amount_sol", amount},
                           {"open_date", open_date}, {"close_date", open_date + 1000}, {"symbol", "S-" + id},
                           {"total_fees_sol", booked}};
        if (buy) columns.emplace_back("buy_response_raw", *buy);
        if (sell) columns.emplace_back("sell_response_raw", *sell);
        if (buy_breakdown) columns.emplace_back("buy_fees_breakdown", *buy_breakdown);
        put_trade(side(), id, columns);
    }

    // Saves through the pool, the same way in which the reports read the mode, and stops on a
    // failed save.
    void trading_mode(const std::string& mode) {
        model::GlobalTradingConfig config;
        config.trading_mode = mode;
        auto saved = run(pool_->request(database_pool::SaveGlobalTradingConfig{config}));
        ASSERT_TRUE(saved) << saved.error();
    }

    // Trades of both modes and every kind of stored record, each with the
    // fees it booked. Closed trades list newest opening first.
    void seed() {
        // Paid 0.00001 on the buy, 0.00003 on the sale.
        closed_trade("t-both", 1.0, 5000, paid("1010000", "1000000"), paid("1030000", "1000000"), 0.00004);
        // A buy fee at the floor names no buy fee: all it booked is the sale side; the assumed sale fee is no data.
        closed_trade("t-floor", 2.0, 4000, paid("1006000", "1000000"), swap_result("{}"), 0.000011);
        // Closed without a stored record or a booked fee: it counts as a trade and adds 0.5 SOL of
        // volume, but no fee.
        closed_trade("t-none", 0.5, 3000, std::nullopt, std::nullopt, 0.0);
        // No readable result, but fees booked (its steps' and its sale's): they count.
        closed_trade("t-unreadable", 0.5, 2000, std::string("not json"), std::nullopt, 0.002);
        // A manual open keeps its buy's fee breakdown.
        closed_trade("t-manual", 1.0, 1500, std::nullopt, std::nullopt, 0.0045, "simulation", "closed",
                     std::string(R"({"input_amount_sol":1.0,"total_fees_sol":0.003})"));
        // The one trade in real mode. Its buy paid 500,000 lamports beyond the swap, or 0.0005
        // SOL, which is all it booked, so nothing is left for its sale.
        closed_trade("t-real", 3.0, 1000, paid("1500000", "1000000"), std::nullopt, 0.0005, "real");
        // This trade and the open one below are not closed and must stay out. Their booked 0.1 SOL
        // is far above the other fees and their dates are the newest, so letting either in would
        // upset the totals and the order at once.
        closed_trade("t-partial", 1.0, 6000, paid("1500000", "1000000"), std::nullopt, 0.1, "simulation", "partial");
        closed_trade("t-open", 1.0, 7000, paid("1500000", "1000000"), std::nullopt, 0.1, "simulation", "open");
    }

    std::unique_ptr<shell::CommandRouter> router_;
    std::vector<std::string> printed_;
    bool platform_fee_taken_ = false;
};

// Every fee each closed trade of the mode booked (what its net P&L paid),
// split into its buy's and the rest, the sale side: the totals are the fees
// the balance and the statistics count.
TEST_F(RealFeeReportsTest, TheClosedTradesOfTheCurrentModeInListOrder) {
    seed();
    const auto report = reply("get_real_fees_breakdown");
    ASSERT_TRUE(report.ok) << report.text;
    // The start of the raw text fixes the order of the first fields: five closed simulated trades,
    // one of them with fees read from swap results and four with booked fees.
    EXPECT_EQ(report.text.rfind(R"({"total_trades_with_jupiter_data":1,"total_trades":5,"total_trades_with_booked_fees":4,)"
                                   R"("total_buy_fees_sol":)", 0), 0u)
        << report.text;
    const Json parsed = testing::reply_json(report);
    struct Row {
        const char* id;
        // An empty value stands for a JSON null: the side has no known fee, which is not the same
        // as a fee of 0.
        std::optional<double> buy, sell;
        double total, volume;
        bool data;
    };
    // The sale side is what remains of the booked fee after the buy's: 0.0045 less 0.003 leaves
    // 0.0015 for t-manual. Where no buy fee is known, the whole booked amount goes to the sale, as
    // with the 0.002 of t-unreadable. The flag follows the swap results, not the bookings, so
    // t-manual shows false in spite of its fees.
    const Row rows[] = {
        {"t-both", 0.00001, 0.00003, 0.00004, 1.0, true},
        {"t-floor", std::nullopt, 0.000011, 0.000011, 2.0, false},
        {"t-none", std::nullopt, std::nullopt, 0.0, 0.5, false},
        {"t-unreadable", std::nullopt, 0.002, 0.002, 0.5, false},
        {"t-manual", 0.003, 0.0015, 0.0045, 1.0, false},
    };
    const Json& breakdown = parsed.at("fee_breakdown");
    // Must hold before the loop, which reads the rows by index.
    ASSERT_EQ(breakdown.size(), std::size(rows)) << parsed;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        const Json& row = breakdown[i];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(row.at("trade_id"), r.id);
        EXPECT_EQ(row.at("symbol"), std::string("S-") + r.id);
        for (const auto& [key, value] : {std::pair{"buy_fee_sol", r.buy}, std::pair{"sell_fee_sol", r.sell}}) {
            if (value) {
                EXPECT_NEAR(row.at(key).get<double>(), *value, 1e-15) << key;
            } else {
                EXPECT_TRUE(row.at(key).is_null()) << key;
            }
        }
        EXPECT_NEAR(row.at("total_fee_sol").get<double>(), r.total, 1e-15);
        EXPECT_EQ(row.at("volume_sol").get<double>(), r.volume);
        EXPECT_EQ(row.at("has_jupiter_data"), r.data);
    }
    // These sums are 0.00301 for the buys and 0.003541 for the sales, together 0.006551, the
    // figures in the printed line below. The volume is 1 + 2 + 0.5 + 0.5 + 1 = 5 SOL, and both
    // averages are a share of it.
    const double buys = 0.00001 + 0.003;
    const double sales = 0.00003 + 0.000011 + 0.002 + 0.0015;
    EXPECT_NEAR(parsed.at("total_buy_fees_sol").get<double>(), buys, 1e-15);
    EXPECT_NEAR(parsed.at("total_sell_fees_sol").get<double>(), sales, 1e-15);
    EXPECT_NEAR(parsed.at("total_fees_sol").get<double>(), buys + sales, 1e-15);
    EXPECT_DOUBLE_EQ(parsed.at("total_volume_sol").get<double>(), 5.0);
    EXPECT_NEAR(parsed.at("average_buy_fee_pct").get<double>(), buys / 5.0 * 100.0, 1e-12);
    EXPECT_NEAR(parsed.at("average_sell_fee_pct").get<double>(), sales / 5.0 * 100.0, 1e-12);
    // Compared as a whole before the quick report is asked for, so the two lines are those of the
    // breakdown alone: the mode first, then the totals.
    EXPECT_EQ(printed_, (std::vector<std::string>{
                            "💳 [REAL-FEES] Filtering trades by mode: simulation",
                            "💳 [REAL-FEES] Total trades: 5, With Jupiter data: 1, Buy fees: 0.003010 SOL, "
                            "Sell fees: 0.003541 SOL, Total fees: 0.006551 SOL"}));

    const Json quick = testing::reply_json(reply("get_quick_fee_stats"));
    ASSERT_TRUE(quick.is_object()) << quick;
    // The average is half of the combined percentage, that is the mean of the buy and the sell
    // percentage: 0.0602 and 0.07082 give 0.06551.
    EXPECT_NEAR(quick.at("average_fee_pct").get<double>(), (buys + sales) / 5.0 * 100.0 * 0.5, 1e-12);
    EXPECT_EQ(quick.at("has_real_data"), Json(true));
    EXPECT_EQ(quick.at("total_trades"), Json(5));
    // This count covers trades with booked fees, 4 here, and not the single trade whose swap
    // results gave a fee.
    EXPECT_EQ(quick.at("trades_with_data"), Json(4)) << "every trade whose fees the lines count; t-none booked none";
    EXPECT_NEAR(quick.at("total_buy_fees_sol").get<double>(), buys, 1e-15);
    EXPECT_NEAR(quick.at("total_sell_fees_sol").get<double>(), sales, 1e-15);
    EXPECT_NEAR(quick.at("total_fees_sol").get<double>(), buys + sales, 1e-15);
    EXPECT_DOUBLE_EQ(quick.at("total_volume_sol").get<double>(), 5.0);
    EXPECT_EQ(quick.at("failed_swap_fees_sol"), Json(0.0));
    EXPECT_EQ(quick.at("account_close_fees_sol"), Json(0.0));
    EXPECT_EQ(quick.at("platform_fee_taken"), Json(false));
    // Fixes the number of fields, so a field added to the quick report fails here until the test
    // names it.
    EXPECT_EQ(quick.size(), 11u);
}

TEST_F(RealFeeReportsTest, TheStoredModeChoosesTheTrades) {
    seed();
    trading_mode("real");
    const Json report = testing::reply_json(reply("get_real_fees_breakdown"));
    ASSERT_EQ(report.at("fee_breakdown").size(), 1u) << report;
    EXPECT_EQ(report.at("fee_breakdown")[0].at("trade_id"), "t-real");
    EXPECT_DOUBLE_EQ(report.at("total_buy_fees_sol").get<double>(), 0.0005);
    // The sale side is the booked 0.0005 less the buy's 0.0005, so the total is 0 and not missing.
    EXPECT_EQ(report.at("total_sell_fees_sol"), Json(0.0));
    EXPECT_EQ(printed_.front(), "💳 [REAL-FEES] Filtering trades by mode: real");

    // A configuration that cannot be read is simulation.
    side().exec("DROP TABLE global_trading_config");
    // The table was dropped beside the pool, so answers the pool has cached must go as well;
    // otherwise the saved real mode could still be served. With no readable mode the five
    // simulated trades return.
    database_pool::test::forget_cached_answers(*pool_);
    EXPECT_EQ(testing::reply_json(reply("get_real_fees_breakdown")).at("total_trades"), Json(5));
}

// A real trade's fees are booked from the chain: its buy's network fee (its
// fee breakdown) and its sale's. The swap service's answers carry none of
// them, and the figures are data all the same.
TEST_F(RealFeeReportsTest, FeesBookedFromTheChainAreData) {
    trading_mode("real");
    // The buy's share is the 0.000005 of total_fees_sol in this breakdown. Each trade below books
    // 0.000010, which leaves 0.000005 for its sale.
    const std::string buy = R"({"input_amount_sol":0.1,"gross_amount_sol":0.100005,"network_fee_sol":0.000005,)"
                            R"("total_fees_sol":0.000005})";
    closed_trade("r-1", 0.1, 1000, std::nullopt, std::nullopt, 0.000010, "real", "closed", buy);
    closed_trade("r-2", 0.1, 2000, std::nullopt, std::nullopt, 0.000010, "real", "closed", buy);

    const Json quick = testing::reply_json(reply("get_quick_fee_stats"));
    ASSERT_TRUE(quick.is_object()) << quick;
    EXPECT_EQ(quick.at("has_real_data"), Json(true));
    EXPECT_EQ(quick.at("trades_with_data"), Json(2)) << "both trades' fees are drawn, though no answer carried one";
    EXPECT_EQ(quick.at("total_trades"), Json(2));
    // Rounding to whole lamports removes floating-point noise before the comparison: two buys of
    // 5,000 lamports are 10,000, the two sales the same, and together 20,000.
    EXPECT_EQ(std::llround(quick.at("total_buy_fees_sol").get<double>() * 1e9), 10'000);
    EXPECT_EQ(std::llround(quick.at("total_sell_fees_sol").get<double>() * 1e9), 10'000);
    EXPECT_EQ(std::llround(quick.at("total_fees_sol").get<double>() * 1e9), 20'000);
}

// The one stored trade is real while no mode has been saved, so the simulated list is empty. The
// averages would then divide by a volume of 0 and must be 0.0 instead.
TEST_F(RealFeeReportsTest, NoClosedTradeInTheModeGivesZeros) {
    closed_trade("t-real", 3.0, 1000, paid("1500000", "1000000"), std::nullopt, 0.0005, "real");
    const auto report = reply("get_real_fees_breakdown");
    // The whole text is compared, which also fixes the field order and the empty list in place of
    // a null.
    EXPECT_EQ(report.text,
              R"({"total_trades_with_jupiter_data":0,"total_trades":0,"total_trades_with_booked_fees":0,)"
              R"("total_buy_fees_sol":0.0,"total_sell_fees_sol":0.0,"failed_swap_fees_sol":0.0,)"
              R"("account_close_fees_sol":0.0,"total_fees_sol":0.0,"total_volume_sol":0.0,)"
              R"("average_buy_fee_pct":0.0,"average_sell_fee_pct":0.0,"fee_breakdown":[]})");
    EXPECT_EQ(reply("get_quick_fee_stats").text,
              R"({"account_close_fees_sol":0.0,"average_fee_pct":0.0,"failed_swap_fees_sol":0.0,)"
              R"("has_real_data":false,"platform_fee_taken":false,"total_buy_fees_sol":0.0,)"
              R"("total_fees_sol":0.0,"total_sell_fees_sol":0.0,"total_trades":0,"total_volume_sol":0.0,)"
              R"("trades_with_data":0})");

    // A platform fee is said taken only while the swaps carry one.
    platform_fee_taken_ = true;
    EXPECT_EQ(testing::reply_json(reply("get_quick_fee_stats")).at("platform_fee_taken"), Json(true));
}

TEST_F(RealFeeReportsTest, ErrorsAreNamed) {
    // A null pool is answered with an error text before anything is printed, which the empty line
    // list below confirms.
    install(nullptr);
    for (const char* command : {"get_real_fees_breakdown", "get_quick_fee_stats"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(testing::reply_json(reply(command)), "error: Database not initialized");
    }
    EXPECT_TRUE(printed_.empty());

    // Replaces the router that holds the null pool. Renaming the table then makes the listing
    // itself fail, while the database stays open.
    install(pool_);
    side().exec("ALTER TABLE trades RENAME TO trades_elsewhere");
    for (const char* command : {"get_real_fees_breakdown", "get_quick_fee_stats"}) {
        SCOPED_TRACE(command);
        const auto answer = reply(command);
        EXPECT_FALSE(answer.ok);
        // The reply names the step that failed first and keeps the database's own message behind
        // it, so both parts are checked.
        EXPECT_EQ(answer.text.rfind("Failed to list trades: ", 0), 0u) << answer.text;
        EXPECT_NE(answer.text.find("no such table"), std::string::npos) << answer.text;
    }
}

}  // namespace
}  // namespace vexarin::fees
