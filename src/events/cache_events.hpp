// The events of the token cache's load and of its candles. Every payload is
// a JSON object with its keys in byte order.
//
//   cache-init-progress  {action, current, mint, percentage, symbol, total}
//   cache-init-complete  {action, successfully_loaded, timestamp, top_score, total_processed}
//   cache-cleared        {count, timestamp, tokens}
//   cache-force-refresh  {metadata_count, timestamp}
//   candle-closed        {comprehensive_score, mint, rsi_value, timestamp}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "events/event.hpp"

namespace vexarin::events {

// Token `current` of `total` (1-based, current <= total) is being loaded;
// `mint` as the progress shows it, `symbol` "UNK" when the token has none.
Event cache_init_progress(std::uint64_t current, std::uint64_t total, std::string_view mint,
                          const std::optional<std::string>& symbol);

// The load finished: `total` tokens tried, `loaded` of them cached, the best
// score among them (0 for none; null when not finite).
Event cache_init_complete(std::uint64_t total, std::int64_t loaded, double top_score, std::int64_t now_ms);

// The cache is empty after a load of an empty store.
Event cache_cleared(std::int64_t now_ms);

// The front end should reload its token list of `metadata_count` tokens.
Event cache_force_refresh(std::uint64_t metadata_count, std::int64_t now_ms);

// A candle of the mint closed; a missing or non-finite number is null.
core::Json candle_closed_payload(const std::string& mint, std::optional<double> rsi_value,
                                 std::optional<double> comprehensive_score, std::int64_t timestamp_ms);
Event candle_closed(const std::string& mint, std::optional<double> rsi_value,
                    std::optional<double> comprehensive_score, std::int64_t timestamp_ms);

}  // namespace vexarin::events
