// The ledger's records: a wallet_balances row as the pool returns it becomes
// a WalletBalance without ever failing, and the records' two JSON forms keep
// their field order or byte order.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "model/ledger_records.hpp"

namespace vexarin::model {
namespace {

using core::Json;
using core::OrderedJson;

TEST(LedgerRecordsTest, ARowBecomesAWalletBalanceWithDefaultsForWhatIsMissingOrMistyped) {
    const Json full = Json::parse(R"({"wallet_id":"w","mode":"REAL","available_lamports":"5","locked_lamports":"6",
        "total_lamports":"11","last_updated":1700000000000,"last_rpc_sync":1700000000001,"created_at":0})");
    struct Case {
        const char* name;
        Json changes;  // merged over the full row; null removes the column
        WalletBalance expected;
    };
    const WalletBalance as_stored{"w", "REAL", "5", "6", "11", 1700000000000, 1700000000001};
    // Builds an expected record from the stored one by altering just the fields a case is about,
    // so a change that spills into other fields shows.
    auto with = [&](auto change) {
        WalletBalance b = as_stored;
        change(b);
        return b;
    };
    // A column of the wrong kind counts as missing: the integer 5000 gives "0", and 5.0 gives time
    // 0 although its value is whole. 18446744073709551615 is 2^64 - 1, above the signed 64-bit
    // maximum of 9223372036854775807, and gives 0 too. Texts are not checked here, so "abc" is
    // kept and whoever reads the amount later has to cope with it.
    const Case cases[] = {
        {"the whole row", Json::object(), as_stored},
        {"an integer where text belongs", {{"available_lamports", 5000}},
         with([](WalletBalance& b) { b.available_lamports = "0"; })},
        {"text that is no number passes", {{"locked_lamports", "abc"}},
         with([](WalletBalance& b) { b.locked_lamports = "abc"; })},
        {"no rpc sync", {{"last_rpc_sync", nullptr}}, with([](WalletBalance& b) { b.last_rpc_sync.reset(); })},
        {"a whole real time", {{"last_updated", 5.0}}, with([](WalletBalance& b) { b.last_updated = 0; })},
        {"a time past 64 bits", {{"last_updated", 18446744073709551615ULL}},
         with([](WalletBalance& b) { b.last_updated = 0; })},
        {"no wallet id or mode", {{"wallet_id", nullptr}, {"mode", nullptr}},
         with([](WalletBalance& b) {
             b.wallet_id = "default";
             b.mode = "SIMULATION";
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json row = full;
        for (const auto& [key, value] : c.changes.items()) {
            // last_rpc_sync is the exception: it is set to null instead of erased, which tests a
            // column that is present but null. The other nulls in the table erase wallet_id and
            // mode.
            if (value.is_null() && key != "last_rpc_sync") {
                row.erase(key);
            } else {
                row[key] = value;
            }
        }
        EXPECT_EQ(WalletBalance::from_row(row), c.expected);
    }
    // Even a row that is not an object gives a record: a null document reads as one with every
    // column missing.
    EXPECT_EQ(WalletBalance::from_row(Json()), (WalletBalance{"default", "SIMULATION", "0", "0", "0", 0, {}}));
}

TEST(LedgerRecordsTest, RecordsWriteTheirFieldsInOrderOrSorted) {
    const WalletBalance balance{"w", "SIMULATION", "1", "2", "3", 4, std::nullopt};
    // OrderedJson keeps the order in which fields are written, Json sorts its keys, so one record
    // has two texts. An absent last_rpc_sync is written as null in both, not left out.
    EXPECT_EQ(core::dump_json(OrderedJson(balance)),
              R"({"wallet_id":"w","mode":"SIMULATION","available_lamports":"1","locked_lamports":"2",)"
              R"("total_lamports":"3","last_updated":4,"last_rpc_sync":null})");
    EXPECT_EQ(Json(balance).dump(),
              R"({"available_lamports":"1","last_rpc_sync":null,"last_updated":4,"locked_lamports":"2",)"
              R"("mode":"SIMULATION","total_lamports":"3","wallet_id":"w"})");

    BalanceStats stats;
    stats.total_fees_lamports = "12";
    // Amounts are texts and may carry a sign. The entry holds -12 and the total 12, and both are
    // written as set.
    stats.fee_breakdown.push_back({FeeType::Network, "-12", "Network fee"});
    EXPECT_EQ(core::dump_json(OrderedJson(stats)),
              R"({"total_pnl_lamports":"0","realized_pnl_lamports":"0","unrealized_pnl_lamports":"0",)"
              R"("total_fees_lamports":"12","fee_breakdown":[{"fee_type":"Network","amount_lamports":"-12",)"
              R"("description":"Network fee"}]})");
    EXPECT_EQ(Json(stats).dump(),
              R"({"fee_breakdown":[{"amount_lamports":"-12","description":"Network fee","fee_type":"Network"}],)"
              R"("realized_pnl_lamports":"0","total_fees_lamports":"12","total_pnl_lamports":"0",)"
              R"("unrealized_pnl_lamports":"0"})");
    // Without fees the breakdown is an empty list, not null.
    EXPECT_EQ(Json(BalanceStats{})["fee_breakdown"], Json::array());
}

TEST(LedgerRecordsTest, FeeTypesReadBackByNameAndEverythingElseIsAnExchangeFee) {
    for (FeeType type : {FeeType::Exchange, FeeType::Network, FeeType::Slippage}) {
        EXPECT_EQ(fee_type_from_text(fee_type_name(type)), type);
        EXPECT_EQ(Json(type), Json(std::string(fee_type_name(type))));
    }
    // Matching is exact, so network in lower case does not read as Network.
    for (const char* other : {"network", "Other", ""}) EXPECT_EQ(fee_type_from_text(other), FeeType::Exchange);
}

TEST(LedgerRecordsTest, LamportTextsAreDigitsBelowTwoToTheSixtyFour) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // 18446744073709551615 is 2^64 - 1, the largest value; one more must be refused, not wrapped
    // to 0. One leading plus and leading zeros are accepted; a sign alone, a minus, a blank, a
    // fraction, an exponent or a separator is not.
    const Case cases[] = {
        {"0", 0},         {"+5", 5},          {"0010", 10},       {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"-1", std::nullopt},
        {"++1", std::nullopt}, {"1.0", std::nullopt}, {"1e9", std::nullopt}, {" 1", std::nullopt},
        {"1_000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_lamports(c.text), c.value);
        // The second reader turns a refusal into 0, so its caller cannot tell "-1" from "0".
        EXPECT_EQ(parse_lamports_or_zero(c.text), c.value.value_or(0));
    }
}

}  // namespace
}  // namespace vexarin::model
