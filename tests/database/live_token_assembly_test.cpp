// Starting model::LiveTokenData records from stored metadata: the single-mint form,
// the 24-hour list form, and their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "database/live_token_assembly.hpp"
#include "trade_flow_fixtures.hpp"

namespace vexarin::database::test {
namespace {

using trade_flow::Metadata;
using trade_flow::Rows;
using trade_flow::Trade;

// Milliseconds since the epoch, passed to the _at functions in place of the clock, so window edges
// and stamped times can be compared exactly.
constexpr std::int64_t kNow = 1'700'000'000'000;
// 24 * 60 * 60 * 1000 milliseconds, in the same unit as kNow, so the two can be added and
// subtracted directly.
constexpr std::int64_t kDay = 86'400'000;

// Keeps one open Database and one row writer on the same file. Tests store rows through rows(),
// then call the functions under test through db().
class LiveTokenAssemblyTest : public DatabaseTest {
protected:
    // The base set-up goes first, then the database is opened, and the row writer is built on the
    // same file after that.
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
        rows_.emplace(file());
    }
    Database& db() { return *db_; }
    Rows& rows() { return *rows_; }

    // Returns the mints in list order. A failed call is recorded with EXPECT because ASSERT needs
    // a function returning void; the empty vector then returned cannot pass for a real empty list,
    // since the test has already failed.
    std::vector<std::string> listed_mints(std::optional<double> sol = std::nullopt) {
        auto list = get_live_tokens_data_with_sol_price_at(db(), sol, kNow);
        EXPECT_TRUE(list.ok()) << list.error();
        std::vector<std::string> mints;
        if (list) {
            for (const auto& t : *list) mints.push_back(t.mint);
        }
        return mints;
    }

    // Optional because both are built in SetUp rather than in the constructor. Members are
    // destroyed in reverse order, so rows_ goes before db_.
    std::optional<Database> db_;
    std::optional<Rows> rows_;
};

// Identity as the metadata row gives it; everything else a fixed value.
model::LiveTokenData identity(const std::string& mint, std::string symbol, std::string name, std::string image) {
    // Fields not set here keep the record's defaults. A case may add its links before single_form
    // or list_form fills in the fixed values.
    model::LiveTokenData t;
    t.mint = mint;
    t.symbol = std::move(symbol);
    t.name = std::move(name);
    t.image = std::move(image);
    return t;
}

// What both forms share.
void fill_common(model::LiveTokenData& t, std::optional<double> sol, std::int64_t now) {
    // This is the time of the call, not of the stored trade: a trade at kNow - 1000 still gives a
    // record stamped kNow.
    t.last_transaction = now;
    t.transactions_formatted = "0";
    t.zone_category = "watch";
    t.risk_level = "medium";
    t.age_formatted = "0s";
    t.last_activity_formatted = "now";
    t.bot_activity_ratio = 0.0;
    t.top_wallet_ratio = 15.0;
    t.liquidity_usd = 0.0;
    // Passed through unchanged, so an absent price stays absent and 0.0 stays a price of zero.
    t.sol_usd_price = sol;
    t.top_10_holders_ratio = 0.0;
    t.holder_count = 0;
    t.priority_level = 3;
}

// Builds the full record expected from the lookup by mint. The parameter is a copy, so the same
// identity can be given to list_form afterwards. The buy and sell counts are left at their
// defaults, which for total_buy_count means absent.
model::LiveTokenData single_form(model::LiveTokenData t, std::optional<double> sol, std::int64_t now) {
    fill_common(t, sol, now);
    // With now at 1,700,000,000,000 this gives 1,699,913,600,000: the single form shows a span of
    // one day whatever trades are stored.
    t.first_transaction = now - kDay;
    t.volume_ratio = 1.0;
    t.price_formatted = "0";
    t.change24h_formatted = "0%";
    t.volume_formatted = "0";
    t.market_cap_formatted = "0";
    t.liquidity_formatted = "0";
    t.buy_sell_ratio = 1.0;
    t.behavior_score = 0.0;
    t.macd_score = 0.0;
    return t;
}

// Builds the full record expected for an entry of the list. It leaves buy_sell_ratio,
// behavior_score and macd_score untouched, where single_form gives them numbers, and its formatted
// texts carry currency signs and decimals.
model::LiveTokenData list_form(model::LiveTokenData t, std::optional<double> sol, std::int64_t now) {
    fill_common(t, sol, now);
    // Equal to last_transaction, so a listed token spans no time at all, against one day in the
    // single form.
    t.first_transaction = now;
    t.volume_ratio = 0.0;
    t.price_formatted = "$0.00000000";
    t.change24h_formatted = "0.0%";
    t.volume_formatted = "$0";
    t.market_cap_formatted = "$0";
    t.liquidity_formatted = "$0";
    // Present and zero rather than absent, which is one of the differences between the two forms.
    t.buy_count_1m = 0;
    t.sell_count_1m = 0;
    t.total_buy_count = 0;
    t.total_sell_count = 0;
    return t;
}

// One metadata row to store, the identity both forms must read from it, and the SOL price to pass
// in.
struct IdentityCase {
    std::string name;
    Metadata stored;
    model::LiveTokenData expected_identity;
    std::optional<double> sol;
};

std::vector<IdentityCase> identity_cases() {
    // The arguments of identity() run symbol then name, the reverse of Metadata's name then
    // symbol. Both are strings, so a swap would compile and show up just as a failed comparison.
    auto with_links = identity("MintLinks", "PEPE", "Pepe", "https://img.example/p.png");
    with_links.twitter = "https://x.com/pepe";
    with_links.telegram = "https://t.me/pepe";
    with_links.website = "https://pepe.example";
    // Outside text reaches the record byte for byte, invalid UTF-8 included.
    auto raw_bytes = identity("MintBytes", std::string("\xff\xfeX", 3), std::string("na\0me", 5), "");
    raw_bytes.twitter = "";
    // The prices differ on purpose: a normal value, none, and 0.0, which must not be taken for
    // none. The explicit string lengths matter too: "na\0me" built without the 5 would end at the
    // NUL after two characters.
    return {
        {"AllPresent",
         {.mint = "MintLinks",
          .name = "Pepe",
          .symbol = "PEPE",
          .image = "https://img.example/p.png",
          .twitter = "https://x.com/pepe",
          .telegram = "https://t.me/pepe",
          .website = "https://pepe.example"},
         with_links,
         142.25},
        {"MissingIdentityReadsAsPlaceholders",
         {.mint = "MintBare", .name = std::nullopt, .symbol = std::nullopt, .image = std::nullopt},
         identity("MintBare", "UNK", "Unknown", ""),
         std::nullopt},
        {"StoredTextAsReceived",
         {.mint = "MintBytes", .name = std::string("na\0me", 5), .symbol = std::string("\xff\xfeX", 3),
          .image = "", .twitter = ""},
         raw_bytes,
         0.0},
    };
}

// Compares whole records, so a change to a fixed value in either form must be matched in
// fill_common, single_form or list_form.
TEST_F(LiveTokenAssemblyTest, BothFormsFromOneMetadataRow) {
    for (const auto& c : identity_cases()) {
        SCOPED_TRACE(c.name);
        rows().metadata(c.stored);
        // The list needs a trade inside its window. One second before kNow also keeps the trade's
        // time apart from the call's time, so a record stamped with the wrong one fails.
        rows().trade({.mint = c.stored.mint, .timestamp = kNow - 1000});

        auto one = get_live_token_data_by_mint_at(db(), c.stored.mint, c.sol, kNow);
        ASSERT_TRUE(one.ok()) << one.error();
        // Two layers are checked before **one: the outer result says whether the call worked, the
        // inner optional whether the mint was found.
        ASSERT_TRUE(one->has_value());
        EXPECT_EQ(**one, single_form(c.expected_identity, c.sol, kNow));

        auto list = get_live_tokens_data_with_sol_price_at(db(), c.sol, kNow);
        ASSERT_TRUE(list.ok()) << list.error();
        // Rows of earlier cases stay in the store, so by the third case the list holds three
        // records and the right one is looked up by mint. The pointer refers into list and is
        // valid while list lives.
        const model::LiveTokenData* listed = nullptr;
        for (const auto& t : *list) {
            if (t.mint == c.stored.mint) listed = &t;
        }
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(*listed, list_form(c.expected_identity, c.sol, kNow));
    }
}

// Spells the differences out as literals instead of going through single_form and list_form, so a
// mistaken edit to those helpers cannot hide a change here.
TEST_F(LiveTokenAssemblyTest, TheTwoFormsDifferWhereTheirCallersExpect) {
    rows().metadata({.mint = "M"});
    rows().trade({.mint = "M", .timestamp = kNow});
    auto one = get_live_token_data_by_mint_at(db(), "M", 150.0, kNow);
    auto list = get_live_tokens_data_with_sol_price_at(db(), 150.0, kNow);
    ASSERT_TRUE(one.ok() && one->has_value());
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    const model::LiveTokenData& a = **one;
    const model::LiveTokenData& b = list->front();
    EXPECT_EQ(a.buy_sell_ratio, 1.0);
    EXPECT_EQ(b.buy_sell_ratio, std::nullopt);
    EXPECT_EQ(a.volume_ratio, 1.0);
    EXPECT_EQ(b.volume_ratio, 0.0);
    EXPECT_EQ(a.last_transaction - a.first_transaction, kDay);
    EXPECT_EQ(b.last_transaction, b.first_transaction);
    EXPECT_EQ(a.total_buy_count, std::nullopt);
    EXPECT_EQ(b.total_buy_count, 0);
    EXPECT_EQ(a.price_formatted, "0");
    EXPECT_EQ(b.price_formatted, "$0.00000000");
    // Neither form carries histories.
    EXPECT_FALSE(a.ohlcv_history || a.rsi_history || a.bollinger_history);
    EXPECT_FALSE(b.ohlcv_history || b.rsi_history || b.bollinger_history);
}

TEST_F(LiveTokenAssemblyTest, UnknownMintIsAbsentNotAnError) {
    // Another mint is stored, so the lookup runs against a table that has a row but no match.
    rows().metadata({.mint = "Known"});
    auto one = get_live_token_data_by_mint_at(db(), "Unknown", 1.0, kNow);
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_FALSE(one->has_value());
}

// Fetch time alone sets the order: Mid has a trade at kNow itself, later than New's, yet New comes
// first with 300 against 200. Stale and Quiet have the highest fetch times and would head the list
// if the window did not leave them out.
TEST_F(LiveTokenAssemblyTest, ListHoldsTokensTradedInTheLastDayNewestFetchFirst) {
    rows().metadata({.mint = "Old", .fetched_at = 100});
    rows().metadata({.mint = "Mid", .fetched_at = 200});
    rows().metadata({.mint = "New", .fetched_at = 300});
    rows().metadata({.mint = "Stale", .fetched_at = 400});
    rows().metadata({.mint = "Edge", .fetched_at = 50});
    rows().metadata({.mint = "Quiet", .fetched_at = 500});
    // Traded several times: listed once.
    for (int i = 0; i < 3; ++i) rows().trade({.mint = "Mid", .timestamp = kNow - 1000 * i});
    rows().trade({.mint = "Old", .timestamp = kNow - kDay + 1});
    rows().trade({.mint = "New", .timestamp = kNow - 5});
    // Exactly 24 h old still counts; one millisecond more does not.
    rows().trade({.mint = "Edge", .timestamp = kNow - kDay});
    rows().trade({.mint = "Stale", .timestamp = kNow - kDay - 1});
    // Trades without metadata are never listed.
    rows().trade({.mint = "NoMetadata", .timestamp = kNow});

    // Comparing whole vectors checks membership, order and the absence of duplicates at once.
    EXPECT_EQ(listed_mints(), (std::vector<std::string>{"New", "Mid", "Old", "Edge"}));
}

// The list as the join over every trade of the window finds it, for the
// comparison below.
std::vector<std::string> listed_by_join(const std::filesystem::path& file, std::int64_t since) {
    // Reads the file through a connection of its own, apart from the Database being tested.
    auto db = raw(file);
    // DISTINCT folds several trades of a mint into one row, >= keeps a trade exactly on the edge,
    // and the COALESCE defaults are the placeholders the records use.
    SQLite::Statement q(db,
                       "SELECT DISTINCT tm.mint, COALESCE(tm.symbol, 'UNK'), COALESCE(tm.name, 'Unknown'), "
                       "COALESCE(tm.image, '') FROM tokens_metadata tm "
                       "INNER JOIN raw_transactions rt ON tm.mint = rt.mint WHERE rt.timestamp >= ?1 "
                       "ORDER BY tm.fetched_at DESC");
    q.bind(1, since);
    std::vector<std::string> out;
    while (q.executeStep()) {
        // Joins mint, symbol, name and image into one text, for example "Mint7/UNK/...", which
        // must match the format the random test builds from the records.
        out.push_back(q.getColumn(0).getString() + "/" + q.getColumn(1).getString() + "/" +
                      q.getColumn(2).getString() + "/" + q.getColumn(3).getString());
    }
    return out;
}

TEST_F(LiveTokenAssemblyTest, ListEqualsTheJoinOverEveryTradeOnRandomStores) {
    // The fixed seed repeats the same stores on each run, so a failing round can be reproduced.
    std::mt19937_64 random(26);
    for (int round = 0; round < 3; ++round) {
        // Mint names and signatures start again from Mint0 in each round, so the rows of the round
        // before must go first.
        exec_raw(file(), "DELETE FROM raw_transactions; DELETE FROM tokens_metadata");
        // Distinct fetch times in random order, so the order is defined.
        std::vector<std::int64_t> fetched(150);
        // Gives 0, 10, 20 up to 1490. With equal values the ORDER BY would leave ties open and the
        // two lists could differ without either being wrong.
        for (std::size_t i = 0; i < fetched.size(); ++i) fetched[i] = static_cast<std::int64_t>(i) * 10;
        std::shuffle(fetched.begin(), fetched.end(), random);
        for (std::size_t i = 0; i < fetched.size(); ++i) {
            const std::string mint = "Mint" + std::to_string(i);
            // About one mint in five gets no metadata but may still get trades, which neither list
            // may show.
            if (random() % 5 != 0) {
                Metadata m{.mint = mint, .fetched_at = fetched[i]};
                // About one stored row in four has no symbol, so the UNK placeholder is compared
                // as well.
                if (random() % 4 == 0) m.symbol.reset();
                rows().metadata(m);
            }
            // From 0 to 5 trades, so some mints have metadata and no trade, and others have
            // several that must collapse into one entry.
            const int trades = static_cast<int>(random() % 6);
            for (int k = 0; k < trades; ++k) {
                // Around the window's start, exactly on it included.
                const std::int64_t age = static_cast<std::int64_t>(random() % 3) == 0
                                             ? kDay
                                             : static_cast<std::int64_t>(random() % (2 * kDay));
                // About a third of the ages are exactly one day; the rest spread over 0 to 2 *
                // kDay - 1, so roughly half of those fall outside the window. The index in the
                // signature, as in "Mint7-2", keeps trades with equal times distinct.
                rows().trade({.mint = mint, .timestamp = kNow - age, .signature = mint + "-" + std::to_string(k)});
            }
        }
        auto list = get_live_tokens_data_with_sol_price_at(db(), std::nullopt, kNow);
        ASSERT_TRUE(list) << list.error();
        std::vector<std::string> listed;
        // An absent field becomes "?", which the join's placeholders do not produce, so a record
        // that lacks its placeholder fails the comparison.
        for (const auto& t : *list) listed.push_back(t.mint + "/" + t.symbol.value_or("?") + "/" + t.name.value_or("?") + "/" + t.image.value_or("?"));
        EXPECT_EQ(listed, listed_by_join(file(), kNow - kDay)) << "round " << round;
        // Two empty lists would be equal and prove nothing.
        EXPECT_FALSE(listed.empty());
    }
}

TEST_F(LiveTokenAssemblyTest, ListIsEmptyWithoutRecentTrades) {
    // A has a trade that is too old and B has none, the two ways for stored metadata to stay off
    // the list.
    rows().metadata({.mint = "A"});
    rows().metadata({.mint = "B"});
    rows().trade({.mint = "A", .timestamp = kNow - 2 * kDay});
    EXPECT_TRUE(listed_mints().empty());
}

TEST_F(LiveTokenAssemblyTest, SolPriceIsCopiedIntoEveryRecord) {
    rows().metadata({.mint = "A", .fetched_at = 2});
    rows().metadata({.mint = "B", .fetched_at = 1});
    rows().trade({.mint = "A", .timestamp = kNow});
    rows().trade({.mint = "B", .timestamp = kNow});
    for (std::optional<double> sol : {std::optional<double>{}, std::optional<double>{187.5}}) {
        auto list = get_live_tokens_data_with_sol_price_at(db(), sol, kNow);
        ASSERT_TRUE(list.ok()) << list.error();
        ASSERT_EQ(list->size(), 2u);
        for (const auto& t : *list) EXPECT_EQ(t.sol_usd_price, sol) << t.mint;
    }
}

TEST_F(LiveTokenAssemblyTest, ClockVariantsStampTheMomentOfTheCall) {
    rows().metadata({.mint = "A"});
    // Uses the real clock, because these variants measure their window from it and a trade near
    // the fixed kNow would be far too old to be listed.
    rows().trade({.mint = "A", .timestamp = core::now_millis() - 1000});

    // The two readings bracket both calls, so each stamped time must lie between them, ends
    // included, without knowing the exact millisecond.
    const std::int64_t before = core::now_millis();
    auto one = get_live_token_data_by_mint(db(), "A", std::nullopt);
    auto list = get_live_tokens_data_with_sol_price(db(), std::nullopt);
    const std::int64_t after = core::now_millis();

    ASSERT_TRUE(one.ok() && one->has_value());
    EXPECT_GE((*one)->last_transaction, before);
    EXPECT_LE((*one)->last_transaction, after);
    // Exact even with a running clock, which requires both fields to come from a single reading.
    EXPECT_EQ((*one)->first_transaction, (*one)->last_transaction - kDay);
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_GE(list->front().last_transaction, before);
    EXPECT_LE(list->front().last_transaction, after);
    EXPECT_EQ(list->front().first_transaction, list->front().last_transaction);
}

// A stored value that is not text where text belongs (numbers become text
// in these columns; bytes stay bytes) fails the whole call; the list gives
// no partial result.
TEST_F(LiveTokenAssemblyTest, UnreadableColumnFailsWithItsPosition) {
    struct Case {
        std::string name;
        std::string corrupt;
        std::string error;
    };
    // It is the type that is refused, not the content: x'53' is the byte for the letter S and
    // still fails as a blob. Both forms must give the same text, so the index ties them to the
    // same column positions; reordering the selected columns changes these messages.
    const std::vector<Case> cases{
        {"SymbolBlob", "UPDATE tokens_metadata SET symbol = x'53' WHERE mint = 'Bad'",
         "Invalid column type Blob at index: 1, name: symbol"},
        {"TwitterBlob", "UPDATE tokens_metadata SET twitter = x'00ff' WHERE mint = 'Bad'",
         "Invalid column type Blob at index: 4, name: twitter"},
        {"WebsiteBlob", "UPDATE tokens_metadata SET website = x'' WHERE mint = 'Bad'",
         "Invalid column type Blob at index: 6, name: website"},
    };
    // Good has the later fetch time and sorts ahead of Bad, so the list call must fail even though
    // a readable row comes first.
    rows().metadata({.mint = "Good", .fetched_at = 2});
    rows().metadata({.mint = "Bad", .fetched_at = 1});
    rows().trade({.mint = "Good", .timestamp = kNow});
    rows().trade({.mint = "Bad", .timestamp = kNow});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the damage of the previous case. Otherwise the symbol blob from the first case
        // would remain and could be reported in place of the twitter or website column.
        exec_raw(file(), "UPDATE tokens_metadata SET symbol = 'S', twitter = NULL, website = NULL WHERE mint = 'Bad'");
        exec_raw(file(), c.corrupt);
        auto one = get_live_token_data_by_mint_at(db(), "Bad", std::nullopt, kNow);
        ASSERT_FALSE(one.ok());
        EXPECT_EQ(one.error(), c.error);
        auto list = get_live_tokens_data_with_sol_price_at(db(), std::nullopt, kNow);
        ASSERT_FALSE(list.ok());
        EXPECT_EQ(list.error(), c.error);
    }
}

TEST_F(LiveTokenAssemblyTest, MissingTablesAreSqliteErrors) {
    // Dropped through the open connection, after set-up has finished, so the calls meet a database
    // that is open but lacks the table.
    db().connection().exec("DROP TABLE raw_transactions");
    auto list = get_live_tokens_data_with_sol_price_at(db(), std::nullopt, kNow);
    ASSERT_FALSE(list.ok());
    // Looks for SQLite's message within the error rather than for equality, so text around it does
    // not matter.
    EXPECT_NE(list.error().find("no such table: raw_transactions"), std::string::npos) << list.error();

    db().connection().exec("DROP TABLE tokens_metadata");
    auto one = get_live_token_data_by_mint_at(db(), "A", std::nullopt, kNow);
    ASSERT_FALSE(one.ok());
    EXPECT_NE(one.error().find("no such table: tokens_metadata"), std::string::npos) << one.error();
}

}  // namespace
}  // namespace vexarin::database::test
