/*
 * Packs the caller's write counters into the failure and recovery events; no count is kept or
 * checked here, so both calls must be given figures from the same spell.
 */
#include "events/storage_events.hpp"

#include <string>

namespace vexarin::events {

Event database_write_error(std::uint64_t failed, std::uint64_t held, std::string_view message) {
    return {"database-write-error",
            core::Json{{"failed", failed}, {"held", held}, {"message", std::string(message)}}};
}

Event database_write_recovered(std::uint64_t failed, std::uint64_t stored, std::uint64_t dropped) {
    return {"database-write-recovered", core::Json{{"dropped", dropped}, {"failed", failed}, {"stored", stored}}};
}

}  // namespace vexarin::events
