// update_global_trading_config through the router on a temporary database:
// every step of a switch to real, the balance set-up from the loopback chain
// provider, each refusal changing nothing, a trade opened during the switch,
// a read-back that disagrees after the save, two updates at once, and an
// update waiting for the settings lock another writer of the settings holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/global_settings_lock.hpp"
#include "database_pool/pool.hpp"
#include "mode_switch_fixture.hpp"
#include "strategy/config_cache.hpp"

namespace vexarin::manual::mode_switch_test {
namespace {

using testing::RpcAnswer;

// Compared as whole texts, and the number of trades is part of this one, so a case with two trades
// needs a text of its own.
const std::string kOpenTrades1 =
    "Cannot switch trading mode while you have 1 open trade(s). Please close all trades and disable trading before "
    "switching modes.";
const std::string kTermsText =
    "Terms of Service not accepted. You must accept the TOS before enabling real trading mode.";
const std::string kLockedText = "Unlock your wallet before enabling real trading";

// A missing row becomes -1, which keeps it apart from a stored zero. Comparing numbers and not
// texts means "0" and "0.0" count as the same balance; text that does not start with a number
// reads as 0.
double as_amount(const std::optional<std::string>& text) {
    return text ? std::strtod(text->c_str(), nullptr) : -1.0;
}

// The fractions are exact in binary, so the payloads can be compared with ==. The timestamp lies 5
// ms before kNow to show that the balance event carries the snapshot's time and not the time of
// the update.
model::RealtimeBalanceSnapshot sample_snapshot() {
    model::RealtimeBalanceSnapshot s;
    s.total_sol = 2.5;
    s.available_sol = 2.0;
    s.locked_sol = 0.5;
    s.unrealized_pnl_sol = 0.125;
    s.realized_pnl_sol = -0.25;
    s.total_trades = 7;
    s.open_trades = 0;
    s.winning_trades = 4;
    s.losing_trades = 3;
    s.win_rate = 0.5;
    s.timestamp = kNow - 5;
    return s;
}

class ModeSwitchTest : public ModeSwitchFixture {};

// Follows one successful switch from end to end: wallet, terms and chain are prepared, a cache is
// filled with the old mode, the update runs, and then the stored rows, the cache, the events and
// the log are checked.
TEST_F(ModeSwitchTest, ASwitchToRealRunsEveryStepAndTheEnginesReadTheNewModeAtOnce) {
    balance_ = std::make_shared<FakeBalanceManager>();
    balance_->snapshot = sample_snapshot();
    unlock();
    // The public_key inside names someone else and there is an unexpected field. The switch still
    // goes through, because the wallet is matched by the row's key and the record counts through
    // its "accepted" value.
    accept_terms(R"({"accepted":true,"at":1,"public_key":"someone else","extra":[1]})");
    // The seeded balance is 0, which is not positive, so the switch asks the chain: 2'500'000'000
    // lamports become the 2.5 SOL expected below.
    chain_balance(2'500'000'000);
    ASSERT_EQ(as_amount(config_row("initial_balance_real")), 0.0);  // as seeded

    // The engines' cached configuration, loaded before the switch.
    strategy::ConfigCacheServices cache_services;
    cache_services.load = [pool = pool_] { return strategy::load_trading_configuration(pool); };
    // Time stands still for this cache, so its entry cannot expire by age. The new mode seen after
    // the update must therefore come from the invalidation.
    cache_services.now_millis = [] { return kNow; };
    cache_services.executor = io_.get_executor();
    auto cache = std::make_shared<strategy::ConfigCache>(strategy::CONFIG_CACHE_TTL_SECONDS, cache_services);
    // The old mode has to be in the cache before the switch; with an empty cache the later
    // get_fresh() would load the new mode even if nothing had been invalidated.
    ASSERT_TRUE(run(cache->reload_from_db()));
    ASSERT_EQ(run(cache->get_fresh())->global.trading_mode, "simulation");
    // Connects the command's invalidation to this cache, which SetUp() knows nothing of. The
    // lambda shares ownership, so the cache lives as long as the hook does.
    on_invalidate_ = [cache] { cache->invalidate(); };

    // The update reports on two channels, so there are two captures: the detection of the change
    // and the count of open trades are looked up in stdout, the remaining lines in the log.
    core::LogCapture log;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(update(config_json("real", 0.5)), nullptr);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    const model::GlobalTradingConfig now = stored();
    EXPECT_EQ(now.trading_mode, "real");
    EXPECT_EQ(now.buy_amount_sol, 0.5);
    EXPECT_EQ(as_amount(config_row("initial_balance_real")), 2.5);
    EXPECT_EQ(helius_.calls("getBalance").size(), 1u);
    EXPECT_EQ(balance_->recalculations, 2);  // after the balance set-up, and the refresh
    EXPECT_EQ(invalidations_, 1);
    EXPECT_EQ(run(cache->get_fresh())->global.trading_mode, "real");

    const auto seen = events();
    // The order is part of what is tested: the mode change is announced first, then the balance,
    // then the settings.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "trading-mode-changed");
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(seen[0].payload, (Json{{"action", "mode_changed"},
                                     {"new_mode", "real"},
                                     {"old_mode", "simulation"},
                                     {"timestamp", kNow}}));
    EXPECT_EQ(seen[1].name, "balance-updated");
    // The mode is already the new one. balance_sol is the snapshot's total_sol, so available 2.0
    // plus locked 0.5 gives 2.5, and the profit fields lose their _sol suffix.
    EXPECT_EQ(seen[1].payload, (Json{{"available_sol", 2.0},
                                     {"balance_sol", 2.5},
                                     {"locked_sol", 0.5},
                                     {"losing_trades", 3},
                                     {"mode", "real"},
                                     {"open_trades", 0},
                                     {"realized_pnl", -0.25},
                                     {"timestamp", kNow - 5},
                                     {"total_trades", 7},
                                     {"unrealized_pnl", 0.125},
                                     {"win_rate", 0.5},
                                     {"winning_trades", 4}}));
    EXPECT_EQ(seen[2].name, "config-updated");
    EXPECT_EQ(seen[2].payload, (Json{{"buy_amount_sol", 0.5},
                                     {"timestamp", kNow},
                                     {"trading_enabled", true},
                                     {"trading_mode", "real"}}));

    EXPECT_NE(printed.find("🔄 [CONFIG-SAVE] TRADING MODE CHANGE DETECTED: simulation → real"), std::string::npos);
    EXPECT_NE(printed.find("📊 [MODE-SWITCH-CHECK] Found 0 open trades"), std::string::npos);
    for (const char* line : {"✅ [MODE-SWITCH] Pre-checks passed - no open trades",
                             "✅ [MODE-SWITCH-TO-REAL] TOS acceptance verified for wallet 11111111111111111111111111111111",
                             "💰 [MODE-SWITCH-TO-REAL] Balance not set - initializing from RPC...",
                             "✅ [MODE-SWITCH-TO-REAL] Balance initialized from RPC: 2.5 SOL",
                             "🔄 [MODE-SWITCH-TO-REAL] Forcing balance snapshot recalculation with new initial_balance_real",
                             "🔧 [CONFIG-SAVE] trading_enabled=true, trading_mode=real, buy_amount_sol=0.5",
                             "🔄 [MODE-SWITCH] Initiating trading mode switch: simulation → real",
                             "✅ [MODE-SWITCH] Configuration verified: mode is 'real'",
                             "✅ [MODE-SWITCH] Mode change event emitted to frontend",
                             "✅ [MODE-SWITCH] Trading mode switch completed: simulation → real",
                             "✅ [UPDATE-CONFIG] Balance update event emitted",
                             "✅ [UPDATE-CONFIG] Config-updated event emitted"}) {
        // Streaming the line makes a failure name the missing message, as the assertion text is
        // the same for the whole list.
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

// The real wallet's starting balance: kept when positive, otherwise read from
// the chain and stored under its own key although simulation is the stored
// mode at that moment; a failed read is only logged.
TEST_F(ModeSwitchTest, TheRealBalanceIsSetFromTheChainOnlyWhenNoPositiveOneIsStored) {
    // chain_reads is the number of getBalance calls this case adds, and expected is the stored row
    // as as_amount() reads it.
    struct Case {
        const char* name;
        const char* stored;
        RpcAnswer chain;
        double expected;
        std::size_t chain_reads;
        const char* line;
    };
    // In the first case the chain would answer 9 SOL, so a stored 3 shows that the row was not
    // overwritten. "-1" is not positive and "lots" is not a number, so both are replaced:
    // 1'250'000'000 lamports give 1.25 and 750'000'000 give 0.75. A 503 leaves the old 0.0 in
    // place.
    const std::vector<Case> cases = {
        {"positive kept", "3.0", RpcAnswer::result(testing::balance_result(9'000'000'000)), 3.0, 0,
         "✅ [MODE-SWITCH-TO-REAL] Balance already set: 3 SOL"},
        {"zero on chain stored as zero", "0.0", RpcAnswer::result(testing::balance_result(0)), 0.0, 1,
         "✅ [MODE-SWITCH-TO-REAL] Balance initialized from RPC: 0 SOL"},
        {"negative replaced", "-1", RpcAnswer::result(testing::balance_result(1'250'000'000)), 1.25, 1,
         "✅ [MODE-SWITCH-TO-REAL] Balance initialized from RPC: 1.25 SOL"},
        {"unreadable replaced", "lots", RpcAnswer::result(testing::balance_result(750'000'000)), 0.75, 1,
         "✅ [MODE-SWITCH-TO-REAL] Balance initialized from RPC: 0.75 SOL"},
        {"chain failing leaves it", "0.0", RpcAnswer::status(503, "busy"), 0.0, 1,
         "⚠️ [MODE-SWITCH-TO-REAL] Failed to fetch RPC balance: All RPC endpoints failed."},
    };
    // Once is enough for the whole table, since nothing in the loop locks the wallet or touches
    // the terms.
    unlock();
    accept_terms();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left the mode at real, and saving real over real is no switch, so the
        // balance set-up would be skipped.
        store_mode("simulation");
        set_config_row("initial_balance_real", c.stored);
        helius_.answer("getBalance", c.chain);
        // The fake keeps the calls of earlier cases, so the difference is compared and not the
        // total.
        const std::size_t reads_before = helius_.calls("getBalance").size();
        // A new capture for each case, so a line logged by an earlier one cannot satisfy the
        // check.
        core::LogCapture log;
        EXPECT_EQ(update(config_json("real")), nullptr);
        // Holds for the failing chain too: a balance that cannot be read does not stop the switch.
        EXPECT_EQ(stored().trading_mode, "real");
        EXPECT_EQ(as_amount(config_row("initial_balance_real")), c.expected);
        EXPECT_EQ(helius_.calls("getBalance").size() - reads_before, c.chain_reads);
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
}

// A refused update answers its text, sends at most "mode-switch-blocked" and
// changes nothing: no settings, no balance row, no chain read, no cache reload.
struct Refusal {
    const char* name;
    // Receives the fixture because the table is built before any test object exists; it runs at
    // the start of the test.
    std::function<void(ModeSwitchFixture&)> arrange;
    Json config;
    // Without the "error: " prefix, which the test adds.
    std::string error;
    Json blocked;  // the mode-switch-blocked payload; null: no event
};

// Each row of the table runs as its own test with its own database and a locked wallet, so an
// arrange step need not undo what another one did.
class RefusalTest : public ModeSwitchFixture, public ::testing::WithParamInterface<Refusal> {};

// The payload shared by the refusals that are announced. The current mode is the stored one, the
// attempted mode the one that was sent.
Json blocked(const char* reason, const std::string& message, const char* current, const char* attempted) {
    return Json{{"attempted_mode", attempted}, {"current_mode", current}, {"message", message}, {"reason", reason}};
}
// The count is an extra field of the open-trades refusal alone; the terms and wallet refusals are
// expected without it.
Json blocked_by_trades(int n, const std::string& message, const char* current, const char* attempted) {
    Json j = blocked("open_trades", message, current, attempted);
    j["open_trades_count"] = n;
    return j;
}

const std::string kTwoTrades =
    "Cannot switch trading mode while you have 2 open trade(s). Please close all trades and disable trading before "
    "switching modes.";

// Evaluated while the tests are being registered, before any fixture is constructed. That is why
// it uses the static config_json() at once and leaves everything that needs a database to the
// arrange functions.
std::vector<Refusal> refusals() {
    using T = ModeSwitchFixture;
    // Meets the wallet and terms conditions, so whatever a case adds on top is the one remaining
    // reason to refuse.
    const auto ready = [](T& t) {
        T::unlock();
        t.accept_terms();
    };
    // Builds an arrange function for a given terms record. It keeps the bare pointer, which is
    // fine for string literals because they last for the whole program; do not pass the c_str() of
    // a temporary.
    const auto unlocked_with_terms = [](const char* value) {
        return [value](T& t) {
            T::unlock();
            t.accept_terms(value);
        };
    };
    const Json to_real = T::config_json("real");
    const Json terms_refused = blocked("tos_not_accepted", kTermsText, "simulation", "real");
    const Json locked = blocked("wallet_locked", kLockedText, "simulation", "real");
    // The cases isolate one cause at a time: the locked wallet has its terms accepted, and the
    // terms cases have an unlocked wallet. The last four are rejected as input, before there is a
    // valid mode to announce, so their payload is null.
    return {
        {"open simulation trade",
         [ready](T& t) {
             ready(t);
             t.open_trade("s1", "simulation", "open");
         },
         to_real, kOpenTrades1, blocked_by_trades(1, kOpenTrades1, "simulation", "real")},
        {"partial real trade",
         [](T& t) {
             // Leaving real is guarded as well. The mode is written directly, so no unlocked
             // wallet is needed to get there, and a partially sold trade counts as open.
             t.store_mode("real");
             t.open_trade("r1", "real", "partial");
         },
         T::config_json("simulation"), kOpenTrades1, blocked_by_trades(1, kOpenTrades1, "real", "simulation")},
        {"two trades of both modes",
         [ready](T& t) {
             // One open simulation trade and one partial real trade give a count of 2: trades are
             // counted across both modes, not just for the mode being left.
             ready(t);
             t.open_trade("s1", "simulation", "open");
             t.open_trade("r1", "real", "partial");
         },
         to_real, kTwoTrades, blocked_by_trades(2, kTwoTrades, "simulation", "real")},
        {"wallet locked", [](T& t) { t.accept_terms(); }, to_real, kLockedText, locked},
        {"only the saved public key",
         [](T& t) {
             // A known address is not an unlocked wallet: without the secret key in the cache the
             // switch is refused exactly as if nothing were cached.
             wallet::set_cached_public_key(kWallet);
             t.accept_terms();
         },
         to_real, kLockedText, locked},
        {"no terms record", [](T&) { T::unlock(); }, to_real, kTermsText, terms_refused},
        {"terms not JSON", unlocked_with_terms("yes"), to_real, kTermsText, terms_refused},
        {"terms not an object", unlocked_with_terms("true"), to_real, kTermsText, terms_refused},
        {"terms accepted false", unlocked_with_terms(R"({"accepted":false})"), to_real, kTermsText, terms_refused},
        {"terms accepted as text", unlocked_with_terms(R"({"accepted":"true"})"), to_real, kTermsText, terms_refused},
        {"terms without accepted", unlocked_with_terms(R"({"at":1})"), to_real, kTermsText, terms_refused},
        {"terms of another wallet",
         [](T& t) {
             // The record itself is valid, but it is stored under another wallet's key, so the
             // lookup for kWallet finds nothing.
             T::unlock();
             t.set_config_row("accepted_tos_v1:22222222222222222222222222222222", R"({"accepted":true})");
         },
         to_real, kTermsText, terms_refused},
        {"capitalised mode", ready, T::config_json("Real"), "Invalid trading mode: Real", nullptr},
        {"unknown mode", ready, T::config_json("paper"), "Invalid trading mode: paper", nullptr},
        {"empty mode", ready, T::config_json(""), "Invalid trading mode: ", nullptr},
        {"record without its required keys", ready, Json{{"trading_mode", "real"}},
         "Invalid global config format: missing field `buy_amount_sol`", nullptr},
    };
}

TEST_P(RefusalTest, IsAnsweredWithItsTextAndChangesNothing) {
    const Refusal& c = GetParam();
    c.arrange(*this);
    // Taken after the arrange step, which may have changed the stored mode itself.
    const model::GlobalTradingConfig before = stored();
    const auto balance_before = config_row("initial_balance_real");
    // A chain read would succeed with 4 SOL, so an update that went too far would show up both in
    // the call list and in the balance row.
    chain_balance(4'000'000'000);

    EXPECT_EQ(update(c.config), "error: " + c.error);

    const model::GlobalTradingConfig after = stored();
    EXPECT_EQ(after.trading_mode, before.trading_mode);
    EXPECT_EQ(after.buy_amount_sol, before.buy_amount_sol);
    EXPECT_EQ(config_row("initial_balance_real"), balance_before);
    EXPECT_TRUE(helius_.calls("getBalance").empty());
    EXPECT_EQ(invalidations_, 0);
    const auto seen = events();
    // A null payload means that the refusal is reported in the reply alone.
    if (c.blocked.is_null()) {
        EXPECT_TRUE(seen.empty());
    } else {
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].name, "mode-switch-blocked");
        EXPECT_EQ(seen[0].payload, c.blocked);
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTest, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so "terms
                             // not JSON" becomes "terms_not_JSON". The names must stay distinct
                             // after this replacement. The cast is needed because isalnum() is
                             // undefined for negative char values.
                             for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// A trade that opens while the switch reads the chain is caught by the count
// inside the saving transaction: nothing is stored, not even the balance.
TEST_F(ModeSwitchTest, ATradeOpenedDuringTheSwitchRefusesTheSave) {
    unlock();
    accept_terms();
    chain_balance(2'000'000'000);
    // The original reader is copied into the lambda before the assignment, so the wrapper calls
    // that one and not itself. This has to come before the first update(), which registers the
    // commands with services_.
    services_.read_balance = [this, read = services_.read_balance](std::string key) {
        // At this point the first count has already found no open trades, so the pre-check has
        // passed and the save has not started.
        open_trade("late", "simulation", "open");
        return read(std::move(key));
    };
    EXPECT_EQ(update(config_json("real")), "error: " + kOpenTrades1);
    EXPECT_EQ(stored().trading_mode, "simulation");
    // The chain answered 2 SOL, so the seeded 0 shows that the balance is not written apart from
    // the settings.
    EXPECT_EQ(as_amount(config_row("initial_balance_real")), 0.0);
    EXPECT_EQ(invalidations_, 0);
    EXPECT_EQ(event_names(), std::vector<std::string>{"mode-switch-blocked"});
}

// The wallet stays locked, no terms are stored and a trade is open, so a switch to real would be
// refused on every count. Saving an unchanged mode has to succeed all the same.
TEST_F(ModeSwitchTest, TheSameModeIsSavedWithoutTheGuardsOrAReadBack) {
    balance_ = std::make_shared<FakeBalanceManager>();
    balance_->snapshot = sample_snapshot();
    open_trade("s1", "simulation", "open");  // would block a change of mode
    core::LogCapture log;
    EXPECT_EQ(update(config_json("simulation", 0.75)), nullptr);
    EXPECT_EQ(stored().buy_amount_sol, 0.75);
    EXPECT_EQ(invalidations_, 1);
    // No "trading-mode-changed" here, but the cache invalidation and the two general announcements
    // take place as they do for a switch.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"balance-updated", "config-updated"}));
    // The closing bracket is part of the search text, so this covers the "[MODE-SWITCH]" lines and
    // not those tagged "[MODE-SWITCH-TO-REAL]".
    EXPECT_FALSE(log.contains("[MODE-SWITCH]"));

    // Real stays real with the wallet locked: nothing is switched.
    store_mode("real");
    EXPECT_EQ(update(config_json("real", 0.5)), nullptr);
    EXPECT_EQ(stored().buy_amount_sol, 0.5);
    // The stored real balance is still the seeded 0, which would make a switch read the chain;
    // staying in real does not.
    EXPECT_TRUE(helius_.calls("getBalance").empty());
}

// Without a pool nothing happens; without a handle or a balance manager the
// update still succeeds, silently or without the balance event; a snapshot
// that fails is only logged.
TEST_F(ModeSwitchTest, MissingNeighboursChangeOnlyWhatIsAnnounced) {
    // Works between updates without registering again, because the pool hook looks at the flag on
    // each call.
    with_pool_ = false;
    EXPECT_EQ(update(config_json("simulation")), "error: App not initialized");
    with_pool_ = true;

    with_handle_ = false;
    balance_ = std::make_shared<FakeBalanceManager>();
    EXPECT_EQ(update(config_json("simulation", 0.3)), nullptr);
    EXPECT_TRUE(events().empty());
    // One recalculation, against two in a switch that also sets the balance. The refresh is done
    // even though there is no handle to announce it through.
    EXPECT_EQ(balance_->recalculations, 1);
    with_handle_ = true;

    // Fails the read of the snapshot and not the recalculation before it, so what drops out is the
    // balance event.
    balance_->snapshot_error = "Balance service unavailable";
    core::LogCapture log;
    EXPECT_EQ(update(config_json("simulation", 0.4)), nullptr);
    EXPECT_TRUE(log.contains("⚠️ [UPDATE-CONFIG] Failed to get balance snapshot: Balance service unavailable"));
    EXPECT_EQ(event_names(), std::vector<std::string>{"config-updated"});

    // The "config-updated" of the previous update would otherwise be counted with the next one.
    forget_events();
    balance_.reset();
    EXPECT_EQ(update(config_json("simulation", 0.2)), nullptr);
    EXPECT_EQ(event_names(), std::vector<std::string>{"config-updated"});
    EXPECT_EQ(stored().buy_amount_sol, 0.2);
}

// Another writer between the save and the read-back: the error names the mode
// found, and "config-updated" still tells the front end what is stored.
TEST_F(ModeSwitchTest, AReadBackThatFailsAfterTheSaveStillAnnouncesTheStoredMode) {
    struct Case {
        const char* name;
        // Raw SQL, run on a separate connection from inside the invalidation hook.
        const char* other_write;  // what the other writer does
        std::string error;
        const char* announced;
    };
    // The two cases differ in what is left to announce: if the row holds another mode, that mode
    // is sent; if there is no row, the mode that was just saved is sent, here "simulation".
    const std::vector<Case> cases = {
        {"mode changed back", "UPDATE global_trading_config SET trading_mode = 'real' WHERE id = 1",
         "Configuration verification failed: expected mode 'simulation' but got 'real'", "real"},
        {"row removed", "DELETE FROM global_trading_config",
         "Configuration verification failed: no config found after save (saved trading mode: 'simulation')",
         "simulation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored mode must be real so that the update to simulation is a switch; the same mode
        // again would be saved without a read-back. Saving through the pool avoids the wallet and
        // terms checks.
        model::GlobalTradingConfig real;
        real.trading_mode = "real";
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{real})));
        forget_events();
        // Called after the save has been committed and before the read-back. The write is
        // synchronous, so it is complete when the update goes on to verify.
        on_invalidate_ = [this, sql = std::string(c.other_write)] {
            auto db = database::Database::open(db_path());
            ASSERT_TRUE(db);
            ASSERT_TRUE(db->execute_custom_query(sql));
        };
        EXPECT_EQ(update(config_json("simulation")), "error: " + c.error);
        const auto seen = events();
        // The switch could not be confirmed, so "trading-mode-changed" is withheld and a single
        // event remains.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].name, "config-updated");
        EXPECT_EQ(seen[0].payload["trading_mode"], c.announced);
    }
}

// Settings the engines cannot work with are refused before anything else,
// with a text that names the setting, and nothing is stored or announced;
// the edges that still work are stored as sent.
TEST_F(ModeSwitchTest, SettingsTheEnginesCannotWorkWithAreRefusedAndNothingIsSaved) {
    using Config = model::GlobalTradingConfig;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The changes are made to the record as sent: a record written from a
    // Config turns non-finite numbers into null, which is a format error.
    struct Case {
        const char* name;
        // Applied to the JSON just before it is sent, after the common values have been filled in.
        std::function<void(Json&)> change;
        std::string refusal;  // empty: stored
    };
    const auto buy = [](double amount) { return [amount](Json& j) { j["buy_amount_sol"] = amount; }; };
    // Sets mode and length together, because a length of 0 is refused in timeframe mode and
    // accepted in live mode.
    const auto candles = [](const char* mode, std::uint64_t seconds) {
        return [mode, seconds](Json& j) {
            j["timeframe_mode"] = mode;
            j["timeframe_seconds"] = seconds;
        };
    };
    // Each step as {profit_pct, sell_percentage}.
    const auto steps = [](std::vector<std::pair<double, double>> list) {
        // Replaces the whole list of steps, so the stored ones do not add to the sum; an empty
        // list becomes an empty JSON array.
        return [list](Json& j) {
            Json all = Json::array();
            for (auto [profit, sell] : list) all.push_back(Json{{"profit_pct", profit}, {"sell_percentage", sell}});
            j["take_profit"]["steps"] = all;
        };
    };
    const std::string kBuy = "Buy amount must be greater than 0";
    // Sums: 60 + 60 is 120 and 50 + 50.5 is 100.5, both refused, while 33.3 + 33.3 + 33.4 must
    // pass as 100 although these numbers have no exact binary form. Steps of 50 and -5 add up to a
    // harmless 45, so shares are also checked one by one, and the step number in the text counts
    // from 1. An infinite share gets the text for its step and not the one for the sum.
    const std::vector<Case> cases{
        {"no buy amount", buy(0.0), kBuy},
        {"a negative buy amount", buy(-0.1), kBuy},
        {"a buy amount of NaN", buy(kNaN), kBuy},
        {"an infinite buy amount", buy(kInf), kBuy},
        {"the smallest positive amount", buy(std::numeric_limits<double>::denorm_min()), ""},
        {"one lamport", buy(0.000000001), ""},
        {"candles of no length", candles("timeframe", 0), "Candle period must be at least 1 second in timeframe mode"},
        {"one-second candles", candles("timeframe", 1), ""},
        {"no candles in live mode", candles("live", 0), ""},
        {"steps selling 120%", steps({{10.0, 60.0}, {20.0, 60.0}}), "Take-profit steps sum to 120%, more than 100%"},
        {"steps selling 100.5%", steps({{10.0, 50.0}, {20.0, 50.5}}),
         "Take-profit steps sum to 100.5%, more than 100%"},
        {"steps selling exactly 100%", steps({{10.0, 33.3}, {20.0, 33.3}, {30.0, 33.4}}), ""},
        {"steps selling nothing", steps({{10.0, 0.0}}), ""},
        {"no steps", steps({}), ""},
        {"a step selling a negative share", steps({{10.0, 50.0}, {20.0, -5.0}}),
         "Take-profit step 2 sells -5%: each step sells between 0% and 100%"},
        {"a step selling NaN", steps({{10.0, kNaN}}),
         "Take-profit step 1 sells NaN%: each step sells between 0% and 100%"},
        {"a step selling an infinite share", steps({{10.0, kInf}}),
         "Take-profit step 1 sells inf%: each step sells between 0% and 100%"},
        {"a step firing at a loss", steps({{-10.0, 50.0}}),
         "Take-profit step 1 fires at -10% profit: a step fires at 0% profit or more"},
        {"a step firing at an infinite profit", steps({{kInf, 50.0}}),
         "Take-profit step 1 fires at inf% profit: a step fires at 0% profit or more"},
        {"a step firing at break-even", steps({{0.0, 50.0}}), ""},
    };
    // The common starting point: each case is built from this record, and a stored case puts it
    // back, so the order of the table does not matter.
    const Config before = stored();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs on through the whole test, so a refused case compares it with its value
        // at the start of that case.
        const int invalidations = invalidations_;
        forget_events();
        Json sent(before);
        sent["buy_amount_sol"] = 0.3;  // every stored case differs from the row before it
        // Comes after the 0.3 above, so the buy-amount cases replace that value.
        c.change(sent);
        const Json answer = update(sent);
        if (c.refusal.empty()) {
            EXPECT_EQ(answer, nullptr);
            // The sent JSON is parsed into a record again, so the whole stored record is compared
            // and not just the setting that was changed.
            auto expected = Config::from_json(sent);
            ASSERT_TRUE(expected) << expected.error();
            EXPECT_EQ(stored(), *expected);
            // Restores the row through the pool and not through the command, so no further update,
            // with its checks and events, is involved.
            ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{before})));
        } else {
            EXPECT_EQ(answer, "error: " + c.refusal);
            EXPECT_EQ(stored(), before) << "nothing is saved";
            EXPECT_EQ(invalidations_, invalidations);
            EXPECT_TRUE(event_names().empty());
        }
    }
}

// Two updates sent together run one after the other: the second sees the
// first one's mode as its old mode and is a switch of its own.
TEST_F(ModeSwitchTest, TwoUpdatesAtOnceRunOneAfterTheOther) {
    // Needed by the first update, which switches to real; the second goes back to simulation.
    unlock();
    accept_terms();
    // A positive balance is kept, so the switch to real does not turn to the chain, for which no
    // getBalance answer is set here.
    set_config_row("initial_balance_real", "1.0");
    std::vector<shell::CommandReply> replies;
    for (const char* mode : {"real", "simulation"}) {
        shell::CommandRequest request;
        request.command = "update_global_trading_config";
        request.args = Json{{"config", config_json(mode)}};
        // handle() takes the request and the reply arrives later through the callback. Both
        // updates are thus handed over before the loop below waits for either. The callbacks hold
        // a reference to replies, which has to outlive them.
        ASSERT_TRUE(router().handle(std::move(request), [&](shell::CommandReply r) { replies.push_back(std::move(r)); }));
    }
    while (replies.size() < 2) {
        // Ready work goes first. When there is none, the clock jumps to the next deadline, which
        // ends the pause before a read-back without real waiting. When there is no deadline
        // either, run_one() blocks until a pool worker hands back its answer.
        if (core::VirtualClock::run_ready(io_) > 0) continue;
        if (auto next = clock_.next_deadline()) {
            clock_.advance_to(*next);
            continue;
        }
        io_.restart();
        io_.run_one();
    }
    for (const auto& r : replies) EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(stored().trading_mode, "simulation");
    std::vector<Json> switches;
    for (const auto& e : events()) {
        if (e.name == "trading-mode-changed") switches.push_back({e.payload["old_mode"], e.payload["new_mode"]});
    }
    // Had the second update read the old mode before the first one saved, it would have seen
    // simulation to simulation and announced no switch; the pair real to simulation proves that it
    // started from the first one's result.
    EXPECT_EQ(switches, (std::vector<Json>{{"simulation", "real"}, {"real", "simulation"}}));
}

// The save of the fee settings alone holds the same lock while it writes: an
// update waits for it and stores nothing meanwhile.
TEST_F(ModeSwitchTest, AnUpdateWaitsForTheSettingsLockTheFeeSaveTakesToo) {
    // The test takes the lock itself, in place of the fee save. try_lock() does not wait, so the
    // ASSERT also shows that no earlier test left it held.
    auto held = database_pool::global_settings_lock().try_lock();
    ASSERT_TRUE(held);
    std::vector<shell::CommandReply> replies;
    shell::CommandRequest request;
    request.command = "update_global_trading_config";
    request.args = Json{{"config", config_json("simulation", 0.75)}};
    ASSERT_TRUE(router().handle(std::move(request), [&](shell::CommandReply r) { replies.push_back(std::move(r)); }));
    // poll() runs what is ready and returns without blocking, which takes the update as far as the
    // lock; a loop that waited for the reply would not end while the lock is held.
    io_.restart();
    io_.poll();
    // One waiter shows that the update has really reached the lock; an empty reply list alone
    // would also fit an update that had not started.
    EXPECT_EQ(database_pool::global_settings_lock().waiters(), 1u);
    EXPECT_TRUE(replies.empty());
    // The update sends 0.75, while the row still has the default amount. stored() drives io_ as
    // well, and the update stays parked during that.
    EXPECT_EQ(stored().buy_amount_sol, model::GlobalTradingConfig{}.buy_amount_sol);
    EXPECT_EQ(invalidations_, 0);

    // Lets the waiting update go on; its work is then carried out by the loop below, which runs
    // io_ and moves the virtual clock.
    held->unlock();
    while (replies.empty()) {
        if (core::VirtualClock::run_ready(io_) > 0) continue;
        if (auto next = clock_.next_deadline()) {
            clock_.advance_to(*next);
            continue;
        }
        io_.restart();
        io_.run_one();
    }
    EXPECT_TRUE(replies[0].ok) << replies[0].text;
    EXPECT_EQ(stored().buy_amount_sol, 0.75);
}

}  // namespace
}  // namespace vexarin::manual::mode_switch_test
