#include "database_pool/request_cases.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/number_text.hpp"

namespace vexarin::database_pool::test {

namespace db = vexarin::database;

namespace {

// ---------------------------------------------------------------- reply texts

std::string ids(const Trades& trades) {
    std::vector<std::string> out;
    for (const auto& t : trades) out.push_back(t.id);
    return fmt::format("{}", fmt::join(out, ","));
}

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ",")); }

std::string sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return joined(items);
}

std::string signatures(const std::vector<model::RawTransaction>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.signature);
    return joined(out);
}

std::string num(double v) { return core::format_float(v); }

// Trades of the given statuses, each with a score and a signal, asked to have
// their indicators cleared; the answer reads "status:score:signal".
auto clear_indicators(std::vector<const char*> statuses, bool keep_closed) {
    return ask<Trades>(
        [statuses, keep_closed](auto r) {
            Trades trades;
            for (const char* status : statuses) {
                auto t = trade_record(std::string("x-") + status, "MintA", status);
                t.comprehensive_score = 7.5;
                t.macd_signal = "BUY";
                trades.push_back(std::move(t));
            }
            return ClearTradeIndicators{std::move(trades), keep_closed, std::move(r)};
        },
        [](const Trades& trades) {
            std::vector<std::string> out;
            for (const auto& t : trades) {
                out.push_back(fmt::format("{}:{}:{}", t.status, num(t.comprehensive_score), t.macd_signal.value_or("-")));
            }
            return joined(out);
        });
}

std::string yes_no(bool b) { return b ? "yes" : "no"; }

std::string show_retirement(const db::IdleTokenRetirement& r) {
    return r.kept ? std::string("kept") : fmt::format("deleted={} remaining={}", r.counts.deleted, r.counts.remaining);
}

std::string stats(const model::TradeStats& s) {
    return fmt::format("total={} open={} closed={} wins={} losses={}", s.total, s.open_count, s.closed_count, s.wins,
                       s.losses);
}

}  // namespace

db::SaleClose stop_loss_sale(std::string trade_id) {
    return {.trade_id = std::move(trade_id),
            .close_reason = "Stop Loss",
            .sell_price = 0.0008,
            .change_pct = -20.0,
            .sale_proceeds_sol = 0.8,
            .sale_fees_sol = 0.001,
            .effective_sell_price = 0.0008};
}

core::Task<std::string> boxed_count(DatabasePool& pool, Channel channel) {
    auto [tx, rx] = core::oneshot<core::Result<std::int64_t>>();
    if (!pool.run_boxed(channel, BoxedOperation([tx = std::move(tx)](db::Database& d) mutable {
            tx.send(d.connection().execAndGet("SELECT count(*) FROM trades").getInt64());
        }))) {
        co_return "refused";
    }
    auto reply = co_await rx.receive();
    if (!reply) co_return "dropped";
    if (!*reply) co_return "error: " + reply->error();
    co_return fmt::format("trades={}", **reply);
}

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

std::vector<KindCase> read_cases() {
    return {
        {"GetTradeStats", Served::read, ask<model::TradeStats>([](auto r) { return GetTradeStats{std::move(r)}; }, stats),
         "total=5 open=2 closed=3 wins=2 losses=1"},
        {"GetTradeStatsByMode", Served::read,
         ask<model::TradeStats>([](auto r) { return GetTradeStatsByMode{"real", std::move(r)}; }, stats),
         "total=1 open=0 closed=1 wins=0 losses=1"},
        {"GetOpenTradesForToken", Served::read,
         ask<Trades>([](auto r) { return GetOpenTradesForToken{"MintA", std::move(r)}; }, ids), "t-open"},
        {"GetAllOpenTrades", Served::read, ask<Trades>([](auto r) { return GetAllOpenTrades{std::move(r)}; }, ids),
         "t-steps,t-open"},
        {"GetOpenTradesForCache", Served::read,
         ask<Trades>([](auto r) { return GetOpenTradesForCache{std::move(r)}; }, ids), "t-steps,t-open"},
        {"GetOpenTradesCount", Served::read,
         ask<std::int32_t>([](auto r) { return GetOpenTradesCount{std::move(r)}; },
                           [](std::int32_t n) { return std::to_string(n); }),
         "2"},
        {"GetActiveTradeMints", Served::read,
         ask<Mints>([](auto r) { return GetActiveTradeMints{std::move(r)}; }, sorted), "MintA,MintB"},
        {"GetClosedTrades", Served::read,
         ask<Trades>([](auto r) { return GetClosedTrades{std::nullopt, std::move(r)}; }, ids),
         "t-closed,t-real,t-ancient"},
        {"GetClosedTrades_30_days", Served::read,
         ask<Trades>([](auto r) { return GetClosedTrades{30, std::move(r)}; }, ids), "t-closed,t-real"},
        {"GetClosedTradesPaginated", Served::read,
         ask<Trades>([](auto r) { return GetClosedTradesPaginated{1, 2, std::move(r)}; }, ids), "t-ancient"},
        {"GetClosedTradesPaginatedByMode", Served::read,
         ask<Trades>([](auto r) { return GetClosedTradesPaginatedByMode{0, 10, "simulation", std::move(r)}; }, ids),
         "t-closed,t-ancient"},
        {"GetClosedTradesCount", Served::read,
         ask<std::int64_t>([](auto r) { return GetClosedTradesCount{std::move(r)}; },
                           [](std::int64_t n) { return std::to_string(n); }),
         "3"},
        {"GetClosedTradesCountByMode", Served::read,
         ask<std::int64_t>([](auto r) { return GetClosedTradesCountByMode{"real", std::move(r)}; },
                           [](std::int64_t n) { return std::to_string(n); }),
         "1"},
        // Open trades first, then the ones closed within a year: not t-ancient.
        {"GetTradesForToken", Served::read,
         ask<Trades>([](auto r) { return GetTradesForToken{"MintA", std::move(r)}; }, ids), "t-open,t-closed"},
        {"GetTradeById", Served::read,
         ask<std::optional<TradeRecord>>([](auto r) { return GetTradeById{"t-steps", std::move(r)}; },
                                         [](const std::optional<TradeRecord>& t) {
                                             return t ? t->id + " " + t->mint : std::string("none");
                                         }),
         "t-steps MintB"},
        {"GetTradeById_unknown", Served::read,
         ask<std::optional<TradeRecord>>([](auto r) { return GetTradeById{"nope", std::move(r)}; },
                                         [](const std::optional<TradeRecord>& t) {
                                             return t ? t->id : std::string("none");
                                         }),
         "none"},
        {"GetTradeWithSteps", Served::read,
         ask<std::optional<std::pair<TradeRecord, std::vector<TradeStep>>>>(
             [](auto r) { return GetTradeWithSteps{"t-steps", std::move(r)}; },
             [](const auto& found) {
                 if (!found) return std::string("none");
                 std::vector<std::string> steps;
                 for (const auto& s : found->second) steps.push_back(s.id);
                 return fmt::format("{} steps={} same={}", found->first.id, joined(steps),
                                    found->first.steps == found->second);
             }),
         "t-steps steps=tp1,tp2 same=true"},
        {"LoadTradingCache", Served::read,
         ask<db::TradingCache>([](auto r) { return LoadTradingCache{std::move(r)}; },
                               [](const db::TradingCache& c) {
                                   return fmt::format("open={} closed={} latest MintA={}", c.open_trades_count,
                                                      c.closed_trades, num(c.latest_prices.at("MintA")));
                               }),
         "open=2 closed=3 latest MintA=0.002"},
        {"CalculateStepSellAmount", Served::read,
         ask<double>([](auto r) { return CalculateStepSellAmount{"t-steps", 50.0, 1.0, std::move(r)}; }, num), "500"},
        {"GetPendingSteps", Served::read,
         ask<std::vector<TradeStep>>([](auto r) { return GetPendingSteps{"t-steps", 20.0, std::move(r)}; },
                                     [](const std::vector<TradeStep>& steps) {
                                         std::vector<std::string> out;
                                         for (const auto& s : steps) out.push_back(s.id);
                                         return joined(out);
                                     }),
         "tp1"},
        {"GetGlobalTradingConfig", Served::read,
         ask<std::optional<model::GlobalTradingConfig>>(
             [](auto r) { return GetGlobalTradingConfig{std::move(r)}; },
             [](const auto& c) {
                 return c ? fmt::format("max_concurrent={}", c->max_concurrent_trades) : std::string("none");
             }),
         "max_concurrent=3"},
        {"GetActiveStrategy", Served::read,
         ask<std::optional<std::string>>([](auto r) { return GetActiveStrategy{std::move(r)}; },
                                         [](const auto& s) { return s.value_or("none"); }),
         "bollinger"},
        {"GetStrategyConfig", Served::read,
         ask<std::optional<model::StrategyParameters>>(
             [](auto r) { return GetStrategyConfig{"nope", std::move(r)}; },
             [](const auto& p) { return p ? std::string("found") : std::string("none"); }),
         "none"},
        {"GetAllStrategyConfigs", Served::read,
         ask<std::vector<std::pair<std::string, model::StrategyParameters>>>(
             [](auto r) { return GetAllStrategyConfigs{std::move(r)}; },
             [](const auto& all) {
                 std::vector<std::string> names;
                 for (const auto& [name, params] : all) names.push_back(name);
                 return joined(names);
             }),
         "bollinger,degen,momentum,rsi,scalping,score"},
        {"GetCustomConfig", Served::read,
         ask<std::optional<core::Json>>([](auto r) { return GetCustomConfig{"macd", std::move(r)}; },
                                        [](const auto& j) { return j ? core::dump_json(*j) : std::string("none"); }),
         R"({"fast":12,"slow":26})"},
        {"GetCustomConfig_missing", Served::read,
         ask<std::optional<core::Json>>([](auto r) { return GetCustomConfig{"absent", std::move(r)}; },
                                        [](const auto& j) { return j ? core::dump_json(*j) : std::string("none"); }),
         "none"},
        {"GetCustomConfig_not_json", Served::read,
         ask<std::optional<core::Json>>([](auto r) { return GetCustomConfig{"broken", std::move(r)}; },
                                        [](const auto& j) { return j ? core::dump_json(*j) : std::string("none"); }),
         "error: JSON parse error: [json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
         "while parsing value - invalid literal; last read: 'no'"},
        {"ClearTradeIndicators", Served::read, clear_indicators({"closed", "open", "partial", "Closed"}, true),
         "closed:7.5:BUY,open:0:-,partial:0:-,Closed:0:-"},
        {"ClearTradeIndicators_closed_too", Served::read, clear_indicators({"closed", "open"}, false),
         "closed:0:-,open:0:-"},
        {"ClearTradeIndicators_empty", Served::read,
         ask<Trades>([](auto r) { return ClearTradeIndicators{{}, true, std::move(r)}; },
                     [](const Trades& trades) { return "[" + ids(trades) + "]"; }),
         "[]"},
        {"ListTrades", Served::read, ask<Trades>([](auto r) { return ListTrades{std::move(r)}; }, ids),
         "t-steps,t-open,t-closed,t-real,t-ancient"},
        {"GetTokenMetadata", Served::read,
         ask<std::optional<model::TokenMetadata>>([](auto r) { return GetTokenMetadata{"MintA", std::move(r)}; },
                                               [](const auto& m) {
                                                   return m ? m->name.value_or("?") + " dev=" +
                                                                  m->dev_address.value_or("-")
                                                            : std::string("none");
                                               }),
         "Name of MintA dev=DevA"},
        {"GetTokenMetadataByMint", Served::read,
         ask<std::optional<model::TokenMetadata>>(
             [](auto r) { return GetTokenMetadataByMint{"MintB", std::move(r)}; },
             [](const auto& m) {
                 return m ? fmt::format("{} block={}", m->mint, m->creation_block.value_or(-1)) : std::string("none");
             }),
         "MintB block=100"},
        {"GetAllTokenMetadata", Served::read,
         ask<std::vector<model::TokenMetadata>>([](auto r) { return GetAllTokenMetadata{std::move(r)}; },
                                             [](const auto& all) {
                                                 std::vector<std::string> out;
                                                 for (const auto& m : all) out.push_back(m.mint);
                                                 return joined(out);
                                             }),
         "MintA,MintB,MintZ"},
        {"ListMetadataMints", Served::read, ask<Mints>([](auto r) { return ListMetadataMints{std::move(r)}; }, sorted),
         "MintA,MintB,MintZ"},
        {"CheckTokenExistsInMetadata", Served::read,
         ask<bool>([](auto r) { return CheckTokenExistsInMetadata{"MintC", std::move(r)}; },
                   [](bool b) { return fmt::format("{}", b); }),
         "false"},
        {"GetTokenStats", Served::read,
         ask<model::TokenStats>([](auto r) { return GetTokenStats{std::move(r)}; },
                             [](const model::TokenStats& s) {
                                 return fmt::format("tokens={} transactions={} active1h={} active24h={}",
                                                    s.total_tokens, s.total_transactions, s.active_tokens_1h,
                                                    s.active_tokens_24h);
                             }),
         "tokens=3 transactions=4 active1h=1 active24h=2"},
        {"GetTransactionsByMint", Served::read,
         ask<std::vector<model::RawTransaction>>([](auto r) { return GetTransactionsByMint{"MintA", std::move(r)}; },
                                              signatures),
         "a3,a2,a1"},
        {"GetRecentTransactions", Served::read,
         ask<std::vector<model::RawTransaction>>([](auto r) { return GetRecentTransactions{2, std::move(r)}; },
                                              signatures),
         "a3,a2"},
        {"GetRecentTransactionsByMint", Served::read,
         ask<std::vector<model::RawTransaction>>(
             [](auto r) { return GetRecentTransactionsByMint{"MintA", 2, false, std::move(r)}; }, signatures),
         "a1,a2"},
        {"GetAllTransactionsForMint", Served::read,
         ask<std::vector<model::RawTransaction>>([](auto r) { return GetAllTransactionsForMint{"MintB", std::move(r)}; },
                                              [](const auto& rows) {
                                                  return signatures(rows) + " block=" +
                                                         std::to_string(rows.at(0).block.value_or(-1));
                                              }),
         "b1 block=100"},
        {"GetTokenTransactionTimestamps", Served::read,
         ask<std::optional<std::pair<std::int64_t, std::int64_t>>>(
             [](auto r) { return GetTokenTransactionTimestamps{"MintA", std::move(r)}; },
             [](const auto& span) {
                 return span ? fmt::format("{} minutes apart", (span->second - span->first) / kMinute)
                             : std::string("none");
             }),
         "25 minutes apart"},
        {"GetTokenPriceChange", Served::read,
         ask<double>([](auto r) { return GetTokenPriceChange{"MintA", std::move(r)}; },
                     [](double pct) { return core::format_fixed(pct, 6); }),
         "200.000000"},
        {"GetTokenPriceStats", Served::read,
         ask<std::optional<db::TokenPriceStats>>([](auto r) { return GetTokenPriceStats{"MintA", std::move(r)}; },
                                                 [](const auto& s) {
                                                     return s ? fmt::format("{} {} {}", num(s->current),
                                                                            num(s->highest), num(s->lowest))
                                                              : std::string("none");
                                                 }),
         "0.002 0.003 0.001"},
        // The peak was ten minutes before the seeding: at least ten minutes ago.
        {"GetTimeSincePricePeak", Served::read,
         ask<std::optional<std::int64_t>>(
             [](auto r) { return GetTimeSincePricePeak{"MintA", 0.003, std::move(r)}; },
             [](const auto& m) { return m ? fmt::format("{}", *m >= 10) : std::string("none"); }),
         "true"},
        {"HasDevSoldRecently", Served::read,
         ask<bool>([](auto r) { return HasDevSoldRecently{"MintA", "DevA", 60, std::move(r)}; },
                   [](bool b) { return fmt::format("{}", b); }),
         "true"},
        {"GetLiveTokensData", Served::read,
         ask<std::vector<model::LiveTokenData>>([](auto r) { return GetLiveTokensData{150.0, std::move(r)}; },
                                             [](const auto& all) {
                                                 std::vector<std::string> out;
                                                 for (const auto& t : all) out.push_back(t.mint);
                                                 return joined(out);
                                             }),
         "MintB,MintA"},
        {"GetLiveTokenDataByMint", Served::read,
         ask<std::optional<model::LiveTokenData>>(
             [](auto r) { return GetLiveTokenDataByMint{"MintZ", 150.0, std::move(r)}; },
             [](const auto& t) { return t ? t->mint : std::string("none"); }),
         "MintZ"},
        {"GetObvForToken", Served::read,
         ask<std::optional<indicators::ObvPoint>>([](auto r) { return GetObvForToken{"MintA", 2, std::move(r)}; },
                                                  [](const auto& p) { return p ? "point" : "none"; }),
         "point"},
        {"CheckMintHasTransactions", Served::read,
         ask<bool>([](auto r) { return CheckMintHasTransactions{"MintA", std::move(r)}; }, yes_no), "yes"},
        {"CheckMintHasTransactions_never_traded", Served::read,
         ask<bool>([](auto r) { return CheckMintHasTransactions{"MintZ", std::move(r)}; }, yes_no), "no"},
        {"CheckFeedTradeStored", Served::read,
         ask<bool>([](auto r) { return CheckFeedTradeStored{"a2", std::move(r)}; }, yes_no), "yes"},
        {"CheckFeedTradeStored_unknown", Served::read,
         ask<bool>([](auto r) { return CheckFeedTradeStored{"zz", std::move(r)}; }, yes_no), "no"},
    };
}

std::vector<KindCase> write_cases() {
    return {
        {"ExecuteTakeProfitStep", Served::write,
         ask_void([](auto r) {
             return ExecuteTakeProfitStep{{.trade_id = "t-steps",
                                           .step_id = "tp1",
                                           .sell_price = 0.0012,
                                           .sol_received = 0.6,
                                           .fees = 0.001,
                                           .sell_response = "raw"},
                                          std::move(r)};
         }),
         "ok", "SELECT status || ' ' || remaining_token_amount FROM trades WHERE id = 't-steps'", "partial 500.0"},
        {"SaveCustomConfig", Served::write,
         ask_void([](auto r) { return SaveCustomConfig{"macd", core::Json{{"fast", 8}}, std::move(r)}; }), "ok",
         "SELECT config FROM custom_configs WHERE key = 'macd'", R"({"fast":8})"},
        {"UpdateMaxChangePct", Served::write,
         ask_void([](auto r) { return UpdateMaxChangePct{"t-open", 33.0, std::move(r)}; }), "ok",
         "SELECT max_change_pct FROM trades WHERE id = 't-open'", "33.0"},
        {"UpdateTradeMaxChangeByMint", Served::write,
         ask_count([](auto r) { return UpdateTradeMaxChangeByMint{"MintA", 33.0, std::move(r)}; }), "1",
         "SELECT max_change_pct FROM trades WHERE id = 't-open'", "33.0"},
        {"InsertTradeWithLimitCheck", Served::write,
         ask<std::string>(
             [](auto r) {
                 return InsertTradeWithLimitCheck{trade_record("t-new", "MintZ", "open"), 1, std::move(r)};
             },
             [](const std::string& id) { return id; }),
         "t-new", "SELECT count(*) FROM trades WHERE id = 't-new'", "1"},
        {"InsertTradeWithLimitCheck_over_limit", Served::write,
         ask<std::string>(
             [](auto r) {
                 return InsertTradeWithLimitCheck{trade_record("t-new", "MintA", "open"), 1, std::move(r)};
             },
             [](const std::string& id) { return id; }),
         "error: Insert trade with limit check failed: Max trades per token reached (1/1)",
         "SELECT count(*) FROM trades WHERE id = 't-new'", "0"},
        {"CloseOpenTradeByMintWithSnapshot", Served::write,
         ask_count([](auto r) {
             return CloseOpenTradeByMintWithSnapshot{"MintA", 0.002, core::now_millis(), "{\"s\":1}", std::move(r)};
         }),
         "1", "SELECT status || ' ' || sell_snapshot FROM trades WHERE id = 't-open'", "closed {\"s\":1}"},
        {"CloseOpenTradeByMintWithSnapshotAndReason", Served::write,
         ask_count([](auto r) {
             return CloseOpenTradeByMintWithSnapshotAndReason{"MintA", 0.002, core::now_millis(), std::nullopt,
                                                              "Rug Pull", std::move(r)};
         }),
         "1", "SELECT status || ' ' || close_reason FROM trades WHERE id = 't-open'", "closed Rug Pull"},
        {"CloseTrade", Served::write,
         ask_void([](auto r) { return CloseTrade{stop_loss_sale("t-open"), std::move(r)}; }),
         "ok", "SELECT status || ' ' || close_reason FROM trades WHERE id = 't-open'", "closed Stop Loss"},
        {"CloseTradeById", Served::write,
         ask_count([](auto r) { return CloseTradeById{"t-open", 0.002, core::now_millis(), std::move(r)}; }), "1",
         "SELECT status || ' ' || close_reason FROM trades WHERE id = 't-open'", "closed Manual Close (User Action)"},
        {"UpdateTradeCurrentPrice", Served::write,
         ask_count([](auto r) { return UpdateTradeCurrentPrice{"t-open", 0.0015, 50.0, std::move(r)}; }), "1",
         "SELECT current_price || ' ' || change_pct || ' ' || pnl || ' ' || max_change_pct FROM trades WHERE id = "
         "'t-open'",
         "0.0015 50.0 0.5 50.0"},
        {"UpdateOpenTradesLiveData", Served::write,
         ask_count([](auto r) { return UpdateOpenTradesLiveData{"MintA", 0.002, std::move(r)}; }), "1",
         "SELECT current_price FROM trades WHERE id = 't-open'", "0.002"},
        {"UpdateTradeRecord", Served::write,
         ask_void([](auto r) {
             auto t = trade_record("t-open", "MintA", "partial");
             t.total_sold_sol = 0.4;
             return UpdateTradeRecord{std::move(t), std::move(r)};
         }),
         "ok", "SELECT status || ' ' || total_sold_sol FROM trades WHERE id = 't-open'", "partial 0.4"},
        {"UpdatePartialTrade", Served::write,
         ask_void([](auto r) {
             auto t = trade_record("t-steps", "MintB", "partial");
             t.realized_pnl = 0.25;
             t.remaining_token_amount = 400.0;
             t.total_sold_sol = 0.7;
             return UpdatePartialTrade{std::move(t), std::move(r)};
         }),
         "ok",
         "SELECT status || ' ' || realized_pnl || ' ' || remaining_token_amount || ' ' || total_sold_sol FROM "
         "trades WHERE id = 't-steps'",
         "partial 0.25 400.0 0.7"},
        {"AutoCloseBlockedTrades", Served::write,
         ask_count([](auto r) { return AutoCloseBlockedTrades{{"MintA"}, std::move(r)}; }), "1",
         "SELECT status || ' ' || close_reason FROM trades WHERE id = 't-steps'", "closed auto_closed_radar_inactive"},
        {"ClearTrades", Served::write,
         ask<db::ClearedTrades>([](auto r) { return ClearTrades{std::move(r)}; },
                                [](const db::ClearedTrades& c) {
                                    return fmt::format("deleted={} kept={}", c.deleted, c.kept_open_real);
                                }),
         "deleted=5 kept=0", "SELECT count(*) FROM trades", "0"},
        {"SetAutoSellForbidden", Served::write,
         ask_count([](auto r) { return SetAutoSellForbidden{"t-open", true, std::move(r)}; }), "1",
         "SELECT auto_sell_forbidden FROM trades WHERE id = 't-open'", "1"},
        {"SaveGlobalTradingConfig", Served::write,
         ask_void([](auto r) {
             model::GlobalTradingConfig c;
             c.max_concurrent_trades = 7;
             return SaveGlobalTradingConfig{c, std::move(r)};
         }),
         "ok", "SELECT max_concurrent_trades FROM global_trading_config WHERE id = 1", "7"},
        {"SaveStrategyConfig", Served::write,
         ask_void([](auto r) {
             model::StrategyParameters p;
             p.entry_threshold = 42.0;
             return SaveStrategyConfig{"mine", p, std::move(r)};
         }),
         "ok", "SELECT count(*) FROM strategy_configs WHERE strategy_name = 'mine'", "1"},
        {"SetActiveStrategy", Served::write, ask_void([](auto r) { return SetActiveStrategy{"momentum", std::move(r)}; }),
         "ok", "SELECT strategy_name FROM active_strategy WHERE id = 1", "momentum"},
        {"GetTradingConfiguration", Served::write,
         ask<core::Json>([](auto r) { return GetTradingConfiguration{std::move(r)}; },
                         [](const core::Json& j) { return j.value("active_strategy", std::string("?")); }),
         "bollinger"},
        {"CleanupOrphanedTradesAtStartup", Served::write,
         ask<db::OrphanedTradesSweep>([](auto r) { return CleanupOrphanedTradesAtStartup{std::move(r)}; },
                                      [](const db::OrphanedTradesSweep& s) {
                                          return fmt::format("{} {}", s.closed, joined(s.mints));
                                      }),
         "1 MintB", "SELECT status || ' ' || close_reason FROM trades WHERE id = 't-steps'", "closed Token Removed",
         "DELETE FROM tokens_metadata WHERE mint = 'MintB'"},
        {"DeleteTokenCompletely", Served::write,
         ask_void([](auto r) { return DeleteTokenCompletely{"MintB", std::move(r)}; }), "ok",
         "SELECT count(*) FROM raw_transactions WHERE mint = 'MintB'", "0",
         "UPDATE trades SET status = 'closed' WHERE id = 't-steps'"},
        {"DeleteTokenCompletely_open_trade", Served::write,
         ask_void([](auto r) { return DeleteTokenCompletely{"MintB", std::move(r)}; }),
         "error: Delete token completely failed: Token MintB has an open trade; it is not deleted",
         "SELECT count(*) FROM raw_transactions WHERE mint = 'MintB'", "1"},
        // b1 is MintB's only trade older than an hour.
        {"CleanupOldData", Served::write,
         ask_count([](auto r) { return CleanupOldData{1, 0, std::move(r)}; }), "1",
         "SELECT group_concat(signature) FROM (SELECT signature FROM raw_transactions ORDER BY signature)",
         "a1,a2,a3", "UPDATE trades SET status = 'closed' WHERE id = 't-steps'"},
        // MintB's open trade keeps its whole history.
        {"CleanupOldData_open_trade", Served::write,
         ask_count([](auto r) { return CleanupOldData{1, 0, std::move(r)}; }), "0",
         "SELECT group_concat(signature) FROM (SELECT signature FROM raw_transactions ORDER BY signature)",
         "a1,a2,a3,b1"},
        {"CleanupOldTransactionsAggressive", Served::write,
         ask_count([](auto r) { return CleanupOldTransactionsAggressive{1, std::move(r)}; }), "1",
         "SELECT count(*) FROM raw_transactions WHERE mint = 'MintB'", "0"},
        {"CleanupOrphanedTransactions", Served::write,
         ask_count([](auto r) { return CleanupOrphanedTransactions{std::move(r)}; }), "1",
         "SELECT count(*) FROM raw_transactions", "3", "DELETE FROM tokens_metadata WHERE mint = 'MintB'"},
        // MintZ never traded; MintB's last trade is 3 h old but it has an open trade.
        {"CleanupOrphanedFeatures", Served::write,
         ask_count([](auto r) { return CleanupOrphanedFeatures{std::move(r)}; }), "1",
         "SELECT group_concat(mint) FROM (SELECT mint FROM tokens_metadata ORDER BY mint)", "MintA,MintB"},
        {"GetCleanupPreview", Served::write,
         ask<Mints>([](auto r) { return GetCleanupPreview{std::move(r)}; },
                    [](const Mints& m) { return "[" + joined(m) + "]"; }),
         "[]"},
        {"CleanupByRules", Served::write,
         ask<std::array<std::uint64_t, 3>>([](auto r) { return CleanupByRules{std::move(r)}; },
                                           [](const auto& n) { return fmt::format("{}", fmt::join(n, ",")); }),
         "0,0,0", "SELECT count(*) FROM tokens_metadata", "3"},
        {"CleanupToBestTokens", Served::write,
         ask<db::TokenCleanupCounts>([](auto r) { return CleanupToBestTokens{1, std::move(r)}; },
                                     [](const db::TokenCleanupCounts& c) {
                                         return fmt::format("deleted={} remaining={}", c.deleted, c.remaining);
                                     }),
         "deleted=1 remaining=2", "SELECT group_concat(mint) FROM (SELECT mint FROM tokens_metadata ORDER BY mint)",
         "MintA,MintB"},
        {"CleanupTokensByMintList", Served::write,
         ask<db::TokenCleanupCounts>(
             [](auto r) { return CleanupTokensByMintList{{"MintZ", "MintA"}, {}, std::move(r)}; },
             [](const db::TokenCleanupCounts& c) {
                 return fmt::format("deleted={} remaining={} kept={}", c.deleted, c.remaining,
                                    fmt::join(c.kept_open, ","));
             }),
         // MintA's open trade keeps it.
         "deleted=1 remaining=2 kept=MintA", "SELECT group_concat(mint) FROM tokens_metadata", "MintA,MintB"},
        // Chosen as quiet: MintA (its trades closed) traded 5 minutes ago,
        // after its cut-off, and stays; MintZ never traded and goes.
        {"CleanupTokensByMintList_quiet", Served::write,
         ask<db::TokenCleanupCounts>(
             [](auto r) {
                 return CleanupTokensByMintList{{"MintZ", "MintA"},
                                                {std::numeric_limits<std::int64_t>::min(),
                                                 core::now_millis() - 10 * kMinute},
                                                std::move(r)};
             },
             [](const db::TokenCleanupCounts& c) {
                 return fmt::format("deleted={} remaining={} kept={}", c.deleted, c.remaining,
                                    fmt::join(c.kept_active, ","));
             }),
         "deleted=1 remaining=2 kept=MintA", "SELECT group_concat(mint) FROM tokens_metadata", "MintA,MintB",
         "UPDATE trades SET status = 'closed' WHERE mint = 'MintA'"},
        {"CleanupTokensWithoutHistoryOnStartup", Served::write,
         ask_count([](auto r) { return CleanupTokensWithoutHistoryOnStartup{std::move(r)}; }), "1",
         "SELECT count(*) FROM tokens_metadata WHERE mint = 'MintZ'", "0"},
        {"CleanupInactiveTokens", Served::write,
         ask_count([](auto r) { return CleanupInactiveTokens{60, std::move(r)}; }), "0",
         "SELECT count(*) FROM tokens_metadata", "3"},
        {"GetInactiveTokensList", Served::write,
         ask<Mints>([](auto r) { return GetInactiveTokensList{60, std::move(r)}; },
                    [](const Mints& m) { return "[" + joined(m) + "]"; }),
         "[]"},
        {"DiagnosticCheckTokensExistence", Served::write,
         ask<std::vector<db::TokenExistence>>(
             [](auto r) { return DiagnosticCheckTokensExistence{{"MintA", "MintZ", "MintC"}, std::move(r)}; },
             [](const auto& all) {
                 std::vector<std::string> out;
                 for (const auto& e : all) {
                     out.push_back(fmt::format("{}:{}{}", e.mint, e.has_metadata ? "M" : "-",
                                               e.has_transactions ? "T" : "-"));
                 }
                 return joined(out);
             }),
         "MintA:MT,MintZ:M-,MintC:--"},
        {"CheckAndCleanupTokenTrades", Served::write,
         ask_count([](auto r) { return CheckAndCleanupTokenTrades{"MintA", std::move(r)}; }), "1",
         "SELECT status || ' ' || close_reason FROM trades WHERE id = 't-open'", "closed token_deleted",
         "DELETE FROM tokens_metadata WHERE mint = 'MintA'"},
        {"ForceCloseTradeTokenRemoved", Served::write,
         ask_count([](auto r) { return ForceCloseTradeTokenRemoved{"MintB", core::now_millis(), std::move(r)}; }), "1",
         "SELECT status || ' ' || close_reason || ' ' || pnl FROM trades WHERE id = 't-steps'",
         "closed Token Removed -1.0"},
        {"ClearAllData", Served::write, ask_count([](auto r) { return ClearAllData{std::move(r)}; }), "0",
         "SELECT (SELECT count(*) FROM trades) + (SELECT count(*) FROM raw_transactions) + "
         "(SELECT count(*) FROM tokens_metadata)",
         "0"},
        {"DeleteTradeById", Served::write, ask_count([](auto r) { return DeleteTradeById{"t-closed", std::move(r)}; }),
         "1", "SELECT count(*) FROM trades", "4"},
        {"DeleteTradeById_unknown", Served::write,
         ask_count([](auto r) { return DeleteTradeById{"nope", std::move(r)}; }), "0", "SELECT count(*) FROM trades",
         "5"},
        {"InsertRawTransaction", Served::write,
         ask_void([](auto r) {
             return InsertRawTransaction{feed_trade("z1", "MintZ", core::now_millis(), 0.5), std::move(r)};
         }),
         "ok", "SELECT count(*) FROM raw_transactions WHERE mint = 'MintZ'", "1"},
        {"InsertRawTransactionsBatch", Served::write,
         ask_count([](auto r) {
             return InsertRawTransactionsBatch{
                 {feed_trade("z1", "MintZ", core::now_millis(), 0.5), feed_trade("z2", "MintZ", core::now_millis(), 0.6)},
                 std::move(r)};
         }),
         "2", "SELECT count(*) FROM raw_transactions WHERE mint = 'MintZ'", "2"},
        {"InsertTokenMetadata", Served::write,
         ask_void([](auto r) { return InsertTokenMetadata{token("MintN", core::now_millis()), std::move(r)}; }), "ok",
         "SELECT group_concat(name) FROM tokens_metadata WHERE mint = 'MintN'", "Name of MintN"},
        {"InsertTokenMetadataBatch", Served::write,
         ask_count([](auto r) {
             return InsertTokenMetadataBatch{{token("MintN", core::now_millis()), token("MintM", core::now_millis())},
                                             std::move(r)};
         }),
         "2", "SELECT count(*) FROM tokens_metadata", "5"},
        {"UpdateTokenDecimals", Served::write,
         ask_void([](auto r) { return UpdateTokenDecimals{"MintA", 6, std::move(r)}; }), "ok",
         "SELECT decimals FROM tokens_metadata WHERE mint = 'MintA'", "6"},
        {"UpdateInitialBondingCurveSupply", Served::write,
         ask_void([](auto r) { return UpdateInitialBondingCurveSupply{"MintA", 7.5e14, std::move(r)}; }), "ok",
         "SELECT initial_bonding_curve_supply FROM tokens_metadata WHERE mint = 'MintA'", "750000000000000.0"},
        {"UpdateDevInitialBuy", Served::write,
         ask_void([](auto r) { return UpdateDevInitialBuy{"MintA", 12.5, std::move(r)}; }), "ok",
         "SELECT dev_initial_buy FROM tokens_metadata WHERE mint = 'MintA'", "12.5"},
        {"SetCreationBlock", Served::write,
         ask_void([](auto r) { return SetCreationBlock{"MintA", 777, std::move(r)}; }), "ok",
         "SELECT creation_block FROM tokens_metadata WHERE mint = 'MintA'", "777"},
        {"CalculateBundleCount", Served::write,
         ask_void([](auto r) { return CalculateBundleCount{"MintB", std::move(r)}; }), "ok",
         "SELECT bundle_count FROM tokens_metadata WHERE mint = 'MintB'", "1",
         "UPDATE tokens_metadata SET bundle_count = 9 WHERE mint = 'MintB'"},
        // MintA last traded 5 minutes ago; MintZ never traded.
        {"RetireIdleToken", Served::write,
         ask<db::IdleTokenRetirement>(
             [](auto r) { return RetireIdleToken{"MintA", core::now_millis() - 20 * kMinute, std::move(r)}; },
             show_retirement),
         "kept", "SELECT count(*) FROM tokens_metadata WHERE mint = 'MintA'", "1"},
        {"RetireIdleToken_quiet", Served::write,
         ask<db::IdleTokenRetirement>(
             [](auto r) { return RetireIdleToken{"MintZ", core::now_millis() - 20 * kMinute, std::move(r)}; },
             show_retirement),
         "deleted=1 remaining=2", "SELECT group_concat(mint) FROM tokens_metadata", "MintA,MintB"},
        {"DeleteArchivedToken", Served::write,
         ask_void([](auto r) { return DeleteArchivedToken{"MintB", {"b1"}, std::move(r)}; }), "ok",
         "SELECT count(*) FROM raw_transactions WHERE mint = 'MintB'", "0",
         "UPDATE trades SET status = 'closed' WHERE id = 't-steps'"},
        // The archive check comes before the open-trade check of the deletion.
        {"DeleteArchivedToken_not_all_archived", Served::write,
         ask_void([](auto r) { return DeleteArchivedToken{"MintA", {"a1", "elsewhere"}, std::move(r)}; }),
         "error: Delete token completely failed: Token MintA has 2 stored trades that are not archived; it is not "
         "deleted",
         "SELECT count(*) FROM raw_transactions WHERE mint = 'MintA'", "3"},
    };
}

std::vector<KindCase> shared_cases() {
    auto count_trades = ask<std::vector<core::Json>>(
        [](auto r) { return ExecuteCustomQuery{"SELECT count(*) AS n FROM trades", std::move(r)}; },
        [](const std::vector<core::Json>& rows) { return core::dump_json(core::Json(rows)); });
    return {
        {"ExecuteCustomQuery", Served::both, count_trades, R"([{"n":5}])"},
        {"RunClosure", Served::both, boxed_count, "trades=5"},
    };
}

std::vector<KindCase> all_cases() {
    std::vector<KindCase> all = read_cases();
    for (auto& c : write_cases()) all.push_back(std::move(c));
    for (auto& c : shared_cases()) all.push_back(std::move(c));
    return all;
}

KindCase case_named(const std::string& name) {
    for (auto& c : all_cases()) {
        if (c.name == name) return c;
    }
    ADD_FAILURE() << "no case " << name;
    return {};
}

}  // namespace vexarin::database_pool::test
