/*
 * Estimates a token record's memory as its fixed size plus the heap blocks of its string members.
 */
#include "model/live_token_bytes.hpp"

#include <optional>
#include <string>

namespace vexarin::model {
namespace {

// A string's heap block, when its text does not fit the string itself.
std::size_t heap_of(const std::string& text) {
    // An empty string's capacity is the size of the library's inline buffer. A larger capacity
    // means a heap block, counted with one byte for the terminator: capacity 30 counts as 31.
    const std::size_t inline_capacity = std::string().capacity();
    return text.capacity() > inline_capacity ? text.capacity() + 1 : 0;
}

std::size_t heap_of(const std::optional<std::string>& text) { return text ? heap_of(*text) : 0; }

}  // namespace

// A string member added to the record must join one of these lists, or its heap goes uncounted.
std::size_t memory_bytes(const LiveTokenData& t) {
    std::size_t bytes = sizeof(LiveTokenData);
    for (const std::string* text : {&t.mint, &t.price_formatted, &t.change24h_formatted, &t.volume_formatted,
                                    &t.market_cap_formatted, &t.liquidity_formatted, &t.transactions_formatted,
                                    &t.zone_category, &t.age_formatted, &t.last_activity_formatted}) {
        bytes += heap_of(*text);
    }
    for (const std::optional<std::string>* text :
         {&t.name, &t.symbol, &t.image, &t.twitter, &t.telegram, &t.website, &t.risk_level, &t.macd_signal}) {
        bytes += heap_of(*text);
    }
    return bytes;
}

}  // namespace vexarin::model
