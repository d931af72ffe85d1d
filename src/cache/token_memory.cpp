#include "cache/token_memory.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "cache/trade_window_registry.hpp"
#include "model/live_token_bytes.hpp"

namespace vexarin::cache {
namespace {

struct Measures {
    std::shared_mutex mutex;
    std::vector<TokenStateMeasure> all{[](const std::string& mint) { return trade_windows().memory_bytes_of(mint); }};
};

Measures& measures() {
    static Measures m;
    return m;
}

}  // namespace

void add_token_state_measure(TokenStateMeasure measure) {
    if (!measure) return;
    auto& m = measures();
    std::unique_lock lock(m.mutex);
    m.all.push_back(std::move(measure));
}

std::size_t token_state_bytes(const std::string& mint) {
    auto& m = measures();
    std::shared_lock lock(m.mutex);
    std::size_t bytes = 0;
    for (const auto& measure : m.all) bytes += measure(mint);
    return bytes;
}

std::size_t cached_token_bytes(const std::string& mint, const model::LiveTokenData& record) {
    return model::memory_bytes(record) + token_state_bytes(mint);
}

}  // namespace vexarin::cache
