/*
 * Builds the record in two steps: the whole struct is zeroed, then identity, links and display
 * texts are filled in, so a field not assigned here keeps its zero or absent value.
 */
#include "cache/rebuild_start_record.hpp"

namespace vexarin::cache {

model::LiveTokenData create_default_live_token_data(const std::string& mint,
                                                       const model::TokenMetadata& metadata) {
    // Value-initialised: numbers 0, optionals absent, should_animate false.
    model::LiveTokenData record{};
    record.mint = mint;
    record.name = metadata.name;
    record.symbol = metadata.symbol;
    record.image = metadata.image;
    record.twitter = metadata.twitter;
    record.telegram = metadata.telegram;
    record.website = metadata.website;
    // Zeroing the numbers gives no display text, so each formatted field needs its own line here.
    record.price_formatted = "$0.00";
    record.volume_formatted = "$0.00";
    record.market_cap_formatted = "$0.00";
    record.liquidity_formatted = "$0.00";
    record.change24h_formatted = "0%";
    record.transactions_formatted = "0";
    record.zone_category = "SAFE";
    record.age_formatted = "0s";
    record.last_activity_formatted = "0s";
    return record;
}

}  // namespace vexarin::cache
