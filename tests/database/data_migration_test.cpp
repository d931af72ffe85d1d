// Row-level upgrades at set-up: final values of closed trades, and default
// strategy parameters.
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "db_test_util.hpp"
#include "support/fake_token_cache.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database::test {
namespace {

// SetUp opens the database once so that the tables exist, and lets it go again. Each test then
// writes trades with plain SQL, opens the file anew with open_fresh, which is when the upgrade
// runs, and reads the outcome back with finals(). Rows must therefore be in place before that
// second opening.
class ClosedTradeFinalisationTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        // The local Database ends with SetUp, so the tests start with no handle of their own. A
        // failed ASSERT here also keeps the test body from running.
        auto db = Database::open(file());
        ASSERT_TRUE(db.ok()) << db.error();
    }

    // A trade as older versions closed it: no final values.
    void add_trade(const std::string& id, const std::string& status, const std::string& buy, const std::string& sell,
                   const std::string& amount, const std::string& max_change, const std::string& close_reason = "NULL",
                   const std::string& change_pct = "0.0", const std::string& pnl = "0.0",
                   const std::string& mint = "'m-" + std::string("plain") + "'") {
        // Only id and status are quoted here. The other arguments are SQL fragments, so a caller
        // can pass NULL or a text such as 'one', and has to bring the quotes along. The default
        // mint comes out as 'm-plain', quotes included.
        exec_raw(file(), "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, sell_price, open_date, "
                         "status, max_change_pct, close_reason, change_pct, pnl, image) VALUES ('" +
                             id + "', " + mint + ", 'S', 'N', " + amount + ", " + buy + ", " + sell +
                             ", 1700000000000, '" + status + "', " + max_change + ", " + close_reason + ", " +
                             change_pct + ", " + pnl + ", 'https://img/" + id + "')");
    }

    // An empty optional stands for NULL in the column. max_change is a plain double, so a NULL
    // there would read as 0.
    struct Finals {
        std::optional<double> change, pnl, max_final;
        double max_change = 0.0;
        std::optional<std::string> close_reason, image_url, macd;
        std::optional<double> score;
    };

    // Reads over a connection of its own, straight from the table. EXPECT is used because the
    // method returns a value; if the id is missing, the failure is noted and the column reads
    // after it throw.
    Finals finals(const std::string& id) {
        auto db = raw(file());
        SQLite::Statement q(db,
                            "SELECT final_change_pct, final_pnl, final_max_change_pct, max_change_pct, close_reason, "
                            "token_image_url, comprehensive_score_at_sell, macd_signal_at_sell FROM trades WHERE id = ?1");
        q.bind(1, id);
        EXPECT_TRUE(q.executeStep()) << id;
        auto num = [&](int i) -> std::optional<double> {
            // Without this check a NULL would come back as 0.0 and look like a final value that
            // had been written.
            if (q.getColumn(i).isNull()) return std::nullopt;
            return q.getColumn(i).getDouble();
        };
        auto text = [&](int i) -> std::optional<std::string> {
            if (q.getColumn(i).isNull()) return std::nullopt;
            return q.getColumn(i).getString();
        };
        // The initialisers follow the order of the fields in Finals, not that of the query, which
        // is why column 7 (macd) comes before column 6 (score).
        return Finals{num(0), num(1), num(2), q.getColumn(3).getDouble(), text(4), text(5), text(7), num(6)};
    }
};

TEST_F(ClosedTradeFinalisationTest, FinalValuesFollowTheCloseFigures) {
    struct Case {
        const char* id;
        const char* buy;
        const char* sell;
        const char* amount;
        const char* max_change;
        double change, pnl, max_final, max_after;
    };
    // The change is (sell - buy) / buy * 100 and the P&L is amount * (sell - buy) / buy. For
    // "loss" that is -25 % and 2.0 * -0.25 = -0.5, and its maximum of -30 is raised to -25. For
    // "higher-max" the stored 40 is above 25 and stays. With a buy price of 0 both results are 0,
    // so nothing is divided by zero.
    const Case cases[] = {
        // A stored maximum beyond ±1000 % is not trusted, but also not lowered.
        {"beyond", "1.0", "1.5", "0.5", "2000.0", 50.0, 0.25, 50.0, 2000.0},
        {"higher-max", "1.0", "1.25", "1.0", "40.0", 25.0, 0.25, 40.0, 40.0},
        {"loss", "1.0", "0.75", "2.0", "-30.0", -25.0, -0.5, -25.0, -25.0},
        {"zero-buy", "0.0", "3.0", "1.0", "7.0", 0.0, 0.0, 7.0, 7.0},
    };
    for (const auto& c : cases) add_trade(c.id, "closed", c.buy, c.sell, c.amount, c.max_change);
    { auto db = open_fresh(file()); ASSERT_TRUE(db.ok()) << db.error(); }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto f = finals(c.id);
        // The optionals are dereferenced below, so an unfinalised row has to stop the test here.
        ASSERT_TRUE(f.change && f.pnl && f.max_final);
        EXPECT_DOUBLE_EQ(*f.change, c.change);
        EXPECT_DOUBLE_EQ(*f.pnl, c.pnl);
        EXPECT_DOUBLE_EQ(*f.max_final, c.max_final);
        EXPECT_DOUBLE_EQ(f.max_change, c.max_after);
        // add_trade left the reason NULL, so the default text is expected.
        EXPECT_EQ(f.close_reason, "Take Profit Completed");
        EXPECT_EQ(f.image_url, "https://img/" + std::string(c.id));
        // The file was opened without a token cache in the options, so there is no score or signal
        // to record.
        EXPECT_FALSE(f.score.has_value());
        EXPECT_FALSE(f.macd.has_value());
    }
}

TEST_F(ClosedTradeFinalisationTest, CloseReasonsAndUntouchedRows) {
    // A reason made only of spaces counts as missing, while 'STOP LOSS' below must survive.
    add_trade("blank-reason", "closed", "1.0", "2.0", "1.0", "0.0", "'   '");
    add_trade("stop-loss", "closed", "1.0", "0.5", "1.0", "0.0", "'STOP LOSS'");
    // Closed but without a sell price, so there is nothing to calculate from; the next row has
    // both prices but is not closed.
    add_trade("no-sell-price", "closed", "1.0", "NULL", "1.0", "0.0");
    add_trade("still-open", "open", "1.0", "2.0", "1.0", "0.0");
    { auto db = open_fresh(file()); ASSERT_TRUE(db.ok()); }

    EXPECT_EQ(finals("blank-reason").close_reason, "Take Profit Completed");
    EXPECT_EQ(finals("stop-loss").close_reason, "STOP LOSS");
    for (const char* id : {"no-sell-price", "still-open"}) {
        auto f = finals(id);
        EXPECT_FALSE(f.change.has_value()) << id;
        EXPECT_FALSE(f.close_reason.has_value()) << id;
        EXPECT_FALSE(f.image_url.has_value()) << id;
    }

    // However often the file is opened, nothing more changes.
    const auto before = snapshot(file());
    { auto db = open_fresh(file()); ASSERT_TRUE(db.ok()); }
    // Comparing whole snapshots also covers rows and columns that the checks above do not look at.
    EXPECT_EQ(snapshot(file()), before);
}

TEST_F(ClosedTradeFinalisationTest, DamagedRowsNeverFailTheOpening) {
    // NULL change and P&L read as 0 and the row is finalised from its prices;
    // a price stored as words cannot be read and the row is skipped.
    add_trade("null-numbers", "closed", "1.0", "2.0", "1.0", "0.0", "NULL", "NULL", "NULL");
    add_trade("words", "closed", "'one'", "2.0", "1.0", "0.0");
    // A row whose UPDATE fails is skipped; the others still get their values.
    add_trade("refused", "closed", "1.0", "3.0", "1.0", "0.0");
    // The trigger stops updates of this one row only, and its message is expected again at the end
    // of the log line below.
    exec_raw(file(), "CREATE TRIGGER refuse BEFORE UPDATE ON trades WHEN NEW.id = 'refused' "
                     "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
    // Has to exist before the file is opened, or the messages written during the upgrade would be
    // missed.
    core::LogCapture log;
    { auto db = open_fresh(file()); ASSERT_TRUE(db.ok()) << db.error(); }

    auto ok = finals("null-numbers");
    ASSERT_TRUE(ok.change.has_value());
    // From 1.0 to 2.0 is 100 %, and with an amount of 1.0 the P&L is 1.0.
    EXPECT_DOUBLE_EQ(*ok.change, 100.0);
    EXPECT_DOUBLE_EQ(*ok.pnl, 1.0);
    EXPECT_FALSE(finals("words").change.has_value());
    EXPECT_TRUE(log.contains("cannot be read for finalisation (id words)"));
    EXPECT_FALSE(finals("refused").change.has_value());
    EXPECT_TRUE(log.contains("Could not finalise closed trade refused: refused by trigger"));
}

TEST_F(ClosedTradeFinalisationTest, CachedTokenScoresAreRecorded) {
    // The mint matches the token put in the cache below. The second trade keeps the default
    // m-plain, which the cache does not hold.
    add_trade("cached", "closed", "1.0", "2.0", "1.0", "0.0", "NULL", "0.0", "0.0", "'m-cached'");
    add_trade("uncached", "closed", "1.0", "2.0", "1.0", "0.0");
    OpenOptions options;
    model::LiveTokenData token;
    token.mint = "m-cached";
    token.comprehensive_score = 77.5;
    token.macd_signal = "bullish";
    // The cache holds just this one token and reaches the upgrade through the options of the
    // opening.
    options.token_cache = std::make_shared<vexarin::testing::FakeTokenCache>(std::vector<model::LiveTokenData>{token});
    { auto db = open_fresh(file(), options); ASSERT_TRUE(db.ok()); }

    auto cached = finals("cached");
    EXPECT_EQ(cached.score, 77.5);
    EXPECT_EQ(cached.macd, "bullish");
    // A mint missing from the cache leaves both columns NULL instead of 0 or an empty text.
    auto uncached = finals("uncached");
    EXPECT_FALSE(uncached.score.has_value());
    EXPECT_FALSE(uncached.macd.has_value());
}

// Works like the fixture above: the first opening creates the tables, store() puts rows in the
// state to be tested, and the next opening upgrades them. stored() then reads the threshold and
// parameters back for comparison with defaults_.
class StrategyParameterMigrationTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        auto db = Database::open(file());
        ASSERT_TRUE(db.ok()) << db.error();
    }

    // The parameters are bound as plain text and not checked, so a test can store something that
    // is not JSON. REPLACE swaps out an existing row that conflicts on a unique key.
    void store(const std::string& name, double threshold, const std::string& params) {
        auto db = raw(file());
        SQLite::Statement q(db,
                            "INSERT OR REPLACE INTO strategy_configs (strategy_name, entry_threshold, custom_params) "
                            "VALUES (?1, ?2, ?3)");
        q.bind(1, name);
        q.bind(2, threshold);
        q.bind(3, params);
        q.exec();
    }

    // Parses the stored text, so comparisons are between JSON values and do not depend on spacing.
    std::pair<double, core::Json> stored(const std::string& name) {
        auto db = raw(file());
        SQLite::Statement q(db, "SELECT entry_threshold, custom_params FROM strategy_configs WHERE strategy_name = ?1");
        q.bind(1, name);
        EXPECT_TRUE(q.executeStep()) << name;
        return {q.getColumn(0).getDouble(), core::parse_json(q.getColumn(1).getString()).value()};
    }

    // Expected values are taken from here and not written out, so the tests follow a change of the
    // defaults. A name that is not a default strategy makes at() throw.
    const std::unordered_map<std::string, model::StrategyParameters> defaults_ = model::default_strategies();
};

TEST_F(StrategyParameterMigrationTest, DefaultStrategiesAreCompleted) {
    // A copy of the defaults with one key removed, one value changed and one unknown key added, so
    // that merging can be told apart from replacing.
    core::Json momentum = defaults_.at("momentum").custom_params;
    momentum.erase("exit_momentum_threshold");
    momentum["momentum_threshold"] = 77.0;
    momentum["mine"] = true;
    // Still has every default key; a changed value and an additional key do not make it
    // incomplete.
    core::Json scalping = defaults_.at("scalping").custom_params;
    scalping["quick_profit_target"] = 99.0;
    scalping["extra"] = "kept";

    // An empty object counts as empty even with spaces around it.
    store("rsi", 12.0, "  {}  ");
    store("bollinger", 13.0, "not json");
    store("momentum", 14.0, core::dump_json(momentum));
    store("scalping", 15.0, core::dump_json(scalping));
    // Valid JSON, but an array, so there are no keys to merge into; it is expected back unchanged,
    // unlike the unreadable text for bollinger.
    store("degen", 16.0, "[1,2]");
    exec_raw(file(), "DELETE FROM strategy_configs WHERE strategy_name = 'score'");
    store("my-own", 17.0, R"({"x":1})");
    store("conservative", 18.0, "{}");
    { auto db = open_fresh(file()); ASSERT_TRUE(db.ok()) << db.error(); }

    // Empty, unreadable and missing rows get the defaults.
    for (const char* name : {"rsi", "bollinger", "score"}) {
        auto [threshold, params] = stored(name);
        // Exact comparison of doubles works here because the threshold is copied, not calculated.
        EXPECT_EQ(threshold, defaults_.at(name).entry_threshold) << name;
        EXPECT_EQ(params, defaults_.at(name).custom_params) << name;
    }
    // A row missing a key gets it merged in (its own values win) and the
    // default threshold.
    auto [m_threshold, m_params] = stored("momentum");
    // Starts from the stored row, so 77.0 and "mine" must still be there after the merge.
    core::Json expected = momentum;
    expected["exit_momentum_threshold"] = defaults_.at("momentum").custom_params["exit_momentum_threshold"];
    EXPECT_EQ(m_params, expected);
    // The stored 14.0 is lost because a key was missing, whereas the complete scalping row below
    // keeps its 15.0.
    EXPECT_EQ(m_threshold, defaults_.at("momentum").entry_threshold);
    // Complete rows, rows that are not objects and strategies of the user's
    // own stay as they are; the retired 'conservative' goes.
    EXPECT_EQ(stored("scalping"), std::make_pair(15.0, scalping));
    EXPECT_EQ(stored("degen"), std::make_pair(16.0, core::Json::parse("[1,2]")));
    EXPECT_EQ(stored("my-own"), std::make_pair(17.0, core::Json::parse(R"({"x":1})")));
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM strategy_configs WHERE strategy_name = 'conservative'"), 0);
}

}  // namespace
}  // namespace vexarin::database::test
