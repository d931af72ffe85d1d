// Clock synchronisation: keeps core::time_offset() (and with it core::now_millis) in line
// with network time.
//
// The service first checks that the internet can be reached at all; when it
// cannot, it prints one line that the clock is not synchronised, tells the
// front end ("critical-error") and stops for good.
// Otherwise it synchronises at once and then every 900 s. One
// synchronisation asks the NTP servers one after the other and takes the
// first answer; only when all fail does it ask the HTTP time services, first
// one after the other and then all at once (the upper median of what answers,
// within 12 s). A learned offset replaces the current one only when the two
// differ by more than a second; an offset beyond 30 s raises
// "time-sync-warning". When no source answers at all the agent falls back to
// the machine's clock (offset 0) and goes on trading. Progress goes to
// standard output as whole lines (the drift alarm to standard error).
//
// To start it for the process: co_spawn(executor, run_time_sync(app), detached).
#pragma once

#include "app/settings.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ntp_query.hpp"
#include "app/time_sources.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace vexarin::events {
struct Event;
}

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::app {

inline constexpr std::chrono::seconds kTimeSyncPeriod{900};
inline constexpr std::chrono::seconds kParallelPhaseCap{12};
// The offset is replaced only when it moves by more than this.
inline constexpr std::int64_t kOffsetReplaceMillis = 1000;
// An offset beyond this raises the drift alarm.
inline constexpr std::int64_t kDriftAlarmMillis = 30'000;
// A synchronisation older than this no longer counts as synced.
inline constexpr std::int64_t kSyncedWindowMillis = 600'000;

// The machine's UTC clock in Unix milliseconds (core::raw_now_millis unless a test
// says otherwise).
using RawClock = std::function<std::int64_t()>;

// What the synchronisation keeps between runs. The process has one, whose
// offset is core::time_offset(); tests make their own. All fields are single atomic
// values with relaxed ordering: the service is their only writer.
class TimeSyncState {
public:
    explicit TimeSyncState(std::atomic<std::int64_t>& offset_target) : offset(offset_target) {}
    TimeSyncState(const TimeSyncState&) = delete;
    TimeSyncState& operator=(const TimeSyncState&) = delete;

    std::atomic<std::int64_t>& offset;
    // Raw-clock time of the last completed synchronisation; 0: never.
    std::atomic<std::int64_t> last_sync{0};
    // The once-per-process console lines have been printed.
    std::atomic<bool> first_success_logged{false};
    std::atomic<bool> fallback_warned{false};
};

TimeSyncState& process_time_sync_state();

struct TimeSyncStatus {
    // "Not synchronized", "Synchronized but drifted (31.0s)" or "Synchronized and accurate".
    std::string message;
    double offset_seconds = 0;
    // Whole seconds since the last synchronisation; -1 when there was none.
    std::int64_t seconds_since_sync = -1;
    // Synchronised less than 10 minutes ago.
    bool is_synced = false;
    // The offset is beyond 30 s.
    bool is_drifted = false;

    // The process's state on the machine's clock.
    static TimeSyncStatus current();
    static TimeSyncStatus of(const TimeSyncState& state, const RawClock& raw_clock);
};

// Where the service gets its answers. The real ones ask the network
// (NetworkTimeQueries); tests answer from a script.
class TimeQueries {
public:
    virtual ~TimeQueries() = default;
    virtual core::Task<core::Result<NtpAnswer>> ntp(std::string server) = 0;
    virtual core::Task<core::Result<std::int64_t>> http_time(std::string url) = 0;
    // Success when the site answered at all, whatever the status.
    virtual core::Task<core::Status> reach(std::string url) = 0;
};

class NetworkTimeQueries final : public TimeQueries {
public:
    // HTTP requests: `http_total` per request (connecting, sending, reading
    // the whole body) and `http_connect` to connect. Time services are asked
    // with the User-Agent "Vexarin/1.0", connectivity sites without one.
    explicit NetworkTimeQueries(NtpQueryOptions ntp = {},
                                std::chrono::milliseconds http_total = std::chrono::seconds(8),
                                std::chrono::milliseconds http_connect = std::chrono::seconds(5));

    core::Task<core::Result<NtpAnswer>> ntp(std::string server) override;
    core::Task<core::Result<std::int64_t>> http_time(std::string url) override;
    core::Task<core::Status> reach(std::string url) override;

private:
    NtpQueryOptions ntp_;
    net::HttpClient probe_client_;
    net::HttpClient time_client_;
};

// Where the console lines go; stdout/stderr unless a test records them.
class TimeSyncOutput {
public:
    virtual ~TimeSyncOutput() = default;
    virtual void line(std::string_view text) = 0;        // standard output
    virtual void error_line(std::string_view text) = 0;  // standard error
};

TimeSyncOutput& console_time_sync_output();

// Delivers an event to the front end; an empty sink drops events.
using TimeEventSink = std::function<void(std::string_view event, const core::Json& payload)>;

// Emits through `app`, or when it is null through the handle the registry
// holds at that moment (skipped when there is none). Failures are ignored.
TimeEventSink app_event_sink(std::shared_ptr<shell::AppHandle> app);

struct TimeSyncConfig {
    std::vector<std::string> ntp_servers;
    std::vector<std::string> http_urls;
    std::vector<std::string> connectivity_urls;

    static TimeSyncConfig defaults(std::string_view timezonedb_key = kDefaultTimezoneDbKey);
    // The defaults, with each list replaced by its setting when present
    // (TIME_SYNC_NTP_SERVERS, TIME_SYNC_HTTP_URLS, TIME_SYNC_CONNECTIVITY_URLS:
    // comma-separated; an empty value means none).
    static TimeSyncConfig from_settings(const SettingsMap& settings);
};

struct TimeSyncDeps {
    core::Clock* clock = &core::system_clock();  // intervals and the 12 s cap
    RawClock raw_clock;                          // empty: core::raw_now_millis
    TimeEventSink events;                        // empty: events are dropped
    TimeSyncOutput* output = nullptr;            // null: the console
    TimeSyncState* state = nullptr;              // null: the process's state
};

class TimeSync {
public:
    TimeSync(TimeSyncConfig config, std::shared_ptr<TimeQueries> queries, TimeSyncDeps deps = {});

    // The service: connectivity test, first synchronisation, then one cycle
    // at once and every 900 s for ever. Ends only after a failed
    // connectivity test (or when cancelled).
    core::Task<void> run();

    // Success as soon as one connectivity site answers, in order; else
    // "Unable to connect to any test endpoint - internet may be unavailable".
    core::Task<core::Status> test_connectivity();

    // One synchronisation. Fails only with "All time servers timed out after
    // extended attempt" (the parallel phase ran out of its 12 s), and then
    // changes nothing; finding no source at all is a success (offset 0).
    core::Task<core::Status> sync_time();

    // The first NTP server that answers, in order; else "All NTP servers unavailable".
    core::Task<core::Result<NtpAnswer>> try_ntp_sync();

    // Cycles run by the service after the first synchronisation, and the
    // failed ones in a row.
    std::int64_t cycles() const { return cycles_; }
    std::uint32_t consecutive_failures() const { return failures_; }

private:
    core::Task<std::vector<std::int64_t>> ask_all_http();
    void print(std::string_view text) const;
    void emit(const events::Event& event) const;
    std::int64_t raw_now() const;

    TimeSyncConfig config_;
    std::shared_ptr<TimeQueries> queries_;
    core::Clock& clock_;
    RawClock raw_clock_;
    TimeEventSink events_;
    TimeSyncOutput& output_;
    TimeSyncState& state_;
    std::int64_t cycles_ = 0;
    std::uint32_t failures_ = 0;
};

// The console line of a failed connectivity test: the clock stays the
// machine's own, and everything else runs as usual.
std::string clock_not_synchronised_line(std::string_view error);

// The process's service: the default sources (the time-zone database key
// from the settings file), core::time_offset(), the machine's clocks, events through
// `app` (or the registry's handle when null). Runs for the life of the
// process; start it detached from the start-up task and do not wait for it.
core::Task<void> run_time_sync(std::shared_ptr<shell::AppHandle> app);

}  // namespace vexarin::app
