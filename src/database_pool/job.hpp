// A request to the pool is a job: one struct that says, in one place, which
// worker serves it, its name in log lines, the type of its answer and what it
// runs on that worker's connection.
//
//   struct GetTradeStats {
//       static constexpr Worker worker = Worker::read;
//       static constexpr std::string_view name = "GetTradeStats";
//       using Answer = model::TradeStats;
//       core::Result<Answer> run(JobContext& c) {
//           return prefixed<Answer>("Get trade stats failed: ", database::get_trade_stats_filtered(c.db, std::nullopt));
//       }
//   };
//
// The pool sends it to its worker (pool.hpp): `co_await pool.request(job)`.
// A job lives beside the folder that sends it (trades/close_jobs.hpp, …);
// the shared ones here (trade_read_jobs.hpp, token_jobs.hpp, …).
//
// What a write job may say besides (all optional):
// - `CacheScope cache_scope() const`: the cached answers it can change
//   (read_caches.hpp), or `static constexpr bool keeps_read_caches = true`
//   when it changes none; without either, every cached answer is forgotten
//   around it.
// - `static constexpr bool groupable = true` with `core::Status write(Database&)`
//   and `core::Result<Answer> answer(core::Status)`: it may join the group
//   commit of the feed trades and plain writes queued beside it; `write` may
//   run again when a group is retried one by one, `answer` runs once after
//   the commit. Groupable writes change no cached row. Optionally
//   `static constexpr bool stores_feed_trade = true` (a committed one asks
//   for a statistics refresh) and `void failed_in_group(WriteHealth&, const core::Error&)`
//   (a failure inside a committed group; the default counts it as a failed write).
// - `void answered(bool delivered, const core::Result<Answer>&)`: runs once
//   the answer is sent; `delivered` is false when its caller had stopped
//   waiting.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/result.hpp"
#include "database_pool/failure_watch.hpp"
#include "database_pool/read_caches.hpp"

namespace vexarin::database {
class Database;
}

namespace vexarin::database_pool {

class FollowUps;
class WriteHealth;

enum class Worker { read, write };

// What a job's body reaches on its worker.
struct JobContext {
    database::Database& db;
    // The pool's cached answers: filled by reads, kept true by writes. May be
    // null (no caching).
    ReadCaches* caches = nullptr;
    // What follows successful writes (events, token cache); may be null.
    FollowUps* follow_ups = nullptr;
    // The write worker's account of failing writes and held feed trades;
    // null on the read worker.
    WriteHealth* health = nullptr;
};

template <typename J>
concept Job = std::move_constructible<J> && requires(J& job, JobContext& context) {
    { J::worker } -> std::convertible_to<Worker>;
    { J::name } -> std::convertible_to<std::string_view>;
    typename J::Answer;
    { job.run(context) } -> std::same_as<core::Result<typename J::Answer>>;
};

// A job its worker `W` serves.
template <typename J, Worker W>
concept JobFor = Job<J> && (J::worker == W);

template <typename J>
concept GroupableJob = JobFor<J, Worker::write> && requires(J& job, database::Database& db, core::Status outcome) {
    requires J::groupable;
    { job.write(db) } -> std::same_as<core::Status>;
    { job.answer(std::move(outcome)) } -> std::same_as<core::Result<typename J::Answer>>;
};

// The store's value (converted to the answer's type) or its error behind the
// job's prefix: "{prefix}{error}", of the error's kind.
template <typename T, typename U>
core::Result<T> prefixed(std::string_view prefix, core::Result<U> result) {
    if (!result) {
        const core::Error error = result.take_error();
        note_failed_answer(error);
        return core::Error{fmt::format("{}{}", prefix, error.message), error.kind};
    }
    if constexpr (std::is_same_v<T, U>) {
        return result;
    } else if constexpr (std::is_void_v<T>) {
        return core::Result<void>();
    } else if constexpr (std::is_void_v<U>) {
        return core::Result<T>(T{});
    } else {
        return core::Result<T>(static_cast<T>(std::move(*result)));
    }
}

// An error answer: "{prefix}{error}", of the error's kind.
template <typename T>
core::Result<T> failed(std::string_view prefix, const core::Error& error) {
    note_failed_answer(error);
    return core::Error{fmt::format("{}{}", prefix, error.message), error.kind};
}

// The store's own result, its failure noted as an answer's (no prefix).
template <typename T>
core::Result<T> noted(core::Result<T> result) {
    if (!result) note_failed_answer(result.take_error());
    return result;
}

}  // namespace vexarin::database_pool
