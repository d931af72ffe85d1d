/*
 * Guards one process-wide map of sale results, keyed by trade id and step id together, with a
 * mutex that each call holds while it touches the map.
 */
#include "trading/unrecorded_sales.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "core/process_state.hpp"

namespace vexarin::trading {
namespace {

using Key = std::pair<std::string, std::string>;

struct UnrecordedSales {
    std::mutex mutex;
    std::map<Key, RealSaleResult> sales;
};

UnrecordedSales& unrecorded() { return core::state<UnrecordedSales>(); }

}  // namespace

void keep_unrecorded_sale(const std::string& trade_id, const std::string& step_id, RealSaleResult sale) {
    UnrecordedSales& r = unrecorded();
    std::lock_guard lock(r.mutex);
    // A later sale under the same pair replaces the earlier one.
    r.sales.insert_or_assign(Key{trade_id, step_id}, std::move(sale));
}

std::optional<RealSaleResult> find_unrecorded_sale(const std::string& trade_id, const std::string& step_id) {
    UnrecordedSales& r = unrecorded();
    std::lock_guard lock(r.mutex);
    const auto found = r.sales.find(Key{trade_id, step_id});
    if (found == r.sales.end()) return std::nullopt;
    // A copy made under the lock, so a later forget cannot invalidate it; the entry itself stays
    // until it is forgotten.
    return found->second;
}

void forget_unrecorded_sale(const std::string& trade_id, const std::string& step_id) {
    UnrecordedSales& r = unrecorded();
    std::lock_guard lock(r.mutex);
    r.sales.erase(Key{trade_id, step_id});
}

}  // namespace vexarin::trading
