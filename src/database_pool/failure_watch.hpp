// The failures a write request's answer carries, seen by the write worker's
// health while the worker serves that request: every write that fails for
// want of space or with an I/O error is counted and reported, not only the
// feed trades whose failures the worker handles itself.
#pragma once

#include "core/result.hpp"

namespace vexarin::database_pool {

class WriteHealth;

// Installed by the write worker around one request on its own thread; none
// is installed anywhere else, so answers of the read worker are never seen.
class FailureWatch {
public:
    explicit FailureWatch(WriteHealth* health);
    ~FailureWatch();
    FailureWatch(const FailureWatch&) = delete;
    FailureWatch& operator=(const FailureWatch&) = delete;

    // Whether the request failed with a fault of the store (counted here or
    // by the worker itself).
    bool saw_storage_fault() const;

private:
    WriteHealth* previous_;
    bool previous_seen_;
};

// An answer is sent with `error`: the watching health counts it, unless the
// worker has already counted this request's failure itself.
void note_failed_answer(const core::Error& error);

// Called by the health when it counts a failure on this thread.
void note_counted_failure();

}  // namespace vexarin::database_pool
