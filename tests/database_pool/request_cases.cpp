/*
 * Builds the table of named request cases for the database pool: each case pairs a request with
 * the text its answer must turn into, and many write cases add an SQL query whose result shows
 * what was stored. The ask helpers join a callable that makes the request to one that renders the
 * answer, so answers of different types are all compared as plain strings. The expected texts rest
 * on one shared set of seeded rows, five trades and the tokens MintA, MintB and MintZ, and write
 * cases delete or change those rows, so a case needs a freshly seeded database. A separate
 * coroutine runs a count directly on a chosen worker and reports refusal, loss and error as
 * different texts.
 */
#include "app/startup_jobs.hpp"
#include "balances/trade_view_jobs.hpp"
#include "cache/token_existence_jobs.hpp"
#include "database_pool/request_cases.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/number_text.hpp"
#include "feed/metadata_jobs.hpp"
#include "feed/rugpull_jobs.hpp"
#include "manual/trading_config_jobs.hpp"
#include "radar/token_jobs.hpp"
#include "services/cleanup_jobs.hpp"
#include "strategy/strategy_config_jobs.hpp"
#include "trades/clear_jobs.hpp"
#include "trades/close_jobs.hpp"
#include "trades/history_jobs.hpp"
#include "trading/token_check_jobs.hpp"

namespace vexarin::database_pool::test {

namespace db = vexarin::database;

namespace {

// ---------------------------------------------------------------- reply texts

std::string ids(const Trades& trades) {
    // Keeps the order in which the trades arrive, so an expected text such as "t-steps,t-open"
    // checks the sorting of the answer as well as its contents. No trades give an empty string.
    std::vector<std::string> out;
    for (const auto& t : trades) out.push_back(t.id);
    return fmt::format("{}", fmt::join(out, ","));
}

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ",")); }

// Takes its argument by value because it sorts it; the caller's list stays as it was.
// ListMetadataMints is rendered with this, so that case passes whatever order the mints come back
// in.
std::string sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return joined(items);
}

// The order of the rows is kept, which is how the cases tell newest first ("a3,a2,a1") from the
// reverse ("a1,a2").
std::string signatures(const std::vector<model::RawTransaction>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.signature);
    return joined(out);
}

// Gives the short form the expected texts use: 7.5 is "7.5" and a cleared score is "0", without
// padding zeros.
std::string num(double v) { return core::format_float(v); }

// Trades of the given statuses, each with a score and a signal, asked to have
// their indicators cleared; the answer reads "status:score:signal".
auto clear_indicators(std::vector<const char*> statuses, bool keep_closed) {
    // Both values are captured by copy, since the callable is kept in the case and runs after this
    // function has returned. The status pointers are copied, not their characters, so callers must
    // pass string literals or other text that lives as long as the case.
    return ask(
        [statuses, keep_closed]() {
            // Built anew at each call, so moving the list into the request below leaves nothing
            // used up for a later call.
            Trades trades;
            for (const char* status : statuses) {
                // The "x-" ids match none of the seeded trades: the job works on the trades handed
                // to it in the request.
                auto t = trade_record(std::string("x-") + status, "MintA", status);
                // Both indicators start out set, so that clearing shows: 7.5 must become 0 and
                // "BUY" must become an absent signal.
                t.comprehensive_score = 7.5;
                t.macd_signal = "BUY";
                trades.push_back(std::move(t));
            }
            return ClearTradeIndicators{std::move(trades), keep_closed};
        },
        [](const Trades& trades) {
            std::vector<std::string> out;
            for (const auto& t : trades) {
                // An absent signal is written as "-". With keep_closed true, a closed trade reads
                // "closed:7.5:BUY" and an open one "open:0:-"; the unknown status "stemps" is
                // cleared like an open one, so only "closed" is spared.
                out.push_back(fmt::format("{}:{}:{}", t.status, num(t.comprehensive_score), t.macd_signal.value_or("-")));
            }
            return joined(out);
        });
}

std::string yes_no(bool b) { return b ? "yes" : "no"; }

// The counts are shown only when the token was deleted; a kept token gives just "kept". Retiring
// MintZ out of three tokens reads "deleted=1 remaining=2".
std::string show_retirement(const db::IdleTokenRetirement& r) {
    return r.kept ? std::string("kept") : fmt::format("deleted={} remaining={}", r.counts.deleted, r.counts.remaining);
}

// Wins and losses are shown beside the closed count so that they can be checked against it: in the
// seeded rows 2 wins and 1 loss make up the 3 closed trades, and 2 open ones bring the total to 5.
std::string stats(const model::TradeStats& s) {
    return fmt::format("total={} open={} closed={} wins={} losses={}", s.total, s.open_count, s.closed_count, s.wins,
                       s.losses);
}

}  // namespace

// The caller picks the trade and the figures are fixed. They agree with one another: 0.0008 is 20%
// below 0.001, and 0.8 SOL at 0.0008 is 1000 tokens. When changing one, change the others with it.
// Designated initialisers must also stay in the order in which the struct declares its fields.
db::SaleClose stop_loss_sale(std::string trade_id) {
    return {.trade_id = std::move(trade_id),
            .close_reason = "Stop Loss",
            .sell_price = 0.0008,
            .change_pct = -20.0,
            .sale_proceeds_sol = 0.8,
            .sale_fees_sol = 0.001,
            .effective_sell_price = 0.0008};
}

// The coroutine keeps a reference to the pool, not a copy, so the pool must outlive the task. The
// answer is always a text, which lets a test compare success and each kind of failure in the same
// way.
core::Task<std::string> worker_count(DatabasePool& pool, Worker worker) {
    // The channel carries a Result, so there are two layers to open later: whether a reply arrived
    // at all, and whether that reply is a value or an error.
    auto [tx, rx] = core::oneshot<core::Result<std::int64_t>>();
    // The sender is moved into the closure, which then owns it; "mutable" lets the body use it as
    // a non-const object. A false return means the pool did not take the closure, so the coroutine
    // answers at once and does not wait for a reply.
    if (!run_on_worker(pool, worker, [tx = std::move(tx)](db::Database& d) mutable {
            // A count without grouping gives exactly one row, so there is a value to read even
            // when the table is empty; the result is then 0.
            tx.send(d.connection().execAndGet("SELECT count(*) FROM trades").getInt64());
        })) {
        co_return "refused";
    }
    auto reply = co_await rx.receive();
    // An empty reply means the channel ended without a value being sent. It has to be tested
    // before *reply is read, and *reply in turn before **reply, because each step opens a layer
    // that may hold nothing.
    if (!reply) co_return "dropped";
    if (!*reply) co_return "error: " + reply->error();
    co_return fmt::format("trades={}", **reply);
}

// GoogleTest finds this function by argument-dependent lookup and uses it to print a case. Without
// it, a failing parameterised test would show the raw bytes of the object instead of the case
// name.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Most answers here depend on which seeded trade is which: t-open and t-steps are open, while
// t-closed, t-real and t-ancient are closed, and t-real is the only one in real mode. Adding or
// re-dating a seeded row therefore changes several expected texts at once. The text expected for
// GetCustomConfig_not_json includes the JSON library's own parse message, so it also depends on
// that library's wording.
std::vector<KindCase> read_cases() {
    // Pages count from zero: page 1 of size 2 skips t-closed and t-real and leaves t-ancient.
    // GetClosedTrades takes a number of days, or nullopt for no limit; 30 days drop t-ancient.
    // GetRecentTransactionsByMint with false as its last value expects a1,a2, the other end of the
    // list from the a3,a2 of GetRecentTransactions.
    return {
        {"GetTradeStats", ask([]() { return GetTradeStats{}; }, stats),
         "total=5 open=2 closed=3 wins=2 losses=1"},
        {"GetTradeStatsByMode",
         ask([]() { return trades::jobs::GetTradeStatsByMode{"real"}; }, stats),
         "total=1 open=0 closed=1 wins=0 losses=1"},
        {"GetOpenTradesForToken",
         ask([]() { return GetOpenTradesForToken{"MintA"}; }, ids), "t-open"},
        {"GetAllOpenTrades", ask([]() { return GetAllOpenTrades{}; }, ids),
         "t-steps,t-open"},
        {"GetOpenTradesForCache",
         ask([]() { return GetOpenTradesForCache{}; }, ids), "t-steps,t-open"},
        {"GetOpenTradesCount",
         ask([]() { return GetOpenTradesCount{}; },
                           [](std::int32_t n) { return std::to_string(n); }),
         "2"},
        {"GetClosedTrades",
         ask([]() { return GetClosedTrades{std::nullopt}; }, ids),
         "t-closed,t-real,t-ancient"},
        {"GetClosedTrades_30_days",
         ask([]() { return GetClosedTrades{30}; }, ids), "t-closed,t-real"},
        {"GetClosedTradesPaginated",
         ask([]() { return trades::jobs::GetClosedTradesPaginated{1, 2}; }, ids), "t-ancient"},
        {"GetClosedTradesPaginatedByMode",
         ask([]() { return trades::jobs::GetClosedTradesPaginatedByMode{0, 10, "simulation"}; }, ids),
         "t-closed,t-ancient"},
        {"GetClosedTradesCount",
         ask([]() { return balances::jobs::GetClosedTradesCount{}; },
                           [](std::int64_t n) { return std::to_string(n); }),
         "3"},
        {"GetClosedTradesCountByMode",
         ask([]() { return trades::jobs::GetClosedTradesCountByMode{"real"}; },
                           [](std::int64_t n) { return std::to_string(n); }),
         "1"},
        // Open trades first, then the ones closed within a year: not t-ancient.
        {"GetTradesForToken",
         ask([]() { return GetTradesForToken{"MintA"}; }, ids), "t-open,t-closed"},
        {"GetTradeById",
         ask([]() { return GetTradeById{"t-steps"}; },
                                         [](const std::optional<TradeRecord>& t) {
                                             // The mint is added to the id to show that the record
                                             // itself was loaded. An unknown id is an empty
                                             // optional and not an error, as the next case shows
                                             // with "none".
                                             return t ? t->id + " " + t->mint : std::string("none");
                                         }),
         "t-steps MintB"},
        {"GetTradeById_unknown",
         ask([]() { return GetTradeById{"nope"}; },
                                         [](const std::optional<TradeRecord>& t) {
                                             return t ? t->id : std::string("none");
                                         }),
         "none"},
        {"GetTradeWithSteps",
         ask(
             []() { return GetTradeWithSteps{"t-steps"}; },
             [](const auto& found) {
                 if (!found) return std::string("none");
                 std::vector<std::string> steps;
                 for (const auto& s : found->second) steps.push_back(s.id);
                 // The steps come back twice, inside the trade and as the second half of the pair;
                 // "same=true" holds only if both lists are equal, in order and in content.
                 return fmt::format("{} steps={} same={}", found->first.id, joined(steps),
                                    found->first.steps == found->second);
             }),
         "t-steps steps=tp1,tp2 same=true"},
        {"GetGlobalTradingConfig",
         ask(
             []() { return GetGlobalTradingConfig{}; },
             [](const auto& c) {
                 return c ? fmt::format("max_concurrent={}", c->max_concurrent_trades) : std::string("none");
             }),
         "max_concurrent=3"},
        {"GetActiveStrategy",
         ask([]() { return GetActiveStrategy{}; },
                                         [](const auto& s) { return s.value_or("none"); }),
         "bollinger"},
        {"GetStrategyConfig",
         ask(
             []() { return strategy::jobs::GetStrategyConfig{"nope"}; },
             [](const auto& p) { return p ? std::string("found") : std::string("none"); }),
         "none"},
        {"GetAllStrategyConfigs",
         ask(
             []() { return GetAllStrategyConfigs{}; },
             [](const auto& all) {
                 std::vector<std::string> names;
                 // Names are taken in iteration order and not sorted here, so the expected list
                 // also requires the answer to run alphabetically.
                 for (const auto& [name, params] : all) names.push_back(name);
                 return joined(names);
             }),
         "bollinger,degen,momentum,rsi,scalping,score"},
        {"GetCustomConfig",
         ask([]() { return GetCustomConfig{"macd"}; },
                                        [](const auto& j) { return j ? core::dump_json(*j) : std::string("none"); }),
         R"({"fast":12,"slow":26})"},
        {"GetCustomConfig_missing",
         ask([]() { return GetCustomConfig{"absent"}; },
                                        [](const auto& j) { return j ? core::dump_json(*j) : std::string("none"); }),
         "none"},
        {"GetCustomConfig_not_json",
         ask([]() { return GetCustomConfig{"broken"}; },
                                        [](const auto& j) { return j ? core::dump_json(*j) : std::string("none"); }),
         "error: JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
         "while parsing value - invalid literal; last read: 'no'"},
        {"ClearTradeIndicators", clear_indicators({"closed", "open", "partial", "stemps"}, true),
         "closed:7.5:BUY,open:0:-,partial:0:-,stemps:0:-"},
        {"ClearTradeIndicators_closed_too", clear_indicators({"closed", "open"}, false),
         "closed:0:-,open:0:-"},
        {"ClearTradeIndicators_empty",
         ask([]() { return ClearTradeIndicators{{}, true}; },
                     [](const Trades& trades) { return "[" + ids(trades) + "]"; }),
         "[]"},
        {"ListTrades", ask([]() { return ListTrades{}; }, ids),
         "t-steps,t-open,t-closed,t-real,t-ancient"},
        {"GetTokenMetadata",
         ask([]() { return GetTokenMetadata{"MintA"}; },
                                               [](const auto& m) {
                                                   // Three different marks keep the failures apart:
                                                   // "none" for a missing row, "?" for a missing name
                                                   // and "-" for a missing developer address.
                                                   return m ? m->name.value_or("?") + " dev=" +
                                                                  m->dev_address.value_or("-")
                                                            : std::string("none");
                                               }),
         "Name of MintA dev=DevA"},
        {"GetTokenMetadataByMint",
         ask(
             []() { return feed::jobs::GetTokenMetadataByMint{"MintB"}; },
             [](const auto& m) {
                 return m ? fmt::format("{} block={}", m->mint, m->creation_block.value_or(-1)) : std::string("none");
             }),
         "MintB block=100"},
        {"GetAllTokenMetadata",
         ask([]() { return GetAllTokenMetadata{}; },
                                             [](const auto& all) {
                                                 std::vector<std::string> out;
                                                 for (const auto& m : all) out.push_back(m.mint);
                                                 return joined(out);
                                             }),
         "MintA,MintB,MintZ"},
        {"ListMetadataMints", ask([]() { return ListMetadataMints{}; }, sorted),
         "MintA,MintB,MintZ"},
        {"CheckTokenExistsInMetadata",
         ask([]() { return trading::jobs::CheckTokenExistsInMetadata{"MintC"}; },
                   [](bool b) { return fmt::format("{}", b); }),
         "false"},
        {"GetTokenStats",
         ask([]() { return GetTokenStats{}; },
                             [](const model::TokenStats& s) {
                                 // The 4 transactions are a1, a2, a3 and b1. MintA traded within
                                 // the last hour, MintB's only trade is older than that but within
                                 // the day, and MintZ never traded: hence 1 token active in an
                                 // hour, 2 in a day and 3 in total.
                                 return fmt::format("tokens={} transactions={} active1h={} active24h={}",
                                                    s.total_tokens, s.total_transactions, s.active_tokens_1h,
                                                    s.active_tokens_24h);
                             }),
         "tokens=3 transactions=4 active1h=1 active24h=2"},
        {"GetTransactionsByMint",
         ask([]() { return GetTransactionsByMint{"MintA"}; },
                                              signatures),
         "a3,a2,a1"},
        {"GetRecentTransactions",
         ask([]() { return trades::jobs::GetRecentTransactions{2}; },
                                              signatures),
         "a3,a2"},
        {"GetRecentTransactionsByMint",
         ask(
             []() { return GetRecentTransactionsByMint{"MintA", 2, false}; }, signatures),
         "a1,a2"},
        {"GetAllTransactionsForMint",
         ask([]() { return feed::jobs::GetAllTransactionsForMint{"MintB"}; },
                                              [](const auto& rows) {
                                                  // at() throws on an empty list, so a lost row ends
                                                  // in an exception instead of an undefined read. A
                                                  // row without a block shows as -1.
                                                  return signatures(rows) + " block=" +
                                                         std::to_string(rows.at(0).block.value_or(-1));
                                              }),
         "b1 block=100"},
        {"GetTokenTransactionTimestamps",
         ask(
             []() { return services::jobs::GetTokenTransactionTimestamps{"MintA"}; },
             [](const auto& span) {
                 // Only the distance between the first and last times is shown, because the times
                 // themselves move with the clock at seeding. They are in milliseconds, which
                 // dividing by kMinute turns into minutes.
                 return span ? fmt::format("{} minutes apart", (span->second - span->first) / kMinute)
                             : std::string("none");
             }),
         "25 minutes apart"},
        {"GetTokenPriceChange",
         ask([]() { return GetTokenPriceChange{"MintA"}; },
                     [](double pct) { return core::format_fixed(pct, 6); }),
         "200.000000"},
        {"GetTokenPriceStats",
         ask([]() { return GetTokenPriceStats{"MintA"}; },
                                                 [](const auto& s) {
                                                     // The order is current, highest, lowest. The highest
                                                     // value, 0.003, is the same peak that the
                                                     // GetTimeSincePricePeak case passes in.
                                                     return s ? fmt::format("{} {} {}", num(s->current),
                                                                            num(s->highest), num(s->lowest))
                                                              : std::string("none");
                                                 }),
         "0.002 0.003 0.001"},
        // The peak was ten minutes before the seeding: at least ten minutes ago.
        {"GetTimeSincePricePeak",
         ask(
             []() { return feed::jobs::GetTimeSincePricePeak{"MintA", 0.003}; },
             [](const auto& m) { return m ? fmt::format("{}", *m >= 10) : std::string("none"); }),
         "true"},
        {"HasDevSoldRecently",
         ask([]() { return feed::jobs::HasDevSoldRecently{"MintA", "DevA", 60}; },
                   [](bool b) { return fmt::format("{}", b); }),
         "true"},
        {"GetLiveTokensData",
         ask([]() { return radar::jobs::GetLiveTokensData{150.0}; },
                                             [](const auto& all) {
                                                 std::vector<std::string> out;
                                                 // Order matters here: MintB must come before MintA.
                                                 // MintZ, which has no trades, is missing from this
                                                 // list, yet asking for it by mint in the next case
                                                 // does find it.
                                                 for (const auto& t : all) out.push_back(t.mint);
                                                 return joined(out);
                                             }),
         "MintB,MintA"},
        {"GetLiveTokenDataByMint",
         ask(
             []() { return GetLiveTokenDataByMint{"MintZ", 150.0}; },
             [](const auto& t) { return t ? t->mint : std::string("none"); }),
         "MintZ"},
        {"CheckMintsHaveTransactions",
         ask([]() { return cache::jobs::CheckMintsHaveTransactions{{"MintA", "MintZ", "MintB", "MintQ", "MintA"}}; },
             [](const std::vector<bool>& found) {
                 std::vector<std::string> out;
                 // There is one flag per mint asked for, in the order asked, and a repeated mint
                 // is answered again: A, Z, B, Q, A gives yes,no,yes,no,yes. The flag is copied
                 // because vector<bool> hands out proxy objects and not real bool references.
                 for (const bool f : found) out.push_back(yes_no(f));
                 return joined(out);
             }),
         "yes,no,yes,no,yes"},
    };
}

// The fields after the answer are a query run as a check, the text it must give and, where needed,
// a statement that prepares the rows before the request. Closing t-steps in that statement is what
// lets MintB be deleted; without it the open trade blocks the deletion, which the _open_trade
// cases expect.
std::vector<KindCase> write_cases() {
    // The vector copies its elements out of the initialiser list, so KindCase must stay copyable,
    // along with what its callables capture. In the last case, a1 is the only one of MintA's three
    // stored trades on the archived list, which leaves the 2 named in the error; "elsewhere"
    // matches no stored trade and does not lower that count.
    return {
        {"ExecuteTakeProfitStep",
         ask_void([]() {
             // 0.6 SOL at 0.0012 is 500 tokens, and the check expects 500 to remain, with the
             // status "partial" because the trade is not sold out. The check reads "500.0" because
             // SQLite writes a REAL with a decimal part when it joins it to text.
             return trades::jobs::ExecuteTakeProfitStep{{.trade_id = "t-steps",
                                           .step_id = "tp1",
                                           .sell_price = 0.0012,
                                           .sol_received = 0.6,
                                           .fees = 0.001,
                                           .sell_response = "raw"}};
         }),
         "ok", "SELECT status || ' ' || remaining_token_amount FROM trades WHERE id = 't-steps'", "partial 500.0"},
        {"SaveCustomConfig",
         ask_void([]() { return SaveCustomConfig{"macd", core::Json{{"fast", 8}}}; }), "ok",
         "SELECT config FROM custom_configs WHERE key = 'macd'", R"({"fast":8})"},
        {"CloseTrade",
         ask_void([]() { return trades::jobs::CloseTrade{stop_loss_sale("t-open")}; }),
         "ok", "SELECT status || ' ' || close_reason FROM trades WHERE id = 't-open'", "closed Stop Loss"},
        {"CloseTradeById",
         ask_count([]() { return trades::jobs::CloseTradeById{"t-open", 0.002, core::now_millis()}; }), "1",
         "SELECT status || ' ' || close_reason FROM trades WHERE id = 't-open'", "closed Manual Close (User Action)"},
        {"ClearTrades",
         ask([]() { return trades::jobs::ClearTrades{}; },
                                [](const db::ClearedTrades& c) {
                                    // Nothing is kept because the one real trade, t-real, is
                                    // already closed; the other four are not real, so all 5 go,
                                    // open ones included.
                                    return fmt::format("deleted={} kept={}", c.deleted, c.kept_open_real);
                                }),
         "deleted=5 kept=0", "SELECT count(*) FROM trades", "0"},
        {"SaveGlobalTradingConfig",
         ask_void([]() {
             model::GlobalTradingConfig c;
             // Differs from the 3 that the seeded configuration holds, so reading 7 back proves
             // that the save replaced the value. The other fields keep their defaults.
             c.max_concurrent_trades = 7;
             return SaveGlobalTradingConfig{c};
         }),
         "ok", "SELECT max_concurrent_trades FROM global_trading_config WHERE id = 1", "7"},
        {"SaveStrategyConfig",
         ask_void([]() {
             model::StrategyParameters p;
             p.entry_threshold = 42.0;
             // "mine" is not among the names that GetAllStrategyConfigs expects, so a count of 1
             // means this save created the row.
             return strategy::jobs::SaveStrategyConfig{"mine", p};
         }),
         "ok", "SELECT count(*) FROM strategy_configs WHERE strategy_name = 'mine'", "1"},
        {"SetActiveStrategy", ask_void([]() { return strategy::jobs::SetActiveStrategy{"momentum"}; }),
         "ok", "SELECT strategy_name FROM active_strategy WHERE id = 1", "momentum"},
        {"GetTradingConfiguration",
         ask([]() { return manual::jobs::GetTradingConfiguration{}; },
                         [](const core::Json& j) { return j.value("active_strategy", std::string("?")); }),
         "bollinger"},
        {"CleanupOrphanedTradesAtStartup",
         ask([]() { return app::jobs::CleanupOrphanedTradesAtStartup{}; },
                                      [](const db::OrphanedTradesSweep& s) {
                                          // The preparing statement removes MintB's metadata,
                                          // which leaves the open trade t-steps without a token.
                                          // MintA still has its metadata, so t-open is not swept
                                          // and the count is 1.
                                          return fmt::format("{} {}", s.closed, joined(s.mints));
                                      }),
         "1 MintB", "SELECT status || ' ' || close_reason FROM trades WHERE id = 't-steps'", "closed Token Removed",
         "DELETE FROM tokens_metadata WHERE mint = 'MintB'"},
        {"DeleteTokenCompletely",
         ask_void([]() { return DeleteTokenCompletely{"MintB"}; }), "ok",
         "SELECT count(*) FROM raw_transactions WHERE mint = 'MintB'", "0",
         "UPDATE trades SET status = 'closed' WHERE id = 't-steps'"},
        {"DeleteTokenCompletely_open_trade",
         ask_void([]() { return DeleteTokenCompletely{"MintB"}; }),
         "error: Delete token completely failed: Token MintB has an open trade; it is not deleted",
         "SELECT count(*) FROM raw_transactions WHERE mint = 'MintB'", "1"},
        // b1 is MintB's only trade older than an hour.
        {"CleanupOldData",
         ask_count([]() { return services::jobs::CleanupOldData{1, 0}; }), "1",
         "SELECT group_concat(signature) FROM (SELECT signature FROM raw_transactions ORDER BY signature)",
         "a1,a2,a3", "UPDATE trades SET status = 'closed' WHERE id = 't-steps'"},
        // MintB's open trade keeps its whole history.
        {"CleanupOldData_open_trade",
         ask_count([]() { return services::jobs::CleanupOldData{1, 0}; }), "0",
         "SELECT group_concat(signature) FROM (SELECT signature FROM raw_transactions ORDER BY signature)",
         "a1,a2,a3,b1"},
        {"GetCleanupPreview",
         ask([]() { return services::jobs::GetCleanupPreview{}; },
                    [](const Mints& m) { return "[" + joined(m) + "]"; }),
         "[]"},
        {"CleanupToBestTokens",
         ask([]() { return radar::jobs::CleanupToBestTokens{1}; },
                                     [](const db::TokenCleanupCounts& c) {
                                         // Although the limit is 1, two tokens remain: MintZ goes,
                                         // while MintA and MintB, which each have an open trade,
                                         // stay.
                                         return fmt::format("deleted={} remaining={}", c.deleted, c.remaining);
                                     }),
         "deleted=1 remaining=2", "SELECT group_concat(mint) FROM (SELECT mint FROM tokens_metadata ORDER BY mint)",
         "MintA,MintB"},
        {"CleanupTokensByMintList",
         ask(
             []() { return services::jobs::CleanupTokensByMintList{{"MintZ", "MintA"}, {}}; },
             [](const db::TokenCleanupCounts& c) {
                 // The second list of the request, the cut-off times, is empty here, so the token
                 // held back shows up in kept_open; the next case reads kept_active instead.
                 return fmt::format("deleted={} remaining={} kept={}", c.deleted, c.remaining,
                                    fmt::join(c.kept_open, ","));
             }),
         // MintA's open trade keeps it.
         "deleted=1 remaining=2 kept=MintA", "SELECT group_concat(mint) FROM tokens_metadata", "MintA,MintB"},
        // Chosen as quiet: MintA (its trades closed) traded 5 minutes ago,
        // after its cut-off, and stays; MintZ never traded and goes.
        {"CleanupTokensByMintList_quiet",
         ask(
             []() {
                 // The two lists run in parallel: the first time belongs to MintZ and the second
                 // to MintA. The smallest possible time makes a trade of any age count as later
                 // than the cut-off, so MintZ can go only because it has none. The clock is read
                 // inside the callable, so the ten minutes count from when the request is made,
                 // not from when the table is built.
                 return services::jobs::CleanupTokensByMintList{{"MintZ", "MintA"},
                                                {std::numeric_limits<std::int64_t>::min(),
                                                 core::now_millis() - 10 * kMinute}};
             },
             [](const db::TokenCleanupCounts& c) {
                 return fmt::format("deleted={} remaining={} kept={}", c.deleted, c.remaining,
                                    fmt::join(c.kept_active, ","));
             }),
         "deleted=1 remaining=2 kept=MintA", "SELECT group_concat(mint) FROM tokens_metadata", "MintA,MintB",
         "UPDATE trades SET status = 'closed' WHERE mint = 'MintA'"},
        {"CleanupTokensWithoutHistoryOnStartup",
         ask_count([]() { return app::jobs::CleanupTokensWithoutHistoryOnStartup{}; }), "1",
         "SELECT count(*) FROM tokens_metadata WHERE mint = 'MintZ'", "0"},
        {"ClearAllData", ask_count([]() { return trades::jobs::ClearAllData{}; }), "0",
         "SELECT (SELECT count(*) FROM trades) + (SELECT count(*) FROM raw_transactions) + "
         "(SELECT count(*) FROM tokens_metadata)",
         "0"},
        {"DeleteTradeById", ask_count([]() { return trades::jobs::DeleteTradeById{"t-closed"}; }),
         "1", "SELECT count(*) FROM trades", "4"},
        {"DeleteTradeById_unknown",
         ask_count([]() { return trades::jobs::DeleteTradeById{"nope"}; }), "0", "SELECT count(*) FROM trades",
         "5"},
        {"InsertRawTransaction",
         ask_void([]() {
             // MintZ has no seeded trades, so a count of 1 can come only from this insert.
             return InsertRawTransaction{feed_trade("z1", "MintZ", core::now_millis(), 0.5)};
         }),
         "ok", "SELECT count(*) FROM raw_transactions WHERE mint = 'MintZ'", "1"},
        {"InsertTokenMetadata",
         ask_void([]() { return feed::jobs::InsertTokenMetadata{token("MintN", core::now_millis())}; }), "ok",
         "SELECT group_concat(name) FROM tokens_metadata WHERE mint = 'MintN'", "Name of MintN"},
        {"UpdateInitialBondingCurveSupply",
         ask_void([]() { return feed::jobs::UpdateInitialBondingCurveSupply{"MintA", 7.5e14}; }), "ok",
         "SELECT initial_bonding_curve_supply FROM tokens_metadata WHERE mint = 'MintA'", "750000000000000.0"},
        // MintA last traded 5 minutes ago; MintZ never traded.
        {"RetireIdleToken",
         ask(
             []() { return radar::jobs::RetireIdleToken{"MintA", core::now_millis() - 20 * kMinute}; },
             show_retirement),
         "kept", "SELECT count(*) FROM tokens_metadata WHERE mint = 'MintA'", "1"},
        {"RetireIdleToken_quiet",
         ask(
             []() { return radar::jobs::RetireIdleToken{"MintZ", core::now_millis() - 20 * kMinute}; },
             show_retirement),
         "deleted=1 remaining=2", "SELECT group_concat(mint) FROM tokens_metadata", "MintA,MintB"},
        {"DeleteArchivedToken",
         ask_void([]() { return feed::jobs::DeleteArchivedToken{"MintB", {"b1"}}; }), "ok",
         "SELECT count(*) FROM raw_transactions WHERE mint = 'MintB'", "0",
         "UPDATE trades SET status = 'closed' WHERE id = 't-steps'"},
        {"ExecuteCustomQuery",
         ask([]() { return ExecuteCustomQuery{"SELECT count(*) AS n FROM trades"}; },
             [](const std::vector<core::Json>& rows) { return core::dump_json(core::Json(rows)); }),
         R"([{"n":5}])"},
        // The archive check comes before the open-trade check of the deletion.
        {"DeleteArchivedToken_not_all_archived",
         ask_void([]() { return feed::jobs::DeleteArchivedToken{"MintA", {"a1", "elsewhere"}}; }),
         "error: Delete token completely failed: Token MintA has 2 stored trades that are not archived; it is not "
         "deleted",
         "SELECT count(*) FROM raw_transactions WHERE mint = 'MintA'", "3"},
    };
}

std::vector<KindCase> all_cases() {
    std::vector<KindCase> all = read_cases();
    // The list returned by write_cases lives until the loop ends, so its elements can be moved out
    // instead of copied. Read cases come first and both groups keep their own order.
    for (auto& c : write_cases()) all.push_back(std::move(c));
    return all;
}

// Builds the whole table on each call and returns the first match, so a second case with the same
// name could never be reached this way; names must be unique across both groups.
KindCase case_named(const std::string& name) {
    for (auto& c : all_cases()) {
        // Returns a copy, since c refers into a list that is gone once the function ends.
        if (c.name == name) return c;
    }
    // ADD_FAILURE marks the test as failed but lets it run on. The fatal form, FAIL, returns
    // without a value and so cannot be used in a function that returns a case; the caller gets an
    // empty one.
    ADD_FAILURE() << "no case " << name;
    return {};
}

}  // namespace vexarin::database_pool::test
