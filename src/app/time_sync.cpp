/*
 * Finds how far the machine's clock is from network time and stores the difference in a shared
 * TimeSyncState. The long-running loop first tests connectivity and then calls sync_time at once
 * and on each tick. sync_time goes from NTP to single HTTP asks to a capped parallel round, and
 * moves on only while no answer has been gathered. An ordinary failure travels as a result value,
 * so the next source can be tried, while a cancellation travels as an exception and unwinds the
 * whole service. Atomics in the state object carry the outcome to status readers.
 */
#include "app/time_sync.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <tuple>
#include <vector>

#include "core/own_strand.hpp"
#include "core/wall_clock.hpp"
#include "core/interval.hpp"
#include "core/number_text.hpp"
#include "events/time_sync_events.hpp"

namespace vexarin::app {
namespace {

// Cycles between two "maintenance" lines: about three hours.
constexpr std::int64_t kMaintenanceLineEvery = 12;

std::string seconds_text(std::int64_t millis, int decimals) {
    return core::format_fixed(static_cast<double>(millis) / 1000.0, decimals);
}

bool is_cancellation(const boost::system::system_error& e) { return e.code() == asio::error::operation_aborted; }

// One source's answer, with anything it threw turned into an error text
// (cancellation still ends the caller).
template <typename T>
core::Task<core::Result<T>> guarded(core::Task<core::Result<T>> query, std::string_view failure_prefix) {
    // The string_view prefix is read only after the query has ended, so it must outlive the wait;
    // the callers here pass literals.
    try {
        co_return co_await std::move(query);
    } catch (const boost::system::system_error& e) {
        // This handler stands before the std::exception one because system_error derives from it.
        // If a cancellation became an error text, the loops over servers would take it for one
        // dead source and ask the next.
        if (is_cancellation(e)) throw;
        co_return core::Error{std::string(failure_prefix) + e.what()};
    } catch (const std::exception& e) {
        co_return core::Error{std::string(failure_prefix) + e.what()};
    }
}

// Takes the shared pointer and the URL by value, so the coroutine's own frame keeps both alive
// when ask_all_http spawns it as a separate operation. The error text is dropped here: callers
// learn only that this URL gave no time.
core::Task<std::optional<std::int64_t>> ask_one(std::shared_ptr<TimeQueries> queries, std::string url) {
    core::Result<std::int64_t> time = co_await guarded(queries->http_time(std::move(url)), "");
    if (!time) co_return std::nullopt;
    co_return *time;
}

// The parallel asks against their cap; only on a strand of its own
// (core/own_strand.hpp), as the two may otherwise end on two threads at once.
using CappedAsks = std::tuple<std::array<std::size_t, 2>, std::exception_ptr, std::vector<std::int64_t>, std::exception_ptr>;
core::Task<CappedAsks> race_against_cap(core::Task<std::vector<std::int64_t>> asking, core::Task<void> cap) {
    const auto executor = co_await asio::this_coro::executor;
    // The first operation to finish cancels the other, and the group completes once both have
    // ended. The index in order[0] names the winner by its place in this call: 0 is the asking, 1
    // the cap. Swapping the two arguments would turn sync_time's check around.
    auto [order, ask_error, times, timer_error] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(asking), asio::deferred),
                                                         asio::co_spawn(executor, std::move(cap), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    co_return CappedAsks{order, ask_error, std::move(times), timer_error};
}

}  // namespace

// The clock pointer is dereferenced without a check, so it must not be null. Clock, output and
// state are kept as references and have to outlive this object; null output or state selects the
// process-wide one.
TimeSync::TimeSync(TimeSyncConfig config, std::shared_ptr<TimeQueries> queries, TimeSyncDeps deps)
    : config_(std::move(config)),
      queries_(std::move(queries)),
      clock_(*deps.clock),
      raw_clock_(deps.raw_clock ? std::move(deps.raw_clock) : RawClock(&core::raw_now_millis)),
      events_(std::move(deps.events)),
      output_(deps.output ? *deps.output : console_time_sync_output()),
      state_(deps.state ? *deps.state : process_time_sync_state()) {}

void TimeSync::print(std::string_view text) const { output_.line(text); }

void TimeSync::emit(const events::Event& event) const {
    if (events_) events_(event.name, event.payload);
}

std::int64_t TimeSync::raw_now() const { return raw_clock_(); }

core::Task<void> TimeSync::run() {
    // Settings that name no time server mean "do not synchronise" (the tests
    // and machines without outside access): the machine's clock is used as
    // it is, and no connectivity alarm is raised.
    if (config_.ntp_servers.empty() && config_.http_urls.empty()) {
        print("⏰ Time synchronisation is off (no time servers set) - using the system clock");
        co_return;
    }
    // No site to test connectivity with: the time servers themselves tell.
    core::Status reachable = core::Status::success();
    if (!config_.connectivity_urls.empty()) reachable = co_await test_connectivity();
    if (!reachable) {
        print(clock_not_synchronised_line(reachable.error()));
        emit(events::no_internet_critical_error(reachable.error()));
        co_return;  // the agent runs on the machine's clock until restarted
    }

    print("⏰ Performing initial time synchronization...");
    core::Status first = co_await sync_time();
    if (first) {
        // The report reads the offset back from the state rather than the fresh measurement. They
        // can differ by up to a second, because sync_time leaves a stored offset alone when it is
        // that close.
        const TimeSyncStatus status = TimeSyncStatus::of(state_, raw_clock_);
        if (status.is_drifted) {
            print(fmt::format("⚠️  WARNING: Clock is drifted by {} seconds!",
                              core::format_fixed(status.offset_seconds, 2)));
        } else {
            print(fmt::format("✅ Time synchronized successfully! Offset: {}s",
                              core::format_fixed(status.offset_seconds, 2)));
        }
    } else {
        print("⚠️  Time servers unavailable, using local system time");
        // sync_time changes nothing when its cap runs out, so the first run settles on offset 0
        // here. Failures in the loop below have no such step, and a previously learned offset
        // stays in force.
        state_.offset.store(0, std::memory_order_relaxed);
        state_.last_sync.store(raw_now(), std::memory_order_relaxed);
    }

    // The first tick is due at once, so the first cycle follows right away.
    core::Interval every(clock_, kTimeSyncPeriod);
    for (;;) {
        co_await every.tick();
        ++cycles_;
        // A failed synchronisation returns a status and only moves the counters. The loop has no
        // exit of its own; it ends by an exception, such as a cancellation during a wait.
        core::Status synced = co_await sync_time();
        if (synced) {
            failures_ = 0;
            if (cycles_ % kMaintenanceLineEvery == 0) {
                const bool via_ntp = state_.offset.load(std::memory_order_relaxed) != 0;
                print(fmt::format("✅ Time sync maintenance via {} (#{} cycles)", via_ntp ? "NTP" : "HTTP", cycles_));
            }
            continue;
        }
        const std::uint32_t before = failures_;
        // The count stops at its maximum, since wrapping to 0 would bring the three warnings round
        // again.
        if (failures_ < UINT32_MAX) ++failures_;
        // The 3rd, 10th and 50th failed cycle in a row.
        if (before == 2) print("⚠️  Time sync issues detected, increasing sync frequency");
        if (before == 9) print("⚠️  Persistent time sync issues, using local time");
        if (before == 49) print("⚠️  Long-term time sync degraded, consider checking network");
    }
}

core::Task<core::Status> TimeSync::test_connectivity() {
    // Nothing is said about a site that does not answer: either a later one
    // does (said below), or none does and the caller says so in its one line.
    for (std::size_t i = 0; i < config_.connectivity_urls.size(); ++i) {
        core::Status answered = co_await guarded(queries_->reach(config_.connectivity_urls[i]), "");
        if (!answered) continue;
        // Positions are counted from 1: if the first site is silent and the second answers, i is 1
        // and the line says endpoint 2. An answer from the first site prints nothing.
        if (i > 0) print(fmt::format("🌐 Internet connectivity confirmed via endpoint {}", i + 1));
        co_return core::Status::success();
    }
    co_return core::Status::failure("Unable to connect to any test endpoint - internet may be unavailable");
}

core::Task<core::Result<NtpAnswer>> TimeSync::try_ntp_sync() {
    for (const auto& server : config_.ntp_servers) {
        core::Result<NtpAnswer> answer = co_await guarded(queries_->ntp(server), "NTP task failed: ");
        if (!answer) {
            print(fmt::format("⚡ NTP server {} failed: {}", server, answer.error()));
            continue;
        }
        // A slow answer is reported but still used: 1000 ms passes silently, 1001 ms prints the
        // line.
        if (answer->latency_millis > 1000) print(fmt::format("⚠️  High NTP latency: {}ms", answer->latency_millis));
        // The exchange reads and sets the flag in one step, so the line appears once per state
        // object, however many synchronisations follow.
        if (!state_.first_success_logged.exchange(true, std::memory_order_relaxed)) {
            print("⏰ Time synchronized via NTP Pool (most accurate)");
        }
        co_return answer;
    }
    print("⚠️  NTP unavailable, falling back to HTTP APIs...");
    co_return core::Error{"All NTP servers unavailable"};
}

core::Task<std::vector<std::int64_t>> TimeSync::ask_all_http() {
    const auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, ask_one(queries_, std::string()), asio::deferred));
    // The operations are deferred: nothing is sent while the vector is filled, and the group
    // starts them all together. The element type comes from a decltype whose operand is never
    // evaluated, so the empty URL there is not asked.
    std::vector<Op> ops;
    ops.reserve(config_.http_urls.size());
    for (const auto& url : config_.http_urls) ops.push_back(asio::co_spawn(executor, ask_one(queries_, url), asio::deferred));
    // Waiting for all means one quick or failed ask does not cancel the rest. Errors and answers
    // are indexed by launch position, so entry i of both belongs to URL i, while the order array
    // tells who finished when.
    auto [order, errors, answers] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    std::vector<std::int64_t> times;  // in URL order
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!errors[i] && answers[i]) times.push_back(*answers[i]);
    }
    co_return times;
}

core::Task<core::Status> TimeSync::sync_time() {
    std::vector<std::int64_t> results;

    core::Result<NtpAnswer> ntp = co_await try_ntp_sync();
    if (ntp) results.push_back(ntp->server_time_millis);

    const auto& urls = config_.http_urls;
    // The empty check in the condition does two jobs: it skips the HTTP services altogether after
    // an NTP answer, and it ends the loop at the first HTTP answer. Up to this point there is at
    // most one result.
    for (std::size_t i = 0; results.empty() && i < urls.size(); ++i) {
        std::optional<std::int64_t> time = co_await ask_one(queries_, urls[i]);
        if (time) {
            results.push_back(*time);
        } else if (i + 1 < urls.size()) {
            print(fmt::format("⚡ Server {} failed, trying next...", i + 1));
        }
    }

    // With a single URL a parallel round would merely repeat the ask that has just failed, so it
    // takes at least two.
    if (results.empty() && urls.size() >= 2) {
        print("🔄 Trying all servers in parallel as fallback...");
        auto racing = race_against_cap(ask_all_http(), clock_.sleep_for(kParallelPhaseCap));
        auto on_strand = core::on_own_strand(std::move(racing));
        auto [order, ask_error, times, timer_error] = co_await std::move(on_strand);
        if (order[0] == 1) {
            // The cap came first, or we ourselves were cancelled.
            if (timer_error) std::rethrow_exception(timer_error);
            co_return core::Status::failure("All time servers timed out after extended attempt");
        }
        // A cancellation from outside reaches both operations and either may finish first, so the
        // asking's exception has to be passed on here just as the timer's is above.
        if (ask_error) std::rethrow_exception(ask_error);
        results = std::move(times);
    }

    if (results.empty()) {
        if (!state_.fallback_warned.exchange(true, std::memory_order_relaxed)) {
            print(fmt::format("⚠️  All time servers unavailable (NTP + {} HTTP APIs attempted)", urls.size()));
            print("🔄 Continuing with local system time - trading functionality preserved");
        }
        // Having no source counts as a completed synchronisation: a learned offset, say 5000 ms,
        // is dropped for 0, the time is stamped, and the success makes run() reset its failure
        // count. Only the cap running out adds to that count.
        state_.offset.store(0, std::memory_order_relaxed);
        state_.last_sync.store(raw_now(), std::memory_order_relaxed);
        co_return core::Status::success();
    }

    // The upper median: for an even count, the upper of the two middle values.
    std::sort(results.begin(), results.end());
    // One result gives index 0, three give index 1 and four give index 2, the third smallest.
    const std::int64_t server_time = results[results.size() / 2];
    const std::int64_t now = raw_now();
    // Outside values: an absurd time saturates rather than overflowing.
    const std::int64_t offset = core::checked_sub(server_time, now).value_or(server_time < 0 ? INT64_MIN : INT64_MAX);

    const std::int64_t current = state_.offset.load(std::memory_order_relaxed);
    const std::optional<std::int64_t> moved = core::checked_sub(offset, current);
    // The comparison is with the stored offset, not the last measurement, so a slow drift adds up
    // until it crosses the limit. From a stored 0, a measured 1000 is ignored and 1001 replaces
    // it. A difference too large to compute counts as a big move.
    if (!moved || *moved > kOffsetReplaceMillis || *moved < -kOffsetReplaceMillis) {
        state_.offset.store(offset, std::memory_order_relaxed);
        print(fmt::format("⏰ Time offset updated: {}s (from {} servers)", seconds_text(offset, 2), results.size()));
    }
    state_.last_sync.store(now, std::memory_order_relaxed);

    // The alarm judges the fresh measurement, whether or not it was stored, so it sounds again in
    // each cycle while the clock stays more than 30 s off.
    if (offset > kDriftAlarmMillis || offset < -kDriftAlarmMillis) {
        output_.error_line(fmt::format("🚨 CLOCK DRIFT ALARM: Local clock is {} seconds off!", seconds_text(offset, 2)));
        const std::int64_t stored = state_.offset.load(std::memory_order_relaxed);
        const std::int64_t raw = raw_now();
        // The second value is the corrected present time, raw clock plus stored offset; should
        // that sum overflow, the raw time is sent instead.
        emit(events::clock_drift_warning(offset, core::checked_add(raw, stored).value_or(raw)));
    }
    co_return core::Status::success();
}

}  // namespace vexarin::app
