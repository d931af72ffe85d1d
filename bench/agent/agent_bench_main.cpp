// vexarin_agent_bench: the running agent's speed as a user meets it, end to
// end. It starts the built agent as a process (headless, a temporary HOME,
// pinned to --agent-cores), plays the loopback market at --rate trades a
// second over --tokens tokens for --seconds, and times, as a page on the
// agent's event socket, each trade from its send to the first
// "individual-token-update" that covers it (see coverage.hpp); it asks a cheap
// command every 50 ms meanwhile. One line per run:
//
//   rate/s, tokens, seconds, the agent's cores (as its /proc status lists them),
//   trades sent per second as achieved, latency p50 / p99 / p99.9 / max (ms;
//   "-" where the percentile falls among trades never covered), the longest
//   stall (ms: the longest time a trade waited while no update covered any
//   waiting trade), the share of trades covered when the feed stopped, within
//   1 s after it and when the run ended (at most --settle seconds after),
//   the command's answer time p50 / p99 (ms) and failures, the agent's CPU over
//   the session (% of one core), its peak resident memory, its CPU per trade
//   sent (ms, from the session's start to the run's end), context switches of
//   its threads per trade over the session, the one-minute load average at the session's start
//   and end, the session's trades found in its database afterwards, and how
//   the agent ended on SIGTERM. With --rss-every S, the agent's resident
//   memory every S seconds of the session follows on lines of their own
//   (in all, anonymous, mapped files; `rss_over_time` in the JSON).
//
//   vexarin_agent_bench --rate 2000 --tokens 1000 --seconds 30 --agent-cores 0-3
//   vexarin_agent_bench --rates 2000,5000,10000 --agent-cores 0-3 --json
//   vexarin_agent_bench --binary /tmp/before/vexarin-aefb5b7 --rate 2000 --agent-cores 0-3
//
// The agent is $VEXARIN_BINARY or --binary, else the one this build made. The
// benchmark and its market run on --bench-cores (by default every core the
// agent does not get). Each rate of --rates gets a fresh agent. --check (for
// the smoke run under CTest) fails unless every run completed, covered and
// stored every trade, the agent stopped with 0, and the JSON report reads back
// whole; it holds no figure to a target. --keep-home keeps the agent's HOME
// (its log and database) and names it on standard error. --timeframe live|S
// sets the buy worker's cadence before the session ("live": a scan on every
// token update; S: "timeframe" candles of S seconds) through the settings
// commands; without it the agent keeps the configuration it starts with. The
// cadence the session ran with is the line's last column.
#include <cstdlib>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "agent_run.hpp"
#include "core/json.hpp"
#include "cores.hpp"
#include "support/agent_process.hpp"

namespace {

using vexarin::bench::RunOptions;
using vexarin::bench::RssSample;
using vexarin::bench::RunResult;
using vexarin::core::Json;

constexpr std::string_view kUsage =
    "usage: vexarin_agent_bench [--binary PATH] [--rate R | --rates R1,R2,...] [--tokens N] [--seconds S]\n"
    "                           [--seed X] [--settle S] [--warm-up-limit S] [--agent-cores LIST]\n"
    "                           [--bench-cores LIST] [--command NAME] [--command-every MS] [--timeframe live|S]\n"
    "                           [--rss-every S] [--keep-home] [--json] [--check]\n";

int usage(const std::string& problem) {
    std::cerr << problem << "\n" << kUsage;
    return 2;
}

std::optional<double> positive(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(value > 0) || value > 1e9) return std::nullopt;
    return value;
}

std::optional<std::vector<double>> rate_list(const std::string& text) {
    std::vector<double> rates;
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto comma = text.find(',', from);
        const auto rate = positive(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!rate) return std::nullopt;
        rates.push_back(*rate);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return rates;
}

std::string ms(const std::optional<double>& value) { return value ? fmt::format("{:.1f}", *value) : "-"; }
std::string share(double value) { return fmt::format("{:.1f}%", 100.0 * value); }

std::string table_header() {
    return fmt::format("{:>7} {:>6} {:>5} {:>7} {:>7} {:>8} {:>8} {:>8} {:>8} {:>8} {:>6} {:>6} {:>6} {:>15} {:>6} {:>7} "
                       "{:>7} {:>8} {:>11} {:>7} {:>6}  {}",
                       "rate/s", "tokens", "secs", "cores", "sent/s", "p50 ms", "p99 ms", "p99.9 ms", "max ms",
                       "stall ms", "@stop", "@1s", "@end", "cmd p50/p99 ms", "CPU %", "RSS MiB", "ms/trade", "sw/trade",
                       "load", "stored", "exit", "scan");
}

std::string table_line(const RunResult& r) {
    const std::string stored =
        r.stored ? share(r.sent ? static_cast<double>(*r.stored) / static_cast<double>(r.sent) : 1.0) : "?";
    return fmt::format(
        "{:>7} {:>6} {:>5} {:>7} {:>7.0f} {:>8} {:>8} {:>8} {:>8} {:>8.1f} {:>6} {:>6} {:>6} {:>15} {:>6.0f} {:>7.0f} "
        "{:>7.3f} {:>8} {:>11} {:>7} {:>6}  {}",
        fmt::format("{:g}", r.rate), r.tokens, fmt::format("{:g}", r.seconds), r.agent_cores, r.sent_per_second,
        ms(r.p50_ms), ms(r.p99_ms), ms(r.p999_ms), ms(r.max_ms), r.longest_stall_ms, share(r.covered_at_stop),
        share(r.covered_within_1s), share(r.covered_at_end),
        fmt::format("{:.1f}/{:.1f}{}", r.command_p50_ms, r.command_p99_ms,
                    r.commands_failed ? fmt::format(" ({}!)", r.commands_failed) : ""),
        r.cpu_percent, r.peak_rss_mib, r.cpu_ms_per_trade, r.switches_per_trade ? fmt::format("{:.1f}", *r.switches_per_trade) : "?",
        fmt::format("{:.1f}→{:.1f}", r.load_start, r.load_end), stored, r.exit, r.timeframe);
}

Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

Json rss_json(const std::vector<RssSample>& samples) {
    Json out = Json::array();
    for (const RssSample& sample : samples) {
        out.push_back(Json{{"at_s", sample.at_s},
                           {"rss_mib", sample.rss_mib},
                           {"anon_mib", sample.anon_mib},
                           {"file_mib", sample.file_mib}});
    }
    return out;
}

// The resident memory over the session, one line a sample, below the run's line.
std::string rss_lines(const std::vector<RssSample>& samples) {
    std::string out;
    for (const RssSample& sample : samples) {
        out += fmt::format("    RSS at {:>6.0f} s: {:>7.1f} MiB (anonymous {:.1f}, files {:.1f})\n", sample.at_s,
                           sample.rss_mib, sample.anon_mib, sample.file_mib);
    }
    return out;
}

Json to_json(const RunResult& r, const std::string& binary) {
    return Json{{"binary", binary},
                {"rate", r.rate},
                {"tokens", r.tokens},
                {"seconds", r.seconds},
                {"agent_cores", r.agent_cores},
                {"bench_cores", r.bench_cores},
                {"warm_up_seconds", r.warm_up_seconds},
                {"sent", r.sent},
                {"sent_per_second", r.sent_per_second},
                {"send_late_max_ms", r.send_late_max_ms},
                {"latency_ms", {{"p50", optional_number(r.p50_ms)},
                                {"p99", optional_number(r.p99_ms)},
                                {"p99_9", optional_number(r.p999_ms)},
                                {"max", optional_number(r.max_ms)}}},
                {"longest_stall_ms", r.longest_stall_ms},
                {"longest_stall_at_s", r.longest_stall_at_s},
                {"longest_stall_at_monotonic_s", r.longest_stall_at_monotonic_s},
                {"covered", {{"at_stop", r.covered_at_stop}, {"within_1s", r.covered_within_1s},
                             {"at_end", r.covered_at_end}}},
                {"settled_seconds", r.settled_seconds},
                {"updates_seen", r.updates_seen},
                {"commands", {{"asked", r.commands}, {"failed", r.commands_failed}, {"p50_ms", r.command_p50_ms},
                              {"p99_ms", r.command_p99_ms}, {"max_ms", r.command_max_ms}}},
                {"cpu_percent", r.cpu_percent},
                {"cpu_ms_per_trade", r.cpu_ms_per_trade},
                {"peak_rss_mib", r.peak_rss_mib},
                {"switches_per_trade", optional_number(r.switches_per_trade)},
                {"threads", r.threads},
                {"load_average", {{"start", r.load_start}, {"end", r.load_end}}},
                {"stored", r.stored ? Json(*r.stored) : Json(nullptr)},
                {"timeframe", r.timeframe},
                {"rss_over_time", rss_json(r.rss_over_time)},
                {"exit", r.exit}};
}

// The smoke run's checks: the report reads back whole, and every run covered
// and stored every trade and stopped cleanly.
bool check(const std::string& report, std::size_t runs) {
    auto parsed = vexarin::core::parse_json(report);
    if (!parsed || !parsed->is_array() || parsed->size() != runs) {
        std::cerr << "check: the report is not one JSON object per run\n";
        return false;
    }
    bool ok = true;
    for (const Json& run : *parsed) {
        for (const char* key : {"rate", "tokens", "sent", "latency_ms", "longest_stall_ms", "covered", "commands",
                                "cpu_percent", "peak_rss_mib", "load_average", "agent_cores", "stored", "exit"}) {
            if (!run.contains(key)) {
                std::cerr << "check: the report has no \"" << key << "\"\n";
                ok = false;
            }
        }
        if (!ok) break;
        const auto sent = run["sent"].get<std::uint64_t>();
        if (sent == 0) ok = (std::cerr << "check: no trade was sent\n", false);
        if (run["covered"]["at_end"] != 1.0) {
            ok = (std::cerr << "check: not every trade was covered: " << run["covered"].dump() << "\n", false);
        }
        if (run["stored"] != sent) ok = (std::cerr << "check: stored " << run["stored"].dump() << " of " << sent << "\n", false);
        if (run["exit"] != "0") ok = (std::cerr << "check: the agent ended with " << run["exit"].dump() << "\n", false);
        if (!run["latency_ms"]["max"].is_number()) ok = (std::cerr << "check: no latency\n", false);
        if (run["commands"]["failed"] != 0) ok = (std::cerr << "check: commands failed\n", false);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    RunOptions options;
    std::vector<double> rates{options.rate};
    bool json = false;
    bool check_runs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--json") {
            json = true;
            continue;
        }
        if (arg == "--check") {
            check_runs = true;
            continue;
        }
        if (arg == "--keep-home") {
            options.keep_home = true;
            continue;
        }
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc) return usage("missing value after " + std::string(arg));
        const std::string value = argv[++i];
        const auto number = positive(value);
        if (arg == "--binary") {
            ::setenv("VEXARIN_BINARY", value.c_str(), 1);
        } else if (arg == "--rate" && number) {
            rates = {*number};
        } else if (arg == "--rates") {
            auto list = rate_list(value);
            if (!list) return usage("invalid --rates");
            rates = *list;
        } else if (arg == "--tokens" && number && *number <= 1'000'000) {
            options.tokens = static_cast<int>(*number);
        } else if (arg == "--seconds" && number) {
            options.seconds = *number;
        } else if (arg == "--seed" && number) {
            options.seed = static_cast<std::uint64_t>(*number);
        } else if (arg == "--settle" && number) {
            options.settle_seconds = *number;
        } else if (arg == "--warm-up-limit" && number) {
            options.warm_up_limit_seconds = *number;
        } else if (arg == "--agent-cores" || arg == "--bench-cores") {
            auto cores = vexarin::bench::parse_cores(value);
            if (!cores) return usage("invalid " + std::string(arg) + ": " + value);
            (arg == "--agent-cores" ? options.agent_cores : options.bench_cores) = *cores;
        } else if (arg == "--timeframe" && (value == "live" || (number && *number >= 1))) {
            options.timeframe_seconds = value == "live" ? 0 : static_cast<std::uint64_t>(*number);
        } else if (arg == "--rss-every" && number) {
            options.rss_every_seconds = *number;
        } else if (arg == "--command") {
            options.command = value;
        } else if (arg == "--command-every" && number) {
            options.command_every = std::chrono::milliseconds(static_cast<std::int64_t>(*number));
        } else {
            return usage("invalid or unknown argument " + std::string(arg) + " " + value);
        }
    }

    const std::string binary = vexarin::testing::AgentProcess::binary().string();
    if (!json) {
        std::cout << "agent: " << binary << "\n" << table_header() << std::endl;
    }
    Json report = Json::array();
    bool all_ran = true;
    for (const double rate : rates) {
        options.rate = rate;
        auto result = vexarin::bench::run_agent(options);
        if (!result) {
            std::cerr << "agent bench: the run at " << rate << " trades/s failed: " << result.error() << "\n";
            all_ran = false;
            continue;
        }
        report.push_back(to_json(*result, binary));
        if (!result->home.empty()) std::cerr << "agent bench: the agent's HOME is kept at " << result->home << "\n";
        if (!json) std::cout << table_line(*result) << '\n' << rss_lines(result->rss_over_time) << std::flush;
    }
    const std::string text = report.dump(2);
    if (json) std::cout << text << std::endl;
    if (check_runs && !(all_ran && check(text, rates.size()))) return 1;
    return all_ran ? 0 : 1;
}
