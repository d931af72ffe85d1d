#include "manual/manual_open.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "balances/balance_service.hpp"
#include "balances/buy_reservations.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "events/new_trade_events.hpp"
#include "events/trade_events.hpp"
#include "manual/booked_fill.hpp"
#include "manual/manual_engine.hpp"
#include "manual/real_manual_buy.hpp"
#include "swap/amount_units.hpp"
#include "swap/manual_trading.hpp"
#include "swap/swap_intents.hpp"
#include "swap/unanswered_swap.hpp"
#include "model/trade_state.hpp"
#include "shell/app_handle.hpp"
#include "shell/router.hpp"
#include "trading/buy_balance.hpp"
#include "trading/buy_cost.hpp"
#include "trading/buy_in_flight.hpp"
#include "trading/buy_record.hpp"
#include "trading/buy_store.hpp"
#include "trading/unresolved_buy.hpp"

namespace vexarin::manual {
namespace {

const core::Logger LOG{"vexarin::manual::manual_open"};

// Every awaited call is made as a named task before the co_await: g++ 12
// destroys a braced temporary inside a co_await expression twice.

std::int64_t now_of(const ManualOpenServices& s) {
    return s.runtime.now_millis ? s.runtime.now_millis() : core::now_millis();
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The insert refuses an id that is stored already with SQLite's own words
// (kind duplicate_id); the page is told which trade it collided with instead.
bool duplicate_id_error(const core::Error& error) { return error.kind == core::ErrorKind::duplicate_id; }

std::string already_exists(const std::string& id) { return fmt::format("Trade {} already exists", id); }

// What one opening holds: its share of the available balance until the
// trade is stored and followed (balances/buy_reservations.hpp), and the
// ledger that logs the stored trade's fees (book_fill). Released on every
// path that ends without a stored trade.
struct LedgerReservation {
    std::shared_ptr<balances::BalanceService> service;
    std::optional<balances::BuyReservation> hold;
};

void release(LedgerReservation& ledger) { ledger.hold.reset(); }

// The checks on the open trades that the insert repeats in its transaction:
// made here first so that no lock is taken, and no swap sent, for a trade the
// limits refuse.
core::Task<core::Status> check_trade_limits(database_pool::DatabasePool& pool, const model::GlobalTradingConfig& g,
                                            double amount) {
    auto reading = pool.request(database_pool::GetAllOpenTrades{});
    auto open = co_await std::move(reading);
    if (!open) {
        LOG.warn("⚠️ [MANUAL-TRADE] Could not read open trades for the limit check: {}", open.error());
        co_return core::Status{};
    }
    const std::size_t n = open->size();
    if (n >= g.max_concurrent_trades) {
        co_return core::Status::failure(fmt::format("Max concurrent trades reached ({}/{})", n, g.max_concurrent_trades));
    }
    double at_risk = 0.0;
    for (const model::TradeRecord& t : *open) at_risk += t.amount_sol;
    if (at_risk + amount > g.max_total_sol_at_risk) {
        co_return core::Status::failure(fmt::format("Max total SOL at risk exceeded ({} + {} > {})",
                                                    core::format_fixed(at_risk, 4), core::format_fixed(amount, 4),
                                                    core::format_fixed(g.max_total_sol_at_risk, 4)));
    }
    co_return core::Status{};
}

// Take-profit plan, strategy, token amounts and buy fees, from the first
// configuration read.
void prepare_trade(model::TradeRecord& trade, const model::TradingConfiguration& config, bool real) {
    const model::GlobalTradingConfig& g = config.global;
    const model::StrategyParameters* params = trading::buy_strategy_parameters(config);
    const bool ignores_tp = params && trading::ignores_take_profit(params->custom_params);
    if (ignores_tp) {
        LOG.info("🎯 [MANUAL-TRADE] Strategy '{}' has ignore_take_profit=true, disabling TP",
                 core::log_text(config.active_strategy));
        trade.take_profit_mode = "disabled";
    } else {
        LOG.info("🎯 [MANUAL-TRADE] Applying take profit mode: {}", core::log_text(g.take_profit.mode));
        trade.take_profit_mode = g.take_profit.mode;
    }
    if (!trade.strategy || trade.strategy->empty()) trade.strategy = config.active_strategy;
    trade.total_sold_sol = 0.0;

    trade.steps.clear();
    if (ignores_tp) {
        LOG.info("🚫 [MANUAL-TRADE] No steps created - take profit disabled by strategy");
    } else if (g.take_profit.mode == "partial_steps") {
        LOG.info("📊 [MANUAL-TRADE] Creating {} partial steps", g.take_profit.steps.size());
        trade.steps = trading::take_profit_steps(trade.id, g.take_profit);
    }

    // A simulated trade was priced with its fees already (price_simulated_open).
    if (!real) return;
    // The estimate the buy is reserved by until the chain tells what it paid
    // (run_real_manual_buy books that).
    const fees::TradeFeesBreakdown breakdown = manual_buy_fees(g, trade.amount_sol, trade.buy_price);
    trading::book_buy_fees(trade, breakdown);
    const double t = breakdown.total_fees_sol;
    trade.effective_buy_price = breakdown.effective_price > 0.0 && breakdown.effective_price < 10.0
                                    ? breakdown.effective_price
                                    : (t / trade.amount_sol + 1.0) * trade.buy_price;
    LOG.info("💰 [MANUAL-TRADE] Buy fees calculated - Total: {} SOL, Effective price: {}", core::format_fixed(t, 6),
             core::format_fixed(trade.effective_buy_price, 9));
}

// A simulated buy priced as the buy engine prices one, at the agent's price:
// the estimated fees, and the tokens their net buys. The page's price is
// only checked against the agent's; the page's token count is dropped.
core::Task<core::Status> price_simulated_open(const ManualOpenServices& s, model::TradeRecord& trade,
                                              double slippage_percentage) {
    auto pricing = agent_price(s.price, trade.mint, std::nullopt);
    core::Result<double> own = co_await std::move(pricing);
    if (!own) {
        if (own.error_kind() == core::ErrorKind::not_found) {
            LOG.warn("❌ [MANUAL-TRADE-SIM] No price of the agent's own for mint {}: not opened",
                     core::log_text(trade.mint));
            co_return core::Status::failure("Current price not available - trade cannot be opened");
        }
        co_return own.take_error();
    }
    if (core::Status agreed = check_page_price(PageCheck::open, trade.buy_price, *own, slippage_percentage); !agreed) {
        co_return agreed;
    }
    trade.buy_price = *own;
    trade.current_price = *own;
    // Every fee is booked on the trade: its tokens are those of the whole amount.
    trade.original_token_amount = trading::estimated_token_amount(trade.amount_sol, *own);
    trade.remaining_token_amount = trade.original_token_amount;
    const fees::TradeFeesBreakdown breakdown = trading::simulated_buy_fees(trade.amount_sol, *own, std::nullopt);
    trading::book_buy_fees(trade, breakdown);
    trade.effective_buy_price = breakdown.effective_price;
    LOG.info("💰 [MANUAL-TRADE-SIM] Priced at {} SOL a token: {} tokens, estimated fees {} SOL",
             core::format_float(*own), core::format_float(trade.original_token_amount),
             core::format_fixed(breakdown.total_fees_sol, 6));
    co_return core::Status{};
}

void emit_quietly(const runtime::AppHandlePtr& app, const events::Event& event) {
    try {
        events::emit(*app, event);
    } catch (const std::exception& e) {
        LOG.warn("Failed to emit {}: {}", event.name, e.what());
    }
}

// The stored trade announced, then its engine started; nothing here changes
// the answer.
core::Task<void> announce_and_watch(const ManualOpenServices& s, const model::TradeRecord& trade) {
    runtime::AppHandlePtr app = s.runtime.current_app_handle();
    if (!app) co_return;
    LOG.info("✅ [MANUAL-TRADE] Emitting new trade event immediately for: {}", trade.id);
    try {
        events::emit(*app, events::new_trade_stored(trade, now_of(s)));
        LOG.debug("✅ [NEW-TRADE] Emitted new trade: {}", trade.id);
    } catch (const std::exception& e) {
        LOG.warn("Failed to emit new trade: {}", e.what());
    }
    if (s.emit_trade_stats) {
        auto emitting = s.emit_trade_stats(app);
        core::Status emitted = co_await std::move(emitting);
        if (!emitted) LOG.warn("⚠️ [MANUAL-TRADE] Failed to emit new trade event: {}", emitted.error());
    }
    emit_quietly(app, events::force_refresh_trades_after_action("manual_buy", trade.id, now_of(s)));
    auto starting = start_manual_trade_engine(s, trade.id);
    co_await std::move(starting);
}

// A coroutine of its own that holds the services: the router's lambda (and
// what it captured) may be gone before the opening ends.
core::Task<core::Result<core::Json>> null_when_opened(std::shared_ptr<const ManualOpenServices> s,
                                                      model::TradeRecord trade) {
    auto opening = open_manual_trade(*s, std::move(trade));
    core::Status opened = co_await std::move(opening);
    co_return swap::opened_answer(std::move(opened), core::Json(nullptr));
}

}  // namespace

bool valid_trade_id(std::string_view id) {
    if (id.empty() || id.size() > MAX_TRADE_ID_LENGTH) return false;
    for (char c : id) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == '-') || u >= 0x80) return false;
    }
    return true;
}

std::string buy_being_confirmed(std::string_view signature, std::string_view why) {
    return fmt::format("Swap {} was sent and is being confirmed from the chain: the trade opens as soon as its "
                       "transaction can be read ({})",
                       signature, why);
}

std::string prefixed_trade_id(std::string_view id, bool real) {
    const std::string_view prefix = real ? "real-" : "sim-";
    if (id.substr(0, prefix.size()) == prefix) return std::string(id);
    return std::string(prefix) + std::string(id);
}

fees::TradeFeesBreakdown manual_buy_fees(const model::GlobalTradingConfig& g, double a, double p) {
    fees::TradeFeesBreakdown f;
    f.input_amount_sol = 0.0;
    f.gross_amount_sol = a;
    f.vexarin_platform_fee_sol = fees::PLATFORM_FEE_RATE * a;
    f.priority_fee_sol = g.priority_fee_sol;
    f.network_fee_sol = g.network_fee_sol;
    f.total_fees_sol = f.vexarin_platform_fee_sol + f.priority_fee_sol + f.network_fee_sol;
    f.net_amount_sol = a - f.total_fees_sol;
    f.slippage_impact_sol = g.slippage_percentage / 100.0 * f.net_amount_sol;
    f.effective_price = f.net_amount_sol > 0.0 && p > 0.0 ? (f.total_fees_sol / a + 1.0) * p : 0.0;
    return f;
}

namespace {

// The steps of open_manual_trade, in its order.

// The request's own figures: an id of the one shape (it goes into log lines,
// step ids and event payloads), an amount of at least one lamport and a
// positive price.
core::Status checked_request(const model::TradeRecord& trade) {
    if (!valid_trade_id(trade.id)) return core::Status::failure(std::string(INVALID_TRADE_ID));
    if (!std::isfinite(trade.amount_sol) || trade.amount_sol <= 0.0) {
        return core::Status::failure(std::string(INVALID_AMOUNT));
    }
    // Below one lamport there is no swap to ask for, in either mode: refused
    // before anything is claimed, reserved or ordered.
    if (auto lamports = swap::swap_lamports(trade.amount_sol); !lamports) return lamports.take_error();
    if (!std::isfinite(trade.buy_price) || trade.buy_price <= 0.0) {
        return core::Status::failure(std::string(INVALID_PRICE));
    }
    return core::Status{};
}

core::Task<std::shared_ptr<database_pool::DatabasePool>> find_pool(const ManualOpenServices& s) {
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (s.runtime.owned_pool) {
        auto finding = s.runtime.owned_pool();
        pool = co_await std::move(finding);
    }
    co_return pool;
}

// The trade's mode from the configuration (`config`; a configuration that
// cannot be read leaves the defaults) and its id prefixed for that mode.
// True for a real trade.
core::Task<bool> apply_configured_mode(const ManualOpenServices& s, database_pool::DatabasePool& pool,
                                       model::TradeRecord& trade, model::TradingConfiguration& config) {
    auto reading = database_pool::get_trading_configuration_struct(pool);
    auto read = co_await std::move(reading);
    if (read) config = std::move(read).value();
    const bool real = model::names_mode(lower(config.global.trading_mode), model::TradeMode::real);
    swap::print_line(s.print, fmt::format("🚨 [OPEN-MANUAL-TRADE-DEBUG] Config trading_mode: {}, is_real_mode: {}",
                                          core::log_text(config.global.trading_mode), real));
    trade.mode = real ? model::TradeMode::real : model::TradeMode::simulation;
    LOG.info("✅ [OPEN-MANUAL-TRADE] Trade mode set to: {} (from config: {})", trade.mode,
             core::log_text(config.global.trading_mode));
    const std::string prefixed = prefixed_trade_id(trade.id, real);
    if (prefixed != trade.id) {
        trade.id = prefixed;
        swap::print_line(s.print, fmt::format("🚨 [OPEN-MANUAL-TRADE-DEBUG] Changed trade ID to: {}", trade.id));
    }
    co_return real;
}

// A stored trade is never replaced: the page may send an id twice.
core::Task<core::Status> refuse_stored_id(database_pool::DatabasePool& pool, const std::string& id) {
    auto reading = pool.request(database_pool::GetTradeById{id});
    auto stored = co_await std::move(reading);
    if (!stored) co_return stored.take_error();
    if (*stored) co_return core::Status::failure(already_exists(id));
    co_return core::Status{};
}

// A real buy: the mint claimed (a second buy of it, the buy engine's or
// another click, must not send a second swap before this one's trade is
// stored), and the wallet unlocked.
core::Status claim_real_buy(const ManualOpenServices& s, const std::string& mint,
                            std::optional<trading::BuyClaim>& claim) {
    claim = trading::buys_in_flight().try_claim(mint);
    if (!claim) return core::Status::failure(std::string(BUY_ALREADY_UNDER_WAY));
    const bool unlocked = s.real.keys->private_key().has_value() && s.real.keys->cached_public_key().has_value();
    if (!unlocked) {
        LOG.error("❌ [MANUAL-TRADE-REAL] Wallet not unlocked - public or private key missing");
        return core::Status::failure(std::string(WALLET_LOCKED_FOR_REAL_TRADES));
    }
    return core::Status{};
}

// The available balance the views show decides: the amount and every fee the
// buy will book reserved against it now, as every buyer reserves
// (trading/buy_cost.hpp), the ledger's fill booked once stored (book_fill).
// Nothing is checked without a reader of it.
core::Status balance_refused(const std::string& why) {
    return core::Status::failure("Insufficient balance or balance lock failed: " + why);
}

core::Task<core::Status> reserve_in_ledger(const ManualOpenServices& s, const model::TradeRecord& trade,
                                           LedgerReservation& ledger) {
    if (s.balance_service) {
        auto looking = s.balance_service();
        ledger.service = co_await std::move(looking);
    }
    if (s.available_sol) {
        auto reserving = trading::reserve_buy(s.available_sol, trade.mode, trade.amount_sol);
        core::Result<balances::BuyReservation> reserved = co_await std::move(reserving);
        if (!reserved) co_return balance_refused(reserved.error());
        ledger.hold.emplace(std::move(reserved).value());
    }
    co_return core::Status{};
}

// The trade stored under the configured per-token limit. After a swap that
// went through, a trade the limits refuse is stored anyway: the tokens are
// in the wallet whatever the limits now say, so it is watched and sold.
// A real buy's trade is stored with the wallet's SOL after its swap
// (`wallet_sol`), in one transaction (trading/buy_balance.hpp).
core::Task<core::Result<std::string>> store_opened_trade(database_pool::DatabasePool& pool,
                                                          const model::TradeRecord& stored,
                                                          const model::GlobalTradingConfig& g, bool swapped,
                                                          std::optional<double> wallet_sol) {
    auto inserting = trading::insert_trade_with_limit_check(pool, stored, g.max_trades_per_token, wallet_sol);
    core::Result<std::string> inserted = co_await std::move(inserting);
    if (inserted || !swapped || duplicate_id_error(inserted.take_error())) co_return inserted;
    LOG.error("🚨 [MANUAL-TRADE-REAL] Insert of trade {} refused after its swap ({}): storing it anyway", stored.id,
              inserted.error());
    auto recovering = trading::insert_recovered_trade(pool, stored, wallet_sol);
    inserted = co_await std::move(recovering);
    if (!inserted) {
        LOG.error("🚨 [MANUAL-TRADE-REAL] Trade {} (signature {}) could not be stored: {}", stored.id,
                  core::log_text(stored.signature.value_or("")), inserted.error());
    }
    co_return inserted;
}

// The fees the stored trade booked, logged under the one ledger wallet now
// that the trade exists; the fill releases no lock (the balance is reserved
// apart). A refused fill leaves the stored trade open: it is watched and
// sold like any other.
core::Task<void> book_fill(const std::shared_ptr<balances::BalanceService>& service,
                           const model::TradeRecord& stored) {
    auto filling = book_trade_fill(service, booked_fill(stored.id, stored.amount_sol, booked_buy_fees(stored)));
    core::Status filled = co_await std::move(filling);
    if (!filled) LOG.error("❌ [MANUAL-TRADE] Failed to apply trade to balance: {}", filled.error());
}

// Whether this swap is stored already under the trade's id, by another path
// that recorded it from the chain: then the buy is done, not failed.
core::Task<bool> recorded_elsewhere(database_pool::DatabasePool& pool, const model::TradeRecord& trade) {
    if (!trade.signature) co_return false;
    auto reading = pool.request(database_pool::GetTradeById{trade.id});
    auto stored = co_await std::move(reading);
    co_return stored && *stored && (*stored)->signature == trade.signature;
}

// A buy the chain recorded after the answer went to the user, followed as
// one stored at once: the fees the stored trade booked from the chain logged
// as its fill, the balance refreshed, the stored trade (the chain's figures)
// announced and its engine started. A trade that cannot be read logs no fee.
core::Task<void> follow_recorded_manual_buy(std::shared_ptr<const ManualOpenServices> s,
                                            std::shared_ptr<balances::BalanceService> service, std::string id) {
    LOG.info("✅ [MANUAL-TRADE-REAL] Trade {} stored from the chain's record of its swap", id);
    auto finding = find_pool(*s);
    const std::shared_ptr<database_pool::DatabasePool> pool = co_await std::move(finding);
    if (!pool) {
        LOG.warn("⚠️ [MANUAL-TRADE-REAL] Trade {} stored, but the database is gone: not announced", id);
        co_return;
    }
    auto reading = pool->request(database_pool::GetTradeById{id});
    auto stored = co_await std::move(reading);
    if (!stored || !*stored) {
        LOG.warn("Failed to get trade record for new trade event");
        auto refreshing = refresh_after_manual_buy(*s, *pool);
        co_await std::move(refreshing);
        co_return;
    }
    auto booking = book_fill(service, **stored);
    co_await std::move(booking);
    auto refreshing = refresh_after_manual_buy(*s, *pool);
    co_await std::move(refreshing);
    auto announcing = announce_and_watch(*s, **stored);
    co_await std::move(announcing);
}

// A swap that left without a definite answer, or landed but whose
// transaction cannot be read yet: the chain's to resolve on a task of its
// own, as the buy engine's, with the mint claim and the reservation held
// until then.
core::Task<core::Status> leave_to_chain(const ManualOpenServices& s, runtime::PoolPtr pool, swap::UnansweredSwap sent,
                                        std::optional<trading::BuyClaim> claim, LedgerReservation ledger,
                                        std::string why) {
    const core::Executor executor = co_await asio::this_coro::executor;
    const std::string signature = sent.signature;
    auto copy = std::make_shared<const ManualOpenServices>(s);
    trading::FollowRecordedBuy follow = [copy, service = ledger.service](std::string id) {
        return follow_recorded_manual_buy(copy, service, std::move(id));
    };
    trading::finish_unresolved_buy(executor, std::move(pool), s.real,
                                   trading::UnresolvedBuy{.sent = std::move(sent),
                                                          .claim = std::move(claim),
                                                          .reservation = std::move(ledger.hold)},
                                   "MANUAL-TRADE-REAL", std::move(follow));
    co_return core::Status::failure(buy_being_confirmed(signature, why), core::ErrorKind::swap_unresolved);
}

}  // namespace

core::Task<core::Status> open_manual_trade(const ManualOpenServices& s, model::TradeRecord trade) {
    swap::print_line(s.print, fmt::format("🚨 [OPEN-MANUAL-TRADE-DEBUG] Called with trade ID: {}, mode: {}",
                                          core::log_text(trade.id), trade.mode));
    if (core::Status checked = checked_request(trade); !checked) co_return checked;
    // Opened now, by the agent's clock: the page's date is never booked.
    trade.open_date = now_of(s);

    auto finding = find_pool(s);
    const std::shared_ptr<database_pool::DatabasePool> pool = co_await std::move(finding);
    if (!pool) co_return core::Status::failure("App not initialized");

    model::TradingConfiguration config;
    auto configuring = apply_configured_mode(s, *pool, trade, config);
    const bool real = co_await std::move(configuring);
    if (trade.id.size() > MAX_TRADE_ID_LENGTH) co_return core::Status::failure(std::string(INVALID_TRADE_ID));

    auto looking = refuse_stored_id(*pool, trade.id);
    if (core::Status fresh = co_await std::move(looking); !fresh) co_return fresh;

    std::optional<trading::BuyClaim> claim;
    if (real) {
        if (core::Status claimed = claim_real_buy(s, trade.mint, claim); !claimed) co_return claimed;
    }

    {
        auto checking = check_trade_limits(*pool, config.global, trade.amount_sol);
        core::Status within = co_await std::move(checking);
        if (!within) co_return within;
    }
    if (!real) {
        auto pricing = price_simulated_open(s, trade, config.global.slippage_percentage);
        if (core::Status priced = co_await std::move(pricing); !priced) co_return priced;
    }

    prepare_trade(trade, config, real);

    model::TradingConfiguration second;
    {
        auto reading = database_pool::get_trading_configuration_struct(*pool);
        auto read = co_await std::move(reading);
        if (!read) co_return read.take_error();
        second = std::move(read).value();
    }
    model::TradeRecord stored = trade;

    LedgerReservation ledger;
    auto reserving = reserve_in_ledger(s, trade, ledger);
    if (core::Status reserved = co_await std::move(reserving); !reserved) co_return reserved;

    bool swapped = false;
    std::optional<std::int64_t> intent;
    // The wallet's SOL after a real buy's swap, stored with its trade.
    std::optional<double> wallet_sol;
    if (real) {
        auto buying = run_real_manual_buy(s, stored, second.global.execution_mode, second.global.slippage_percentage);
        RealBuyOutcome bought = co_await std::move(buying);
        swapped = bought.swapped;
        intent = bought.intent;
        if (bought.unresolved) {
            auto leaving = leave_to_chain(s, pool, std::move(*bought.unresolved), std::move(claim), std::move(ledger),
                                          bought.error.value_or(""));
            co_return co_await std::move(leaving);
        }
        if (bought.error) {
            // The service's answer is its judgement: nothing to store. A swap
            // that landed unproven keeps its intent for the chain to settle.
            if (bought.failed_on_chain) {
                auto ending = swap::end_failed_swap(*pool, s.real,
                                                    {.intent_id = intent, .signature = stored.signature.value_or("")});
                (void)co_await std::move(ending);
            } else if (intent && !bought.swapped) {
                auto settling = swap::settle_swap_intent(*pool, *intent);
                (void)co_await std::move(settling);
            } else if (bought.swapped) {
                // Landed, what it brought unproven: no trade to store, but
                // the wallet's SOL moved.
                auto refreshing = trading::announce_balance_after_buy(*pool, s.real, std::nullopt);
                co_await std::move(refreshing);
            }
            release(ledger);
            co_return core::Status::failure(std::move(*bought.error), bought.failed_on_chain
                                                                          ? core::ErrorKind::swap_failed_on_chain
                                                                          : core::ErrorKind::unspecified);
        }
        auto reading = trading::wallet_sol_after_buy(s.real, "MANUAL-TRADE-REAL");
        wallet_sol = co_await std::move(reading);
    } else {
        LOG.info("🎭 [MANUAL-TRADE-SIM] SIMULATION MODE - No blockchain transaction");
        model::LiveTokenData token;
        token.mint = stored.mint;
        token.symbol = stored.symbol;
        token.name = stored.name;
        token.current_price = stored.buy_price;
        auto simulating = trading::run_simulated_buy_swap(s.simulation_buy, s.print, token, stored.amount_sol, stored);
        co_await std::move(simulating);
        if (ledger.hold) {
            // The simulation's fee may replace the estimate: the reservation
            // holds what is booked.
            auto holding = trading::hold_booked_buy(*ledger.hold, s.available_sol, stored);
            core::Status held = co_await std::move(holding);
            if (!held) {
                release(ledger);
                co_return balance_refused(held.error());
            }
        }
    }

    if (!stored.token_image_url && stored.image) {
        stored.token_image_url = stored.image;
        LOG.info("🖼️ [MANUAL-TRADE] Copied image to token_image_url: Some({})", core::log_quoted(*stored.image));
    }
    LOG.info("🔍 [MANUAL-TRADE-DEBUG] Before DB insert - autoSellForbidden: {}", stored.auto_sell_forbidden);
    auto storing = store_opened_trade(*pool, stored, second.global, swapped, wallet_sol);
    core::Result<std::string> inserted = co_await std::move(storing);
    if (!inserted && swapped) {
        auto looking_again = recorded_elsewhere(*pool, stored);
        const bool recorded = co_await std::move(looking_again);
        if (recorded) {
            LOG.warn("⚠️ [MANUAL-TRADE-REAL] Trade {} was recorded from the chain meanwhile: the buy is done", stored.id);
            inserted = stored.id;
            // Not stored with it: read again below.
            wallet_sol.reset();
        }
    }
    if (!inserted) {
        if (swapped) {
            // The wallet's SOL moved all the same.
            auto refreshing = trading::announce_balance_after_buy(*pool, s.real, std::nullopt);
            co_await std::move(refreshing);
        }
        release(ledger);
        if (duplicate_id_error(inserted.take_error())) co_return core::Status::failure(already_exists(stored.id));
        co_return inserted.take_error();
    }
    if (intent) {
        // Recorded: the swap's intent is over.
        auto settling = swap::settle_swap_intent(*pool, *intent);
        core::Result<bool> settled = co_await std::move(settling);
        if (!settled) LOG.warn("⚠️ [SWAP-INTENT] Swap intent {} stays open: {}", *intent, settled.error());
    }
    claim.reset();

    auto booking = book_fill(ledger.service, stored);
    co_await std::move(booking);

    if (real) {
        // Stored with the trade: announced now that both are there.
        auto refreshing = refresh_after_manual_buy(s, *pool, wallet_sol);
        co_await std::move(refreshing);
    }
    auto announcing = announce_and_watch(s, stored);
    co_await std::move(announcing);
    co_return core::Status{};
}

void register_manual_open_commands(shell::CommandRouter& router, ManualOpenServices services) {
    auto s = std::make_shared<const ManualOpenServices>(std::move(services));
    router.add_async("open_manual_trade", {"trade"},
                     [s](model::TradeRecord trade) { return null_when_opened(s, std::move(trade)); });
}

void register_manual_open_commands(shell::CommandRouter& router, std::function<ManualOpenServices()> make_services) {
    router.add_async("open_manual_trade", {"trade"}, [make = std::move(make_services)](model::TradeRecord trade) {
        return null_when_opened(std::make_shared<const ManualOpenServices>(make()), std::move(trade));
    });
}

}  // namespace vexarin::manual
