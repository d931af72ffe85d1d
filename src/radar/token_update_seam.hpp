// The radar's token updates for the native side: after each rebuild the radar
// hands the fresh record to the registered listener (the trading system's
// price bus, above the radar, registers itself when it starts). The front
// end hears of the same update through "individual-token-update"; the native
// listener is fed here, in-process, so that nothing a page emits can reach
// the trading machinery.
//
//   radar::set_token_update_listener(listener);   // the trading system's start
//   radar::tell_token_updated(std::move(copy));   // the radar, once the cache holds the rebuild
#pragma once

#include <memory>

#include "model/live_token_data.hpp"

namespace vexarin::radar {

class TokenUpdateListener {
public:
    virtual ~TokenUpdateListener() = default;
    // False while the listener has nobody to pass updates on to: the radar
    // then skips the call (and the copy of the record it implies).
    virtual bool wants_updates() const = 0;
    // Called on the radar's task once the token cache holds the record: must
    // not block.
    virtual void token_updated(model::LiveTokenData token) = 0;
};

// Replaces the registered listener; null unregisters it.
void set_token_update_listener(std::shared_ptr<TokenUpdateListener> listener);
bool token_update_listener_set();

// Whether a listener is registered and wants updates: the radar copies the
// record for it only then.
bool token_updates_wanted();

// Hands the token to the listener when one is registered and wants updates.
void tell_token_updated(model::LiveTokenData token);

}  // namespace vexarin::radar
