// The real fee reports: the fee of one swap read from its stored result (a
// table over the shapes a result comes in, the fee rate on the SOL side
// only), and the two reports through the router on a temporary database
// seeded with trades of both modes, with their printed lines and errors.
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

constexpr const char* kSol = "So11111111111111111111111111111111111111112";
constexpr const char* kToken = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";

// A stored real-swap result: the execution amounts (JSON text of each) and the order.
std::string swap_result(std::string_view execution, std::string_view order = "null") {
    return fmt::format(R"({{"details":{{"execution":{},"order":{}}},"provider":"Jupiter Ultra API v3","success":true}})",
                       execution, order);
}
std::string order(const char* input_mint, const char* output_mint, std::string_view fee_bps) {
    return fmt::format(R"({{"feeBps":{},"inputMint":"{}","outputMint":"{}"}})", fee_bps, input_mint, output_mint);
}
// Lamports paid in beside lamports swapped: the difference is the fee.
std::string paid(std::string_view total_input, std::string_view input_result) {
    return swap_result(fmt::format(R"({{"totalInputAmount":"{}","inputAmountResult":"{}"}})", total_input, input_result));
}

TEST(SwapFeeExtractionTest, TheFirstRuleThatAppliesGivesTheFee) {
    struct Case {
        const char* name;
        std::string raw;
        std::optional<double> fee;
    };
    const std::string same_amounts = R"({"totalInputAmount":"2000000","inputAmountResult":"2000000",)"
                                     R"("outputAmountResult":"2000000"})";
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
        ASSERT_EQ(fee.has_value(), c.fee.has_value());
        if (fee) {
            EXPECT_DOUBLE_EQ(*fee, *c.fee);
        }
    }
}

class RealFeeReportsTest : public database_pool::test::PoolTest {
protected:
    void install(std::shared_ptr<DatabasePool> pool) {
        router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
        register_real_fee_commands(
            *router_, [pool]() -> core::Task<std::shared_ptr<DatabasePool>> { co_return pool; },
            [this](std::string_view line) { printed_.emplace_back(line); });
    }

    shell::CommandReply reply(std::string command) {
        if (!router_) install(pool_);
        shell::CommandRequest request;
        request.command = std::move(command);
        return testing::run_command(*router_, io_, std::move(request));
    }

    void closed_trade(const std::string& id, double amount, std::int64_t open_date, std::optional<std::string> buy,
                      std::optional<std::string> sell, std::string mode = "simulation",
                      std::string status = "closed") {
        Columns columns = {{"status", status},  {"mode", mode}, {"amount_sol", amount},
                           {"open_date", open_date}, {"close_date", open_date + 1000}, {"symbol", "S-" + id}};
        if (buy) columns.emplace_back("buy_response_raw", *buy);
        if (sell) columns.emplace_back("sell_response_raw", *sell);
        put_trade(side(), id, columns);
    }

    void trading_mode(const std::string& mode) {
        model::GlobalTradingConfig config;
        config.trading_mode = mode;
        auto saved = run(pool_->request(database_pool::SaveGlobalTradingConfig{config}));
        ASSERT_TRUE(saved) << saved.error();
    }

    // Trades of both modes and every kind of stored result. Closed trades
    // list newest opening first.
    void seed() {
        closed_trade("t-both", 1.0, 5000, paid("1010000", "1000000"), paid("1030000", "1000000"));
        // A buy fee at the floor stays out; the assumed sale fee is reported but is no data.
        closed_trade("t-floor", 2.0, 4000, paid("1006000", "1000000"), swap_result("{}"));
        closed_trade("t-none", 0.5, 3000, std::nullopt, std::nullopt);
        closed_trade("t-unreadable", 0.5, 2000, std::string("not json"), std::nullopt);
        closed_trade("t-real", 3.0, 1000, paid("1500000", "1000000"), std::nullopt, "real");
        closed_trade("t-partial", 1.0, 6000, paid("1500000", "1000000"), std::nullopt, "simulation", "partial");
        closed_trade("t-open", 1.0, 7000, paid("1500000", "1000000"), std::nullopt, "simulation", "open");
    }

    std::unique_ptr<shell::CommandRouter> router_;
    std::vector<std::string> printed_;
};

TEST_F(RealFeeReportsTest, TheClosedTradesOfTheCurrentModeInListOrder) {
    seed();
    const auto report = reply("get_real_fees_breakdown");
    ASSERT_TRUE(report.ok) << report.text;
    const std::string row_both =
        R"({"trade_id":"t-both","mint":"MintA","symbol":"S-t-both","buy_fee_sol":1e-05,"sell_fee_sol":3e-05,)"
        R"("total_fee_sol":4e-05,"volume_sol":1.0,"has_jupiter_data":true})";
    const std::string row_floor =
        R"({"trade_id":"t-floor","mint":"MintA","symbol":"S-t-floor","buy_fee_sol":null,"sell_fee_sol":5e-06,)"
        R"("total_fee_sol":5e-06,"volume_sol":2.0,"has_jupiter_data":false})";
    const std::string row_none =
        R"({"trade_id":"t-none","mint":"MintA","symbol":"S-t-none","buy_fee_sol":null,"sell_fee_sol":null,)"
        R"("total_fee_sol":0.0,"volume_sol":0.5,"has_jupiter_data":false})";
    const std::string row_unreadable =
        R"({"trade_id":"t-unreadable","mint":"MintA","symbol":"S-t-unreadable","buy_fee_sol":null,)"
        R"("sell_fee_sol":null,"total_fee_sol":0.0,"volume_sol":0.5,"has_jupiter_data":false})";
    const Json parsed = testing::reply_json(report);
    EXPECT_EQ(report.text.rfind(R"({"total_trades_with_jupiter_data":1,"total_trades":4,"total_buy_fees_sol":1e-05,)", 0),
              0u)
        << report.text;
    EXPECT_NE(report.text.find(R"(,"fee_breakdown":[)" + row_both + "," + row_floor + "," + row_none + "," +
                               row_unreadable + "]}"),
              std::string::npos)
        << report.text;
    EXPECT_DOUBLE_EQ(parsed.at("total_sell_fees_sol").get<double>(), 0.000035);
    EXPECT_DOUBLE_EQ(parsed.at("total_fees_sol").get<double>(), 0.000045);
    EXPECT_DOUBLE_EQ(parsed.at("total_volume_sol").get<double>(), 4.0);
    EXPECT_DOUBLE_EQ(parsed.at("average_buy_fee_pct").get<double>(), 0.00025);
    EXPECT_DOUBLE_EQ(parsed.at("average_sell_fee_pct").get<double>(), 0.000875);
    EXPECT_EQ(printed_, (std::vector<std::string>{
                            "💳 [REAL-FEES] Filtering trades by mode: simulation",
                            "💳 [REAL-FEES] Total trades: 4, With Jupiter data: 1, Buy fees: 0.000010 SOL, "
                            "Sell fees: 0.000035 SOL, Total fees: 0.000045 SOL"}));

    const Json quick = testing::reply_json(reply("get_quick_fee_stats"));
    ASSERT_TRUE(quick.is_object()) << quick;
    EXPECT_DOUBLE_EQ(quick.at("average_fee_pct").get<double>(), (0.00025 + 0.000875) * 0.5);
    EXPECT_EQ(quick.at("has_real_data"), Json(true));
    EXPECT_EQ(quick.at("total_trades"), Json(4));
    EXPECT_EQ(quick.at("trades_with_data"), Json(1));
    EXPECT_DOUBLE_EQ(quick.at("total_buy_fees_sol").get<double>(), 0.00001);
    EXPECT_DOUBLE_EQ(quick.at("total_sell_fees_sol").get<double>(), 0.000035);
    EXPECT_DOUBLE_EQ(quick.at("total_fees_sol").get<double>(), 0.000045);
    EXPECT_DOUBLE_EQ(quick.at("total_volume_sol").get<double>(), 4.0);
    EXPECT_EQ(quick.size(), 8u);
}

TEST_F(RealFeeReportsTest, TheStoredModeChoosesTheTrades) {
    seed();
    trading_mode("real");
    const Json report = testing::reply_json(reply("get_real_fees_breakdown"));
    ASSERT_EQ(report.at("fee_breakdown").size(), 1u) << report;
    EXPECT_EQ(report.at("fee_breakdown")[0].at("trade_id"), "t-real");
    EXPECT_DOUBLE_EQ(report.at("total_buy_fees_sol").get<double>(), 0.0005);
    EXPECT_EQ(report.at("total_sell_fees_sol"), Json(0.0));
    EXPECT_EQ(printed_.front(), "💳 [REAL-FEES] Filtering trades by mode: real");

    // A configuration that cannot be read is simulation.
    side().exec("DROP TABLE global_trading_config");
    database_pool::test::forget_cached_answers(*pool_);
    EXPECT_EQ(testing::reply_json(reply("get_real_fees_breakdown")).at("total_trades"), Json(4));
}

TEST_F(RealFeeReportsTest, NoClosedTradeInTheModeGivesZeros) {
    closed_trade("t-real", 3.0, 1000, paid("1500000", "1000000"), std::nullopt, "real");
    const auto report = reply("get_real_fees_breakdown");
    EXPECT_EQ(report.text,
              R"({"total_trades_with_jupiter_data":0,"total_trades":0,"total_buy_fees_sol":0.0,)"
              R"("total_sell_fees_sol":0.0,"total_fees_sol":0.0,"total_volume_sol":0.0,"average_buy_fee_pct":0.0,)"
              R"("average_sell_fee_pct":0.0,"fee_breakdown":[]})");
    EXPECT_EQ(reply("get_quick_fee_stats").text,
              R"({"average_fee_pct":0.0,"has_real_data":false,"total_buy_fees_sol":0.0,"total_fees_sol":0.0,)"
              R"("total_sell_fees_sol":0.0,"total_trades":0,"total_volume_sol":0.0,"trades_with_data":0})");
}

TEST_F(RealFeeReportsTest, ErrorsAreNamed) {
    install(nullptr);
    for (const char* command : {"get_real_fees_breakdown", "get_quick_fee_stats"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(testing::reply_json(reply(command)), "error: Database not initialized");
    }
    EXPECT_TRUE(printed_.empty());

    install(pool_);
    side().exec("ALTER TABLE trades RENAME TO trades_elsewhere");
    for (const char* command : {"get_real_fees_breakdown", "get_quick_fee_stats"}) {
        SCOPED_TRACE(command);
        const auto answer = reply(command);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text.rfind("Failed to list trades: ", 0), 0u) << answer.text;
        EXPECT_NE(answer.text.find("no such table"), std::string::npos) << answer.text;
    }
}

}  // namespace
}  // namespace vexarin::fees
