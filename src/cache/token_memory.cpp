#include "cache/token_memory.hpp"

#include "cache/trade_window_registry.hpp"
#include "model/live_token_bytes.hpp"

namespace vexarin::cache {

// Other per-mint state of the cache (candle starts, the trading bridge's
// copies, expiring values) keeps bounds of its own and is not freed when the
// token is evicted, so counting it here would evict tokens without giving
// that memory back.
std::size_t cached_token_bytes(const std::string& mint, const model::LiveTokenData& record) {
    return model::memory_bytes(record) + trade_windows().memory_bytes_of(mint);
}

}  // namespace vexarin::cache
