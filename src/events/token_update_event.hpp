// "individual-token-update": one token's live record for the front end and
// for native listeners (the trading system's price listener), and the token
// objects of the radar's token lists, which are the same record without its
// stamp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "events/event.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::events {

// The event's payload, stamped with `now_ms`: the record's keys with the
// front end's names for three of them, "macd_velocity" and "timestamp"
// (72 keys).
core::Json individual_token_update_payload(const model::LiveTokenData& token, std::int64_t now_ms);

// The event as the radar sends it (the payload above).
Event individual_token_update(const model::LiveTokenData& token, std::int64_t now_ms);

// The event as the pool's follow-ups send it after storing a token's
// metadata: the cached record as it is (70 keys, the record's own names, no
// stamp). Listeners of the event read both forms.
Event individual_token_record_update(const model::LiveTokenData& token);

// One token as "cache-radar-sync" lists it: the front end's names, no stamp.
core::Json radar_sync_token(const model::LiveTokenData& token);

// One token as "cache-tokens-updated" lists it: its "cache-radar-sync"
// object without the Bollinger and OBV keys (66 keys).
core::Json live_update_token_object(const model::LiveTokenData& token);

// Set while the token radar initialises: it announces the whole cache itself
// at the end, so single token updates are held back until then. The radar
// sets and clears it (runtime::radar_initialization_in_progress() is this
// flag); the emitter below only reads it.
std::atomic<bool>& radar_initialization_in_progress();

// Emits the event at once, stamped after every other value was taken; every
// call emits one event (no throttling, no merging). While the radar
// initialises it emits nothing and succeeds. The token is held by reference
// and read only once the task is awaited (a task starts suspended, and after
// that never suspends): keep the token alive until then, as awaiting the task
// at once does. Error: "Failed to emit individual token update: {e}" with the
// framework's text.
core::Task<core::Status> emit_individual_token_update(std::shared_ptr<shell::AppHandle> app,
                                                      const model::LiveTokenData& token);

// The same for an event built beforehand by individual_token_update (so the
// record itself need not be kept for it): stamped now and emitted. The caller
// has read the radar's flag before building it.
core::Status emit_prepared_token_update(const shell::AppHandle& app, Event event);

}  // namespace vexarin::events
