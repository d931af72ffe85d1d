#include "swap/sales_under_way.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "core/process_state.hpp"

namespace vexarin::swap {
namespace {

struct Claimed {
    std::mutex mutex;
    std::set<std::string, std::less<>> ids;
};

Claimed& claimed() { return core::state<Claimed>(); }

}  // namespace

SaleClaim::~SaleClaim() {
    if (!held_) return;
    Claimed& c = claimed();
    std::lock_guard lock(c.mutex);
    c.ids.erase(trade_id_);
}

std::optional<SaleClaim> claim_sale(std::string trade_id) {
    Claimed& c = claimed();
    std::lock_guard lock(c.mutex);
    if (!c.ids.insert(trade_id).second) return std::nullopt;
    return std::optional<SaleClaim>(std::in_place, std::move(trade_id));
}

bool sale_under_way(std::string_view trade_id) {
    Claimed& c = claimed();
    std::lock_guard lock(c.mutex);
    return c.ids.find(trade_id) != c.ids.end();
}

}  // namespace vexarin::swap
