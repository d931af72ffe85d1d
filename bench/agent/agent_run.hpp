// One run of the agent benchmark: the built agent started as a process of its
// own (headless, a temporary HOME, optionally pinned to some cores), the
// loopback market announcing its tokens and playing trades at a steady rate,
// and a page on the agent's event socket timing each trade from its send to
// the first token update that covers it (coverage.hpp), while a command is
// asked every few tens of milliseconds.
//
// A run goes: start the market and the agent; open a page (the one-time code
// traded for a secret, the event socket listening for token updates); wait
// for the agent's feed subscription; ask what the radar page asks when it
// opens (the radar's live updates started among it); announce every token; warm up: a trade of
// every token not yet followed, again each second, until each was covered
// (the agent follows a token's trades only once its metadata is stored, and
// drops those before); then the measured session; then wait for the stragglers
// (at most the settle time); then stop the agent with SIGTERM and count the
// session's trades in its database.
#pragma once

#include <sched.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vexarin::bench {

struct RunOptions {
    double rate = 2000;     // trades a second
    int tokens = 1000;
    double seconds = 10;    // of the measured session
    std::uint64_t seed = 7;
    double settle_seconds = 10;    // at most, after the session, for the last updates
    double warm_up_limit_seconds = 300;
    std::optional<cpu_set_t> agent_cores;  // none: wherever the system puts it
    std::optional<cpu_set_t> bench_cores;  // none: the cores the agent does not get
    std::string command = "get_feed_connection_status";
    std::chrono::milliseconds command_every{50};
    // Keep the agent's HOME (its log and database) for a look afterwards.
    bool keep_home = false;
    // The buy worker's cadence set through the settings commands before the
    // session: 0 for "live" (a scan on every token update), else "timeframe"
    // candles of that many seconds. None: the configuration the agent starts with.
    std::optional<std::uint64_t> timeframe_seconds;
    // The agent's resident memory sampled this often during the session (and
    // once at its start and end); 0: not sampled.
    double rss_every_seconds = 0;
};

// The agent's resident memory at one moment of the session (/proc status):
// in all, its anonymous part (heap, stacks, SQLite's page caches) and what
// files it maps (the binary, the log's index).
struct RssSample {
    double at_s = 0;  // from the session's start
    double rss_mib = 0, anon_mib = 0, file_mib = 0;
};

struct RunResult {
    // What was asked.
    double rate = 0;
    int tokens = 0;
    double seconds = 0;
    std::string agent_cores;  // as the agent's /proc status lists them
    std::string bench_cores;
    // The session.
    double warm_up_seconds = 0;
    std::uint64_t sent = 0;
    double sent_per_second = 0;  // as achieved
    double send_late_max_ms = 0;  // the most a send came after its due time (the market's cores were busy)
    std::optional<double> p50_ms, p99_ms, p999_ms, max_ms;  // none: beyond the uncovered
    double longest_stall_ms = 0;
    double longest_stall_at_s = 0;  // when it began, from the session's start (a periodic job shows by its time)
    // The same moment on the machine's monotonic clock (CLOCK_MONOTONIC, s), to
    // find it in a trace of the agent taken meanwhile (perf record -k mono).
    double longest_stall_at_monotonic_s = 0;
    double covered_at_stop = 0;  // shares, 0..1
    double covered_within_1s = 0;
    double covered_at_end = 0;
    double settled_seconds = 0;  // from the session's end to the last trade covered (or the limit)
    std::uint64_t updates_seen = 0;
    // Commands asked during the session and the settle time.
    std::uint64_t commands = 0;
    std::uint64_t commands_failed = 0;
    double command_p50_ms = 0, command_p99_ms = 0, command_max_ms = 0;
    // The agent.
    double cpu_percent = 0;  // of one core, over the session
    // CPU from the session's start to the run's end (the stragglers' work
    // included) for each trade sent, in ms.
    double cpu_ms_per_trade = 0;
    double peak_rss_mib = 0;
    std::vector<RssSample> rss_over_time;  // with rss_every_seconds
    std::optional<double> switches_per_trade;  // context switches of its threads over the session
    int threads = 0;
    double load_start = 0, load_end = 0;  // one-minute load average
    std::string timeframe;  // the buy worker's cadence during the session ("live", "timeframe 5 s")
    std::optional<std::uint64_t> stored;   // the session's trades found in its database
    std::string exit;                      // "0", "1", "SIGSEGV", …
    std::string home;                      // the agent's HOME when kept
};

core::Result<RunResult> run_agent(const RunOptions& options);

}  // namespace vexarin::bench
