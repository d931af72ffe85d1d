#include "swap/sales_under_way.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "core/process_state.hpp"

namespace vexarin::swap {
namespace {

// Each claimed trade, with the signature of the sale being confirmed that
// holds it (empty: a seller holds it).
struct Claimed {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> ids;
};

Claimed& claimed() { return core::state<Claimed>(); }

}  // namespace

SaleClaim::~SaleClaim() {
    if (!held_) return;
    Claimed& c = claimed();
    std::lock_guard lock(c.mutex);
    c.ids.erase(trade_id_);
}

std::optional<SaleClaim> claim_sale(std::string trade_id, std::string confirming) {
    Claimed& c = claimed();
    std::lock_guard lock(c.mutex);
    if (!c.ids.emplace(trade_id, std::move(confirming)).second) return std::nullopt;
    return std::optional<SaleClaim>(std::in_place, std::move(trade_id));
}

bool sale_under_way(std::string_view trade_id) {
    Claimed& c = claimed();
    std::lock_guard lock(c.mutex);
    return c.ids.find(trade_id) != c.ids.end();
}

}  // namespace vexarin::swap
