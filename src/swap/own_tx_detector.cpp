#include "swap/own_tx_detector.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"
#include "swap/sales_under_way.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::own_tx_detector"};

constexpr double kAmountTolerance = 0.05;
constexpr double kSwapFeeRate = 0.0015;
constexpr double kPriorityFeeEstimate = 0.00005;
constexpr double kLamportsPerSol = 1e9;

double rent_sol(std::uint64_t lamports) { return static_cast<double>(lamports) / kLamportsPerSol; }
constexpr std::string_view kSeparator = "═══════════════════════════════════════════════════════════════";

std::string_view side_name(SwapSide side) { return side == SwapSide::buy ? "BUY" : "SELL"; }

std::string sol9(double v) { return core::format_fixed(v, 9); }
std::string price12(double v) { return core::format_fixed(v, 12); }
std::string tokens6(double v) { return core::format_fixed(v, 6); }

bool names_wallet_and_side(const model::RawTransaction& t, const std::string& wallet, std::string_view side) {
    return t.trader_public_key == wallet && t.tx_type == side;
}

bool is_real(const model::TradeRecord& trade) { return trade.mode == model::TradeMode::real; }

// The trade a confirmed buy belongs to: the open real trade that already
// names this signature; else, among those that name no other, the newest
// whose amount is within 5 % of what the chain says was spent; else the
// newest of them. A trade that names another buy's signature is that buy's.
const model::TradeRecord* trade_of_buy(const std::vector<model::TradeRecord>& open, const std::string& signature,
                                       double sol_spent) {
    std::vector<const model::TradeRecord*> candidates;
    for (const auto& trade : open) {
        if (!is_real(trade)) continue;
        if (trade.signature && *trade.signature == signature) return &trade;
        if (!trade.signature || trade.signature->empty()) candidates.push_back(&trade);
    }
    if (candidates.empty()) return nullptr;
    for (const model::TradeRecord* trade : candidates) {
        if (trade->amount_sol > 0 && std::abs(trade->amount_sol - sol_spent) / trade->amount_sol <= kAmountTolerance) {
            LOG.info("✅ [OWN-TX-DETECTOR] Matched trade {} by amount ({} SOL)", core::log_text(trade->id),
                     sol9(trade->amount_sol));
            return trade;
        }
    }
    LOG.warn("⚠️ [OWN-TX-DETECTOR] No exact match by amount - using most recent trade");
    return candidates.front();
}

}  // namespace

std::optional<std::string> helius_api_key_from_environment() {
    const char* value = std::getenv("HELIUS_API_KEY");
    if (!value) return std::nullopt;
    return std::string(value);
}

OwnTxDetection::OwnTxDetection(OwnTxServices services) : services_(std::move(services)) {}

core::Task<core::Status> OwnTxDetection::detect_own_buy_transaction(model::RawTransaction transaction,
                                                                    std::string public_key,
                                                                    std::shared_ptr<database_pool::DatabasePool> pool) {
    (void)start(SwapSide::buy, std::move(transaction), std::move(public_key), std::move(pool));
    co_return core::Status::success();
}

core::Task<core::Status> OwnTxDetection::detect_own_sell_transaction(
    model::RawTransaction transaction, std::string public_key, std::shared_ptr<database_pool::DatabasePool> pool) {
    (void)start(SwapSide::sell, std::move(transaction), std::move(public_key), std::move(pool));
    co_return core::Status::success();
}

bool OwnTxDetection::start(SwapSide side, model::RawTransaction transaction, std::string wallet,
                           std::shared_ptr<database_pool::DatabasePool> pool) {
    const bool buy = side == SwapSide::buy;
    if (!names_wallet_and_side(transaction, wallet, buy ? "buy" : "sell")) return false;
    const std::optional<SentSwap> sent = sent_swap(transaction.signature);
    if (!sent || sent->side != side || sent->mint != transaction.mint) {
        // Anyone can put the wallet's address into a feed message.
        LOG.warn("🚫 [OWN-TX-DETECTOR] A feed {} names the wallet, but {} was not sent by this agent - ignored",
                 buy ? "buy" : "sell", core::log_text(transaction.signature));
        report({side, transaction.signature, OwnTxVerdict::not_sent, {}});
        return false;
    }
    LOG.info("🎯 [OWN-TX-DETECTOR] Detected OUR {} transaction!", side_name(side));
    LOG.info("   Signature: {}", core::log_text(transaction.signature));
    LOG.info("   Mint: {}", core::log_text(transaction.mint));
    LOG.info("   ⚠️ Websocket price (MARKET): {} SOL per token (IGNORED)", price12(transaction.price));
    LOG.info("{}", buy ? "   🔍 Fetching REAL price from Helius..." : "   🔍 Fetching REAL sell data from Helius...");
    asio::co_spawn(services_.executor,
                   run(shared_from_this(), side, std::move(transaction), std::move(wallet), std::move(pool)),
                   asio::detached);
    return true;
}

core::Task<void> OwnTxDetection::run(std::shared_ptr<OwnTxDetection> self, SwapSide side,
                                     model::RawTransaction transaction, std::string wallet,
                                     std::shared_ptr<database_pool::DatabasePool> pool) {
    OwnTxOutcome outcome{side, transaction.signature, OwnTxVerdict::write_failed, {}};
    try {
        if (side == SwapSide::buy) {
            auto confirming = self->confirm_buy(std::move(transaction), std::move(wallet), std::move(pool));
            outcome = co_await std::move(confirming);
        } else {
            auto confirming = self->confirm_sell(std::move(transaction), std::move(wallet), std::move(pool));
            outcome = co_await std::move(confirming);
        }
    } catch (const std::exception& e) {
        // Nothing leaves a detached task: the trade stays as it was.
        LOG.error("❌ [OWN-TX-DETECTOR] {} confirmation ended early: {}", side_name(side), core::log_text(e.what()));
    }
    self->report(outcome);
}

void OwnTxDetection::report(const OwnTxOutcome& outcome) const {
    if (services_.finished) services_.finished(outcome);
}

core::Task<std::optional<OwnSwap>> OwnTxDetection::fetch_own_swap(const model::RawTransaction& transaction,
                                                                  const std::string& wallet, OwnTxOutcome& outcome) {
    const std::string_view what = outcome.side == SwapSide::buy ? "price" : "sell price";
    const std::optional<std::string> key = services_.api_key ? services_.api_key() : std::nullopt;
    if (!key) {
        LOG.error("❌ [OWN-TX-DETECTOR] HELIUS_API_KEY not set - cannot get real {}!", what);
        LOG.error("   Trade left as it is: the feed's figures are never recorded");
        outcome.verdict = OwnTxVerdict::no_api_key;
        co_return std::nullopt;
    }
    LOG.info("🔍 [REAL-TX-MONITOR] Processing {} transaction: {}", side_name(outcome.side),
             core::log_text(transaction.signature));
    auto fetching = fetch_transaction_from_helius(services_.fetch, *key, transaction.signature);
    core::Result<core::Json> fetched = co_await std::move(fetching);
    if (!fetched) {
        LOG.error("❌ [OWN-TX-DETECTOR] Failed to fetch real {}data from Helius: {}",
                  outcome.side == SwapSide::buy ? "" : "sell ", fetched.error());
        LOG.error("   Trade left as it is: the feed's figures are never recorded");
        outcome.verdict = OwnTxVerdict::not_confirmed;
        co_return std::nullopt;
    }
    auto swap = read_own_swap(*fetched, transaction.signature, wallet, transaction.mint);
    if (!swap) {
        LOG.warn("🚫 [OWN-TX-DETECTOR] {} is not the wallet's own swap ({}) - ignored",
                 core::log_text(transaction.signature), swap.error());
        outcome.verdict = OwnTxVerdict::not_verified;
        co_return std::nullopt;
    }
    if (swap->failed) {
        LOG.warn("❌ [OWN-TX-DETECTOR] {} failed on chain - nothing to record", core::log_text(transaction.signature));
        outcome.verdict = OwnTxVerdict::failed_on_chain;
        co_return std::nullopt;
    }
    co_return std::move(swap).value();
}

core::Task<OwnTxOutcome> OwnTxDetection::confirm_buy(model::RawTransaction transaction, std::string wallet,
                                                     std::shared_ptr<database_pool::DatabasePool> pool) {
    OwnTxOutcome outcome{SwapSide::buy, transaction.signature, OwnTxVerdict::write_failed, {}};
    auto fetching = fetch_own_swap(transaction, wallet, outcome);
    std::optional<OwnSwap> swap = co_await std::move(fetching);
    if (!swap) co_return outcome;

    // Rent put into accounts the swap opened is a deposit, not a price.
    const double sol_amount = swap->sol_before - swap->sol_after - rent_sol(swap->deposits.deposited) +
                              rent_sol(swap->deposits.refunded);
    const double token_amount = swap->tokens.after - swap->tokens.before;
    LOG.info("💰 [BUY-TX-PARSE] Starting BUY transaction parsing for signature: {}", core::log_text(swap->signature));
    LOG.info("💰 [BUY-TX-PARSE] Block time: {}, Slot: {}", swap->block_time, swap->slot);
    LOG.info("💰 [BUY-TX-PARSE] SOL Balance BEFORE buy: {} SOL", sol9(swap->sol_before));
    LOG.info("💰 [BUY-TX-PARSE] SOL Balance AFTER buy: {} SOL", sol9(swap->sol_after));
    LOG.info("💰 [BUY-TX-PARSE] SOL SPENT (including fees): {} SOL", sol9(sol_amount));
    LOG.info("💰 [BUY-TX-PARSE] TOKENS RECEIVED: {} tokens", tokens6(token_amount));
    if (!(token_amount > 0) || !(sol_amount > 0)) {
        // A price from nothing would be 0 or infinite: the trade keeps the
        // figures it was opened with.
        if (!(token_amount > 0)) LOG.error("❌ [BUY-TX-PARSE] No tokens received - price calculation failed!");
        LOG.warn("⚠️ [OWN-TX-DETECTOR] Measured {} tokens for {} SOL - trade left as it is", tokens6(token_amount),
                 sol9(sol_amount));
        outcome.verdict = OwnTxVerdict::nothing_measured;
        co_return outcome;
    }
    const double price = sol_amount / token_amount;
    const double network_fee = static_cast<double>(swap->fee_lamports) / kLamportsPerSol;
    const double pump_fee = kSwapFeeRate * sol_amount;
    const double total_fees = pump_fee + network_fee + kPriorityFeeEstimate;
    LOG.info("💰 [BUY-TX-PARSE] ACTUAL BUY PRICE: {} SOL per token", price12(price));
    LOG.info("💰 [BUY-TX-PARSE] Network fee (from blockchain): {} SOL ({} lamports)", sol9(network_fee),
             swap->fee_lamports);
    LOG.info("💰 [BUY-TX-PARSE] TOTAL FEES: {} SOL", sol9(total_fees));

    auto reading = pool->request(database_pool::GetOpenTradesForToken{transaction.mint});
    auto open = co_await std::move(reading);
    if (!open) {
        LOG.error("❌ [OWN-TX-DETECTOR] Failed to get open trades: {}", open.error());
        co_return outcome;
    }
    const model::TradeRecord* trade = trade_of_buy(*open, swap->signature, sol_amount);
    if (!trade) {
        LOG.warn("⚠️ [OWN-TX-DETECTOR] No pending trade found for mint {}", core::log_text(transaction.mint));
        outcome.verdict = OwnTxVerdict::no_trade;
        co_return outcome;
    }
    outcome.trade_id = trade->id;
    const std::string symbol = trade->symbol;
    // A trade closed meanwhile keeps its close: the store refuses buy figures
    // for a closed trade.
    if (services_.before_write) services_.before_write(trade->id);
    auto writing = database_pool::update_trade_with_real_buy_data(*pool, swap->signature, trade->id, price,
                                                                  token_amount, sol_amount);
    core::Status written = co_await std::move(writing);
    if (!written) {
        LOG.error("❌ [OWN-TX-DETECTOR] Failed to record the real buy of trade {}: {}", core::log_text(outcome.trade_id),
                  written.error());
        co_return outcome;
    }
    outcome.verdict = OwnTxVerdict::written;

    const double feed_price = transaction.price;
    const double difference = price - feed_price;
    const double difference_pct = feed_price != 0 ? difference / feed_price * 100.0 : 0.0;
    const std::string tag = "✅ [OWN-TX-DETECTOR] ";
    const std::string rule = tag + std::string(kSeparator);
    const std::vector<std::string> summary = {
        std::string(kSeparator),
        tag + "*** HELIUS CONFIRMED REAL BUY DATA ***",
        tag + "Trade ID: " + core::log_text(outcome.trade_id),
        tag + fmt::format("Token: {} ({})", core::log_text(symbol), core::log_text(transaction.mint.substr(0, 8))),
        rule,
        tag + "📊 PRICE COMPARISON (Socket vs Reality):",
        tag + fmt::format("   📡 Socket Price (market): {} SOL/token", price12(feed_price)),
        tag + fmt::format("   🎯 REAL Buy Price (actual): {} SOL/token", price12(price)),
        tag + fmt::format("   📉 Difference: {} SOL/token ({}%)", price12(difference), core::format_fixed(difference_pct, 2)),
        rule,
        tag + "💰 AMOUNTS BREAKDOWN:",
        tag + fmt::format("   💵 SOL Spent (total): {} SOL", sol9(sol_amount)),
        tag + fmt::format("   🪙 Tokens Received: {} tokens", tokens6(token_amount)),
        tag + fmt::format("   💸 Price Paid: {} SOL per token", price12(price)),
        rule,
        tag + "💸 FEES BREAKDOWN:",
        tag + fmt::format("   ⚡ Priority Fee: {} SOL", sol9(kPriorityFeeEstimate)),
        tag + fmt::format("   🌐 Network Fee: {} SOL", sol9(network_fee)),
        tag + fmt::format("   🔥 Pump API Fee: {} SOL", sol9(pump_fee)),
        tag + fmt::format("   💰 TOTAL FEES: {} SOL ({}%)", sol9(total_fees),
                          core::format_fixed(total_fees / sol_amount * 100.0, 2)),
        rule,
        tag + "🎯 NET COST:",
        tag + fmt::format("   💵 Net SOL for tokens: {} SOL", sol9(sol_amount - total_fees)),
        tag + fmt::format("   💎 Effective token price: {} SOL/token", price12((sol_amount - total_fees) / token_amount)),
        rule,
        tag + "📊 Trade updated with REAL blockchain data!",
        tag + "P&L calculations will now be 100% ACCURATE",
        std::string(kSeparator),
    };
    for (const auto& line : summary) print_line(services_.print, line);
    LOG.info("🚀 [OWN-TX-DETECTOR] Trade updated with REAL blockchain data! P&L will now be ACCURATE");
    co_return outcome;
}

core::Task<OwnTxOutcome> OwnTxDetection::confirm_sell(model::RawTransaction transaction, std::string wallet,
                                                      std::shared_ptr<database_pool::DatabasePool> pool) {
    OwnTxOutcome outcome{SwapSide::sell, transaction.signature, OwnTxVerdict::write_failed, {}};
    auto fetching = fetch_own_swap(transaction, wallet, outcome);
    std::optional<OwnSwap> swap = co_await std::move(fetching);
    if (!swap) co_return outcome;

    // Rent taken back from accounts the sale closed is the wallet's deposit, not proceeds.
    const double sol_received = swap->sol_after - swap->sol_before - rent_sol(swap->deposits.refunded) +
                                rent_sol(swap->deposits.deposited);
    const double tokens_sold = swap->tokens.before - swap->tokens.after;
    const double network_fee = static_cast<double>(swap->fee_lamports) / kLamportsPerSol;
    LOG.info("💸 [SELL-TX-PARSE] Starting SELL transaction parsing for signature: {}", core::log_text(swap->signature));
    LOG.info("💸 [SELL-TX-PARSE] SOL RECEIVED: {} SOL", sol9(sol_received));
    LOG.info("💸 [SELL-TX-PARSE] TOKENS SOLD: {} tokens", tokens6(tokens_sold));
    LOG.info("💸 [SELL-TX-PARSE] Network fee (from blockchain): {} SOL ({} lamports)", sol9(network_fee),
             swap->fee_lamports);

    // The trade the sale was made for; a sale sent without one is the newest
    // open real trade's of the mint.
    std::optional<model::TradeRecord> trade;
    const std::optional<SentSwap> sent = sent_swap(swap->signature);
    if (sent && !sent->trade_id.empty()) {
        auto reading = pool->request(database_pool::GetTradeById{sent->trade_id});
        auto found = co_await std::move(reading);
        if (!found) {
            LOG.error("❌ [OWN-TX-DETECTOR] Failed to read trade {}: {}", core::log_text(sent->trade_id), found.error());
            co_return outcome;
        }
        trade = std::move(*found);
    } else {
        auto reading = pool->request(database_pool::GetOpenTradesForToken{transaction.mint});
        auto open = co_await std::move(reading);
        if (!open) {
            LOG.error("❌ [OWN-TX-DETECTOR] Failed to get open trades: {}", open.error());
            co_return outcome;
        }
        for (auto& candidate : *open) {
            if (is_real(candidate)) {
                trade = std::move(candidate);
                break;
            }
        }
    }
    if (!trade || !is_real(*trade)) {
        LOG.warn("⚠️ [OWN-TX-DETECTOR] No open trade found for SELL of mint {}", core::log_text(transaction.mint));
        outcome.verdict = OwnTxVerdict::no_trade;
        co_return outcome;
    }
    outcome.trade_id = trade->id;
    LOG.info("✅ [OWN-TX-DETECTOR] Matched trade {} for SELL", core::log_text(trade->id));

    // A sale under way holds its claim from before the swap until its close
    // is written; the swap guard alone ends when the swap answers, before that.
    if (sell_under_way(trade->id) || sale_under_way(trade->id)) {
        LOG.info("⏳ [OWN-TX-DETECTOR] Sale of trade {} still under way - left to the sell path",
                 core::log_text(trade->id));
        outcome.verdict = OwnTxVerdict::sell_under_way;
        co_return outcome;
    }
    const double price = tokens_sold > 0 ? sol_received / tokens_sold : 0.0;
    if (trade->status == model::TradeStatus::closed) {
        // The sell path booked this close; a closed trade never changes, so
        // the chain's account of the sale goes beside it, in the log.
        LOG.info("📝 [OWN-TX-DETECTOR] Trade {} closed by its sale {}: the chain shows {} SOL received for {} tokens "
                 "({} SOL per token), network fee {} SOL",
                 core::log_text(trade->id), core::log_text(swap->signature), sol9(sol_received), tokens6(tokens_sold),
                 price12(price), sol9(network_fee));
        outcome.verdict = OwnTxVerdict::annotated;
        co_return outcome;
    }
    if (swap->tokens.after > 0) {
        LOG.warn("⚠️ [OWN-TX-DETECTOR] The wallet still holds {} tokens of {} - trade {} stays open",
                 tokens6(swap->tokens.after), core::log_text(transaction.mint), core::log_text(trade->id));
        outcome.verdict = OwnTxVerdict::still_holding;
        co_return outcome;
    }
    if (!(tokens_sold > 0) || !(sol_received > 0)) {
        if (!(tokens_sold > 0)) LOG.error("❌ [SELL-TX-PARSE] No tokens sold - price calculation failed!");
        LOG.warn("⚠️ [OWN-TX-DETECTOR] Measured {} tokens for {} SOL - trade {} left as it is", tokens6(tokens_sold),
                 sol9(sol_received), core::log_text(trade->id));
        outcome.verdict = OwnTxVerdict::nothing_measured;
        co_return outcome;
    }
    const double pnl_sol = sol_received - trade->amount_sol;
    const double pnl_pct = trade->amount_sol > 0 ? pnl_sol / trade->amount_sol * 100.0 : 0.0;
    // Whoever closes the trade first decides its figures: the store refuses
    // to close a closed trade again.
    if (services_.before_write) services_.before_write(trade->id);
    auto writing = database_pool::update_trade_with_real_sell_data(*pool, swap->signature, trade->id, price,
                                                                   sol_received, pnl_pct);
    core::Status written = co_await std::move(writing);
    if (!written) {
        LOG.error("❌ [OWN-TX-DETECTOR] Failed to close trade {} with the real sale: {}", core::log_text(trade->id),
                  written.error());
        co_return outcome;
    }
    outcome.verdict = OwnTxVerdict::written;
    LOG.info("✅ [OWN-TX-DETECTOR] REAL SELL DATA from Helius:");
    LOG.info("      🎯 REAL sell price: {} SOL per token", price12(price));
    LOG.info("      💰 REAL SOL received: {}", sol9(sol_received));
    LOG.info("      Gross P&L: {} SOL ({}%)", sol9(pnl_sol), core::format_fixed(pnl_pct, 2));
    LOG.info("🚀 [OWN-TX-DETECTOR] Trade closed with REAL blockchain P&L - 100% ACCURATE!");
    co_return outcome;
}

}  // namespace vexarin::swap
