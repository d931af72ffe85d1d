#include "swap/sale_confirmation.hpp"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/process_state.hpp"
#include "swap/kept_swaps.hpp"
#include "swap/signed_swap_landing.hpp"
#include "swap/swap_intents.hpp"

namespace vexarin::swap {
namespace {

struct ToldOutcomes {
    std::mutex mutex;
    std::set<std::string, std::less<>> signatures;
    // Per trade, the sale being confirmed as last answered, and when it can
    // land no more.
    std::map<std::string, database::SwapIntentRow, std::less<>> shown;
    std::set<std::string, std::less<>> closes_waiting;
};

ToldOutcomes& told() { return core::state<ToldOutcomes>(); }

// Whether the sale's transaction can still land at `now_ms`. One that keeps
// its blockhash can until the chain says otherwise (signed_swap_landing.hpp:
// the poll and the seller's wait ask it, and a "no" settles the intent too);
// the wall clock never ends it, since slow blocks keep a blockhash valid past
// any fixed time. A sale signed by an earlier version, kept without its
// blockhash, can until its expiry as the intent keeps it (else as the
// signing time gives it).
bool can_still_land(const database::SwapIntentRow& intent, std::int64_t now_ms) {
    if (intent.blockhash && !intent.blockhash->empty()) return !blockhash_said_expired(*intent.blockhash);
    const std::int64_t expiry =
        intent.expires_at ? *intent.expires_at : signed_swap_expiry(intent.signed_at.value_or(intent.created_at));
    return now_ms < expiry;
}

void show(const std::string& trade_id, const database::SwapIntentRow* intent) {
    ToldOutcomes& t = told();
    std::lock_guard lock(t.mutex);
    if (intent) {
        t.shown.insert_or_assign(trade_id, *intent);
    } else {
        t.shown.erase(trade_id);
    }
}

}  // namespace

void note_outcome_told(std::string signature) {
    ToldOutcomes& t = told();
    std::lock_guard lock(t.mutex);
    t.signatures.insert(std::move(signature));
}

bool outcome_told(std::string_view signature) {
    ToldOutcomes& t = told();
    std::lock_guard lock(t.mutex);
    return t.signatures.find(signature) != t.signatures.end();
}

bool being_confirmed(const database::SwapIntentRow& intent, std::int64_t now_ms) {
    return intent.side == database::SwapIntentSide::sell && intent.signature && !intent.failed_at &&
           !outcome_told(*intent.signature) && can_still_land(intent, now_ms);
}

core::Task<std::optional<ConfirmingSale>> sale_being_confirmed(database_pool::DatabasePool& pool,
                                                               std::string trade_id, std::int64_t now_ms) {
    auto listing = open_swap_intents(pool);
    auto open = co_await std::move(listing);
    if (!open) co_return ConfirmingSale{.unreadable = open.error()};
    for (const database::SwapIntentRow& row : *open) {
        if (row.trade_id == trade_id && being_confirmed(row, now_ms)) {
            show(trade_id, &row);
            co_return ConfirmingSale{.signature = *row.signature};
        }
    }
    show(trade_id, nullptr);
    co_return std::nullopt;
}

std::optional<std::string> shown_confirming_sale(std::string_view trade_id, std::int64_t now_ms) {
    ToldOutcomes& t = told();
    std::lock_guard lock(t.mutex);
    const auto found = t.shown.find(trade_id);
    if (found == t.shown.end()) return std::nullopt;
    const database::SwapIntentRow& sale = found->second;
    if (!sale.signature || t.signatures.contains(*sale.signature) || !can_still_land(sale, now_ms)) return std::nullopt;
    return *sale.signature;
}

void note_close_waiting(const std::string& trade_id, bool waiting) {
    ToldOutcomes& t = told();
    std::lock_guard lock(t.mutex);
    if (waiting) {
        t.closes_waiting.insert(trade_id);
    } else {
        t.closes_waiting.erase(trade_id);
    }
}

bool close_waiting(std::string_view trade_id) {
    ToldOutcomes& t = told();
    std::lock_guard lock(t.mutex);
    return t.closes_waiting.find(trade_id) != t.closes_waiting.end();
}

}  // namespace vexarin::swap
