/*
 * Runs one benchmark session against a fresh agent process and turns what was seen into a
 * RunResult. A loopback market in this process feeds trades to the agent, while a reader thread on
 * the agent's event socket notes when each token update arrives and which trade stamp it carries.
 * run_agent drives the phases in order: pin cores, start market and agent, open the page, warm up
 * until each token is followed, play the paced session, wait for stragglers, end the agent, then
 * compute. The sending thread and the reader share only the per-token atomic stamps while the run
 * lasts; the rest of the logs is read after the threads that fill them are joined.
 */
#include "agent_run.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "cores.hpp"
#include "coverage.hpp"
#include "support/agent_process.hpp"
#include "support/blocking_beast_client.hpp"
#include "support/feed_fake.hpp"
#include "support/loopback_feed.hpp"
#include "support/loopback_http_server.hpp"

namespace vexarin::bench {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::AgentOptions;
using testing::AgentProcess;
using testing::BlockingHttpConnection;
using testing::BlockingWebSocket;
using testing::FakeTrade;
using testing::FeedFakeScript;
using testing::LoopbackFeed;
using testing::LoopbackHttpServer;

// Trade stamps are wall-clock milliseconds, while send and arrival times use Clock. The two are
// never subtracted from each other: stamps only decide which update covers which trade.
std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Fractions survive down to the clock's tick, which the pacing needs: at 2000 trades a second the
// trades are 0.0005 s apart.
Clock::duration seconds(double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); }

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Takes only the first of the file's figures, the one-minute average; an unreadable file gives 0.
double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// A "Name:   value kB" line of /proc/<pid>/status.
std::optional<std::uint64_t> status_value(const std::string& file, std::string_view name) {
    std::ifstream status(file);
    std::string line;
    while (std::getline(status, line)) {
        // The colon must follow the name directly, so a longer field name that merely begins with
        // it does not match. Matching at the line's start also keeps "voluntary_ctxt_switches"
        // from picking up the "nonvoluntary" line.
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            try {
                // stoull skips the blanks before the number and stops at the unit, so "VmHWM:
                // 204800 kB" gives 204800, which callers divide by 1024 to get 200 MiB.
                return std::stoull(line.substr(name.size() + 1));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// Context switches of every thread the process has now, and how many threads.
struct Switches {
    // A sum over the threads alive at the time of reading. A thread that ends takes its count with
    // it, so a later total can be smaller than an earlier one.
    std::uint64_t total = 0;
    int threads = 0;
};
Switches thread_switches(pid_t pid) {
    Switches out;
    std::error_code ec;
    // With ec, a task directory that cannot be opened yields an empty loop, and so zero switches
    // and zero threads, instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string status = (task.path() / "status").string();
        // A thread that ends between the listing and this read adds 0 switches but is still
        // counted as a thread.
        out.total += status_value(status, "voluntary_ctxt_switches").value_or(0) +
                     status_value(status, "nonvoluntary_ctxt_switches").value_or(0);
        ++out.threads;
    }
    return out;
}

// A code of 0 or more is the exit code as text. A negative one means there is none, and the wait
// status then tells a death by signal from a process that did not stop. Signal 9 becomes
// "SIGKILL", since sigabbrev_np gives the name without "SIG" and null for a number it does not
// know.
std::string exit_text(const AgentProcess& agent, int code) {
    if (code >= 0) return std::to_string(code);
    const auto status = agent.wait_status();
    if (status && WIFSIGNALED(*status)) {
        const char* name = sigabbrev_np(WTERMSIG(*status));
        return std::string("SIG") + (name ? name : std::to_string(WTERMSIG(*status)));
    }
    return "did not stop";
}

// ---------------------------------------------------------------- the page

core::Result<testing::ClientResponse> post_json(BlockingHttpConnection& http, const std::string& target,
                                                const std::string& secret, const Json& body) {
    testing::ClientRequest request{.method = "POST", .target = target, .headers = {{"Content-Type", "application/json"}},
                                   .body = core::dump_json(body)};
    // Only the /session request goes without a secret, because it is the one that fetches it.
    if (!secret.empty()) request.headers.emplace_back("X-Vexarin-Session", secret);
    return http.send(request);
}

// The page's way in: the launch code traded for the window's secret.
core::Result<std::string> open_session(const AgentProcess& agent) {
    BlockingHttpConnection http(agent.port());
    auto res = post_json(http, "/session", "", Json{{"code", agent.launch_code()}});
    if (!res) return core::Result<std::string>::failure("session: " + res.error());
    auto parsed = core::parse_json(res->body);
    if (res->status != 200 || !parsed || !parsed->is_object() || !parsed->contains("secret")) {
        return core::Result<std::string>::failure("session: HTTP " + std::to_string(res->status) + " " + res->body);
    }
    return parsed->value("secret", "");
}

// One command as the page asks it: its answer, or the failure text.
core::Result<Json> ask(BlockingHttpConnection& http, const std::string& secret, const std::string& command,
                       const Json& args = Json::object()) {
    // An answer can fail at three levels: the transport, the HTTP status, and an "ok" in the body
    // that is missing or false. The caller sees each as a failure carrying the text at hand; a
    // success without a "value" gives JSON null.
    auto res = post_json(http, "/ipc/" + command, secret, args);
    if (!res) return core::Result<Json>::failure(res.error());
    if (res->status != 200) return core::Result<Json>::failure("HTTP " + std::to_string(res->status) + " " + res->body);
    auto parsed = core::parse_json(res->body);
    if (!parsed || !parsed->is_object() || !parsed->value("ok", false)) return core::Result<Json>::failure(res->body);
    return parsed->contains("value") ? (*parsed)["value"] : Json(nullptr);
}

// For callers that need only success or failure: the same exchange as ask, with the value dropped.
core::Status invoke(BlockingHttpConnection& http, const std::string& secret, const std::string& command,
                    const Json& args = Json::object()) {
    auto answer = ask(http, secret, command, args);
    if (!answer) return core::Status::failure(answer.error());
    return core::Status::success();
}

// The buy worker's cadence as the stored configuration has it.
std::string timeframe_text(const Json& global) {
    // Any mode other than "timeframe" is reported by its own name, so a live run reads "live" and
    // a candle run reads, for example, "timeframe 5 s".
    const std::string mode = global.value("timeframe_mode", std::string("?"));
    if (mode != "timeframe") return mode;
    return "timeframe " + std::to_string(global.value("timeframe_seconds", std::uint64_t{0})) + " s";
}

// Sets the buy worker's cadence as the settings page does (the global
// settings saved whole), then has the trading system reload them by
// selecting the active strategy again; the cadence the session runs with.
core::Result<std::string> set_timeframe(BlockingHttpConnection& http, const std::string& secret,
                                        std::optional<std::uint64_t> seconds) {
    using Out = core::Result<std::string>;
    // The configuration is read first because the update command takes the whole global block:
    // changing two keys in a copy leaves the other settings as they were.
    auto config = ask(http, secret, "get_trading_configuration");
    if (!config) return Out::failure("get_trading_configuration: " + config.error());
    if (!config->is_object() || !(*config)["global_config"].is_object()) return Out::failure("no global_config");
    Json global = (*config)["global_config"];
    // Without a requested cadence nothing is written or reloaded; the text describes what the
    // agent already has.
    if (!seconds) return timeframe_text(global);
    // 0 stands for live. In that case timeframe_seconds keeps its stored value, since the mode
    // alone selects the cadence here.
    global["timeframe_mode"] = *seconds == 0 ? "live" : "timeframe";
    if (*seconds > 0) global["timeframe_seconds"] = *seconds;
    if (auto saved = invoke(http, secret, "update_global_trading_config", Json{{"config", global}}); !saved) {
        return Out::failure("update_global_trading_config: " + saved.error());
    }
    // The trading system starts a little after the agent's page opens.
    const std::string strategy = config->value("active_strategy", std::string());
    // The retry is bounded to 30 s and applies only to an error that says "not initialized". Any
    // other error ends the attempt at once, since waiting is only meant to outlast the start.
    const auto limit = Clock::now() + 30s;
    for (;;) {
        auto reloaded = invoke(http, secret, "set_active_strategy", Json{{"strategyName", strategy}});
        if (reloaded) return timeframe_text(global);
        if (reloaded.error().find("not initialized") == std::string::npos || Clock::now() > limit) {
            return Out::failure("set_active_strategy: " + reloaded.error());
        }
        std::this_thread::sleep_for(100ms);
    }
}

core::Result<std::unique_ptr<BlockingWebSocket>> open_events(const AgentProcess& agent, const std::string& secret,
                                                              std::chrono::milliseconds limit) {
    using Out = core::Result<std::unique_ptr<BlockingWebSocket>>;
    // The limit is handed to the socket at construction. run_agent passes one longer than the
    // whole planned run, so that a quiet stretch does not end the reader early.
    auto socket = std::make_unique<BlockingWebSocket>(limit);
    const std::string origin = "http://127.0.0.1:" + std::to_string(agent.port());
    if (auto ec = socket->connect(agent.port(), "/events", {{"Origin", origin}})) return Out::failure("events: " + ec.message());
    if (socket->send(core::dump_json(Json{{"type", "hello"}, {"secret", secret}}))) return Out::failure("events: hello");
    // The order is fixed: hello with the secret, then the welcome, then listen. The welcome is
    // compared as exact text, so a change in its spacing or an added key would make this fail.
    if (auto welcome = socket->read(); welcome.text != R"({"type":"welcome"})") {
        return Out::failure("events: no welcome: " + welcome.text);
    }
    if (socket->send(core::dump_json(Json{{"type", "listen"}, {"id", 1}, {"event", "individual-token-update"}}))) {
        return Out::failure("events: listen");
    }
    return socket;
}

// The token and its newest trade stamp from an event frame. The frame is
// scanned rather than parsed (the page must keep up with the agent at any
// rate): keys are unique in a token record and the market's names hold no
// quote, so the first occurrence is the one.
struct Scanned {
    // A view into the scanned frame, valid only while that frame's text lives; read_page copies it
    // into a string for the lookup before it reads the next message.
    std::string_view mint;
    std::int64_t last_transaction = 0;
};
std::optional<Scanned> scan_token_update(std::string_view text) {
    // The search text has no space after the colon, so it relies on the agent writing compact
    // JSON. Frames of other kinds return here before any further search.
    if (text.find(R"("event":"individual-token-update")") == std::string_view::npos) return std::nullopt;
    constexpr std::string_view kMint = R"("mint":")";
    constexpr std::string_view kLast = R"("last_transaction":)";
    const auto mint = text.find(kMint);
    const auto last = text.find(kLast);
    if (mint == std::string_view::npos || last == std::string_view::npos) return std::nullopt;
    // The search for the closing quote starts after the 8 characters of kMint. With the key found
    // at 10 and the quote at 21, the name starts at 18 and is 21 - 10 - 8 = 3 characters long.
    const auto mint_end = text.find('"', mint + kMint.size());
    if (mint_end == std::string_view::npos) return std::nullopt;
    Scanned out;
    out.mint = text.substr(mint + kMint.size(), mint_end - mint - kMint.size());
    const char* p = text.data() + last + kLast.size();
    const char* end = text.data() + text.size();
    // Reads the digits in place and stops at the first character that is not one. A value that is
    // no number, or too large for 64 bits, drops the frame.
    const auto [stop, ec] = std::from_chars(p, end, out.last_transaction);
    if (ec != std::errc() || stop == p) return std::nullopt;
    return out;
}

// What the page's reader saw, and each token's newest stamp so far for the
// waits of the run (the vector is read only after the reader ended).
struct PageLog {
    // The vector gets its final size here because atomics can be neither moved nor copied. The
    // lowest possible value marks a token without an update, so it satisfies no real trade stamp.
    explicit PageLog(std::size_t tokens) : newest(tokens) {
        for (auto& n : newest) n.store(std::numeric_limits<std::int64_t>::min());
    }
    std::vector<SeenUpdate> seen;
    std::vector<std::atomic<std::int64_t>> newest;
    std::atomic<std::uint64_t> frames{0};
    std::string ended;  // why the reader stopped
};

// Runs on its own thread until the socket reports an error, which is how it normally ends:
// run_agent terminates the agent and the socket closes. It is the only writer of the log.
void read_page(BlockingWebSocket& socket, const std::unordered_map<std::string, std::uint32_t>& index, PageLog& log) {
    // Room for about a million updates up front, so the vector rarely has to grow, and copy
    // itself, while arrivals are being timed.
    log.seen.reserve(1 << 20);
    for (;;) {
        auto message = socket.read();
        // Taken before the scan and the lookup, so this reader's own work on the frame does not
        // add to that frame's latency.
        const auto arrived = Clock::now();
        if (message.error) {
            log.ended = message.error.message();
            return;
        }
        log.frames.fetch_add(1, std::memory_order_relaxed);
        auto scanned = scan_token_update(message.text);
        if (!scanned) continue;
        auto it = index.find(std::string(scanned->mint));
        // An update for a mint the market did not make cannot cover a trade and is left out.
        if (it == index.end()) continue;
        log.seen.push_back({it->second, scanned->last_transaction, arrived});
        auto& newest = log.newest[it->second];
        // Raises the token's stamp to the largest seen. With 1500 stored, an update carrying 1400
        // ends the loop at once and changes nothing; a failed exchange reloads the stored value
        // and compares again. The release store pairs with the acquire loads in warm_up and
        // run_agent.
        std::int64_t before = newest.load(std::memory_order_relaxed);
        while (before < scanned->last_transaction &&
               !newest.compare_exchange_weak(before, scanned->last_transaction, std::memory_order_release)) {
        }
    }
}

// The command a page asks while trades play: how long each answer took.
struct CommandLog {
    // Times of successful answers only, so the percentiles leave failures out. The asking thread
    // fills this, and run_agent reads it after joining that thread.
    std::vector<double> ms;
    std::uint64_t failed = 0;
    std::string first_failure;
};

void ask_commands(std::uint16_t port, const std::string& secret, const std::string& command,
                  std::chrono::milliseconds every, const std::atomic<bool>& stop, CommandLog& log) {
    auto http = std::make_unique<BlockingHttpConnection>(port, 10s);
    auto next = Clock::now();
    // The flag is looked at only between commands, so stopping can take as long as one answer plus
    // one interval.
    while (!stop.load()) {
        const auto start = Clock::now();
        const core::Status answered = invoke(*http, secret, command);
        const auto done = Clock::now();
        if (answered) {
            log.ms.push_back(std::chrono::duration<double, std::milli>(done - start).count());
        } else {
            ++log.failed;
            if (log.first_failure.empty()) log.first_failure = answered.error();
            // A connection that failed is never reused.
            http = std::make_unique<BlockingHttpConnection>(port, 10s);
        }
        // Keeps a steady beat, but skips the beats missed during a slow answer instead of sending
        // a burst. At 50 ms, an answer after 10 ms puts the next question at 50; one after 120 ms
        // puts it at 120, at once.
        next += every;
        if (next < done) next = done;
        std::this_thread::sleep_until(next);
    }
}

// ---------------------------------------------------------------- the market

// The loopback feed and the getAsset endpoint the agent is pointed at; the
// run plays the script itself, so it knows when each trade went out.
class Market {
public:
    Market(int tokens, std::uint64_t seed) : script_(tokens, seed) {
        testing::serve_fake_assets(metadata_, script_.tokens());
        feed_.set_on_subscribed([this](LoopbackFeed::ConnectionId id) {
            std::lock_guard lock(mutex_);
            // Only the first subscriber is kept. Should the agent reconnect, its new connection is
            // not taken up, and open() goes on reporting on the first.
            if (!subscriber_) subscriber_ = id;
            changed_.notify_all();
        });
    }

    std::string feed_url() const { return feed_.url(); }
    std::string metadata_url() const { return metadata_.url("/asset-rpc"); }
    FeedFakeScript& script() { return script_; }

    // The predicate also covers a subscription that came before the wait. On a timeout the result
    // is empty, and the send methods must then not be called.
    std::optional<LoopbackFeed::ConnectionId> wait_for_subscriber(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return subscriber_.has_value(); });
        return subscriber_;
    }
    // Needs wait_for_subscriber to have succeeded. After that the id never changes, which is why
    // it is read here without the lock.
    void send(std::string text) { feed_.send_text(*subscriber_, std::move(text)); }
    void send_all(std::vector<std::string> texts) { feed_.send_texts(*subscriber_, std::move(texts)); }
    bool open() { return feed_.is_open(*subscriber_); }

private:
    FeedFakeScript script_;
    LoopbackFeed feed_;
    LoopbackHttpServer metadata_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<LoopbackFeed::ConnectionId> subscriber_;
};

// Trades every token not followed yet, once a second, until each trade was
// covered: from then on the agent follows every token's trades.
core::Status warm_up(Market& market, PageLog& page, std::int64_t after_ms, Clock::time_point limit) {
    const std::size_t n = market.script().tokens().size();
    // The highest possible value means no trade has been sent for the token yet, so no update can
    // mark it as followed.
    std::vector<std::int64_t> waiting_for(n, std::numeric_limits<std::int64_t>::max());
    std::vector<bool> followed(n, false);
    std::size_t left = n;
    while (left > 0) {
        // Checked once per round, so the warm-up can overrun its limit by about the second a round
        // lasts.
        if (Clock::now() > limit) {
            return core::Status::failure("the agent followed " + std::to_string(n - left) + " of " +
                                         std::to_string(n) + " tokens within the warm-up limit");
        }
        if (!market.open()) return core::Status::failure("the agent closed its feed connection during the warm-up");
        std::vector<std::string> round;
        for (std::size_t i = 0; i < n; ++i) {
            if (followed[i]) continue;
            // The stamp is at least one past the creations' stamp. An update that carries only the
            // creation's time therefore cannot pass for one that covers a trade.
            FakeTrade trade = market.script().trade_of(i, std::max(wall_ms(), after_ms + 1));
            // Each round raises the bar to its own trade. If round one was stamped 1000 and round
            // two 2000, a late update with 1000 no longer counts; the agent has to show the newer
            // trade.
            waiting_for[i] = trade.timestamp_ms;
            round.push_back(std::move(trade.text));
        }
        market.send_all(std::move(round));
        const auto round_end = Clock::now() + 1s;
        // Polls every 20 ms for the rest of the second and leaves early once no token is left, so
        // the measured warm-up time is not rounded up to whole rounds.
        while (left > 0 && Clock::now() < round_end) {
            std::this_thread::sleep_for(20ms);
            for (std::size_t i = 0; i < n; ++i) {
                if (!followed[i] && page.newest[i].load(std::memory_order_acquire) >= waiting_for[i]) {
                    followed[i] = true;
                    --left;
                }
            }
        }
    }
    return core::Status::success();
}

// The session's trades the agent stored, looked up by signature.
std::optional<std::uint64_t> count_stored(const std::filesystem::path& database,
                                          const std::vector<std::string>& signatures) {
    try {
        // Opened read-only so that counting cannot alter the agent's data; run_agent calls this
        // after the agent was told to stop.
        SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
        SQLite::Statement find(db, "SELECT 1 FROM raw_transactions WHERE signature = ? LIMIT 1");
        std::uint64_t found = 0;
        for (const auto& signature : signatures) {
            // One prepared statement serves each signature: it has to be reset before it can be
            // bound again. executeStep is true when a row exists, which adds 1, and a signature
            // stored twice still counts once.
            find.reset();
            find.bind(1, signature);
            found += find.executeStep();
        }
        return found;
    } catch (const std::exception& e) {
        std::cerr << "agent bench: the agent's database could not be read: " << e.what() << "\n";
        // An empty result keeps "could not be read" apart from "none stored"; the report shows it
        // as "?" or null instead of 0.
        return std::nullopt;
    }
}

}  // namespace

core::Result<RunResult> run_agent(const RunOptions& options) {
    using Out = core::Result<RunResult>;
    RunResult result;
    result.rate = options.rate;
    result.tokens = options.tokens;
    result.seconds = options.seconds;
    const std::size_t n = static_cast<std::size_t>(options.tokens);

    // The market and this process on the benchmark's cores; the agent is
    // forked from a thread on its own, so it starts (and sizes its pools) there.
    const cpu_set_t mine = own_cores();
    // The order of pinning matters, because on Linux a new thread or forked process inherits the
    // affinity of the thread that creates it.
    std::optional<cpu_set_t> bench_cores = options.bench_cores;
    if (!bench_cores && options.agent_cores) {
        bench_cores = cores_without(mine, *options.agent_cores);
        // With own cores 0-7 and the agent on 0-3, the benchmark gets 4-7. If the agent takes all
        // of them nothing is left, and the benchmark stays on the cores it started with.
        if (core_count(*bench_cores) == 0) bench_cores.reset();
    }
    if (bench_cores && !pin_this_thread(*bench_cores)) return Out::failure("cannot pin the benchmark to its cores");
    result.bench_cores = cores_text(bench_cores ? *bench_cores : mine);

    // Built after the pinning above, so threads started from here inherit the benchmark's cores
    // and not the agent's.
    Market market(options.tokens, options.seed);
    std::unordered_map<std::string, std::uint32_t> index;
    // Maps a mint name to the token's position in the script, the same number that
    // FakeTrade::token, PageLog::newest and last_stamp use.
    for (std::size_t i = 0; i < n; ++i) index.emplace(market.script().tokens()[i].mint, static_cast<std::uint32_t>(i));

    AgentOptions agent_options;
    // The feed and the token lookup at the market, through the settings (the
    // lookup's address also through the environment, which agents that do
    // not read it from the settings take); every other peer stays on the
    // closed port the agent starter writes.
    agent_options.settings = "WEBSOCKET_URL=" + market.feed_url() + "\nHELIUS_URL=" + market.metadata_url() + "\n";
    agent_options.env = {"HELIUS_URL=" + market.metadata_url()};
    if (options.keep_home) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexarin-agent-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so pattern holds the real
        // directory afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) return Out::failure("mkdtemp failed");
        agent_options.home = pattern;
        result.home = pattern;
    }
    if (options.agent_cores && !pin_this_thread(*options.agent_cores)) return Out::failure("cannot pin the agent to its cores");
    AgentProcess agent(agent_options);
    if (bench_cores) {
        pin_this_thread(*bench_cores);
        // The agent starter's output reader was started on the agent's cores.
        pin_every_thread(::getpid(), *bench_cores);
    } else {
        pin_this_thread(mine);
    }
    if (!agent.started()) return Out::failure("the agent did not start: " + agent.start_error());
    // Asked of the running process, so the report shows the cores it really got, also when none
    // were requested.
    result.agent_cores = allowed_cores(agent.pid());

    auto secret = open_session(agent);
    if (!secret) return Out::failure(secret.error());
    // The sum of all phases plus a minute to spare: a warm-up limit of 100 s, a session of 30 s
    // and a settle time of 10 s give 200 s, passed on as 200000 ms.
    const double total = options.warm_up_limit_seconds + options.seconds + options.settle_seconds + 60;
    auto socket = open_events(agent, *secret, std::chrono::milliseconds(static_cast<std::int64_t>(total * 1000)));
    if (!socket) return Out::failure(socket.error());
    PageLog page(n);
    std::thread reader([&] { read_page(**socket, index, page); });
    // Covers the early returns below: destroying a std::thread that is still joinable ends the
    // program. Being declared after the reader, the page and the agent, it is destroyed before
    // them, while the thread may still use them. On the normal path the reader is already joined
    // and this does nothing.
    struct JoinReader {
        AgentProcess& agent;
        std::thread& reader;
        ~JoinReader() {
            // The reader ends when the agent's socket closes.
            if (reader.joinable()) {
                if (agent.alive()) agent.terminate(std::chrono::milliseconds(30'000));
                reader.join();
            }
        }
    } join_reader{agent, reader};

    // The market can send nothing before this, since its send methods use the subscriber's id.
    if (!market.wait_for_subscriber(60s)) {
        return Out::failure("the agent never subscribed to the feed:\n" + agent.log_text());
    }
    // What the page asks when it opens (the radar's start among it).
    {
        BlockingHttpConnection http(agent.port());
        for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
                 {"initialize_anti_spam_cache", Json::object()},
                 {"start_radar_live_updates", Json::object()},
                 {"set_dashboard_active_state", Json{{"active", true}}}}) {
            // A failed opening command is only reported. If it mattered, the warm-up below fails
            // by its own limit.
            if (auto done = invoke(http, *secret, command, args); !done) {
                std::cerr << "agent bench: " << command << " failed: " << done.error() << "\n";
            }
        }
    }

    // Every token announced, then the warm-up.
    const auto warm_start = Clock::now();
    // One stamp for all creations, which warm_up then uses as the floor for its trades.
    const std::int64_t created_ms = wall_ms();
    {
        std::vector<std::string> creations;
        for (std::size_t i = 0; i < n; ++i) creations.push_back(market.script().creation(i, created_ms));
        market.send_all(std::move(creations));
    }
    if (auto warm = warm_up(market, page, created_ms, warm_start + seconds(options.warm_up_limit_seconds)); !warm) {
        return Out::failure(warm.error());
    }
    result.warm_up_seconds = seconds_between(warm_start, Clock::now());
    {
        // Done after the warm-up, so the warm-up runs under the cadence the agent started with and
        // warm_up_seconds does not include this change.
        BlockingHttpConnection http(agent.port());
        auto timeframe = set_timeframe(http, *secret, options.timeframe_seconds);
        if (!timeframe) return Out::failure("the buy worker's cadence: " + timeframe.error());
        result.timeframe = std::move(*timeframe);
    }

    // The session.
    std::vector<SentTrade> sent;
    std::vector<std::string> signatures;
    // 5% and 16 more than the planned number, so neither vector reallocates in the paced loop:
    // 2000 a second for 30 s reserves about 63016 places for 60000 trades.
    const auto expected = static_cast<std::size_t>(options.rate * options.seconds * 1.05) + 16;
    sent.reserve(expected);
    signatures.reserve(expected);
    // A token that gets no trade in the session keeps the lowest value, and all_covered then
    // treats it as covered.
    std::vector<std::int64_t> last_stamp(n, std::numeric_limits<std::int64_t>::min());

    result.load_start = load_average();
    // Switches and CPU time are read just before the start, so the figures leave out the agent's
    // start and the warm-up.
    const Switches switches_before = thread_switches(agent.pid());
    const double cpu_before = agent.cpu_seconds().value_or(0);
    std::atomic<bool> stop_commands{false};
    CommandLog commands;
    const auto start = Clock::now();
    std::thread asker([&] {
        ask_commands(agent.port(), *secret, options.command, options.command_every, stop_commands, commands);
    });
    const std::string status_file = "/proc/" + std::to_string(agent.pid()) + "/status";
    std::mutex rss_mutex;
    std::condition_variable rss_stop;
    bool rss_stopping = false;
    std::thread rss_sampler([&] {
        // Without sampling the thread ends at once but stays joinable, so stop_rss_sampler works
        // the same in both cases.
        if (options.rss_every_seconds <= 0) return;
        auto sample = [&] {
            auto mib = [&](std::string_view name) {
                return static_cast<double>(status_value(status_file, name).value_or(0)) / 1024.0;
            };
            // While the sampler runs, no other thread touches this vector; the join in
            // stop_rss_sampler hands it back. Shared memory is counted with the mapped files.
            result.rss_over_time.push_back(
                {seconds_between(start, Clock::now()), mib("VmRSS"), mib("RssAnon"), mib("RssFile") + mib("RssShmem")});
        };
        std::unique_lock lock(rss_mutex);
        for (auto next = start;; ) {
            sample();
            next += seconds(options.rss_every_seconds);
            // A true result means the stop was requested, and a timeout means the next sample is
            // due. Since next advances by a fixed step from the start, the time a sample takes
            // does not add up: steps of 10 s aim at 0, 10, 20 and so on.
            if (rss_stop.wait_until(lock, next, [&] { return rss_stopping; })) break;
        }
        // One more sample at the stop, so the series ends with the session even when its length is
        // no multiple of the step.
        sample();
    });
    auto stop_rss_sampler = [&] {
        {
            // Set under the mutex, so the change cannot fall between the sampler's check of the
            // flag and its going to sleep, where the notification would be lost.
            std::lock_guard lock(rss_mutex);
            rss_stopping = true;
        }
        rss_stop.notify_all();
        rss_sampler.join();
    };
    const auto length = seconds(options.seconds);
    Clock::duration late_max{};
    for (std::uint64_t k = 0;; ++k) {
        // Counted from the start and not from the previous trade, so delays do not add up: at 2000
        // a second, trade 3000 is due 1.5 s after the start.
        const auto due = start + seconds(static_cast<double>(k) / options.rate);
        // The trade due exactly at the end is not sent: at 2000 a second for 30 s, k = 60000 falls
        // on 30 s, which leaves trades 0 to 59999.
        if (due - start >= length) break;
        if (const auto now = Clock::now(); now < due) {
            std::this_thread::sleep_until(due);
        } else {
            // A late trade goes out without sleeping, so the loop catches up with its schedule;
            // the largest lag is reported as send_late_max_ms.
            late_max = std::max(late_max, now - due);
        }
        FakeTrade trade = market.script().next(wall_ms());
        const auto token = static_cast<std::uint32_t>(trade.token);
        // The send time is noted before the trade is handed to the feed, so time spent in the
        // feed's queue counts as latency and no update can seem to arrive before its trade was
        // sent.
        sent.push_back({token, trade.timestamp_ms, Clock::now()});
        last_stamp[token] = trade.timestamp_ms;
        signatures.push_back(std::move(trade.signature));
        market.send(std::move(trade.text));
    }
    const auto stop = Clock::now();
    stop_rss_sampler();
    // Read at the stop, before the stragglers, so CPU % and switches describe the session alone. A
    // failed read falls back to the earlier value and gives 0%.
    const double cpu_after = agent.cpu_seconds().value_or(cpu_before);
    const Switches switches_after = thread_switches(agent.pid());

    // The stragglers: until every token's newest trade is covered.
    auto all_covered = [&] {
        // Looks only at each token's newest stamp, as an update with that stamp also covers the
        // token's earlier trades. The exact times are worked out afterwards by cover().
        for (std::size_t i = 0; i < n; ++i) {
            if (page.newest[i].load(std::memory_order_acquire) < last_stamp[i]) return false;
        }
        return true;
    };
    const auto settle_limit = stop + seconds(options.settle_seconds);
    while (!all_covered() && Clock::now() < settle_limit && agent.alive()) std::this_thread::sleep_for(5ms);
    // The cut for the figures: later updates are dropped, and trades not covered by now count as
    // never covered.
    const auto end = Clock::now();
    // Includes the work done after the feed stopped, so that CPU per trade also charges what the
    // agent had put off.
    const double cpu_at_end = agent.cpu_seconds().value_or(cpu_after);
    // Commands go on during the settling. The asker is joined before the agent is told to stop, so
    // the shutdown cannot show up as failed commands.
    stop_commands = true;
    asker.join();

    result.load_end = load_average();
    result.threads = switches_after.threads;
    // Has to be read while the process still exists, since its /proc entry goes away with it.
    result.peak_rss_mib = static_cast<double>(status_value(status_file, "VmHWM").value_or(0)) / 1024.0;
    result.exit = exit_text(agent, agent.terminate(std::chrono::milliseconds(30'000)));
    // The agent's end closes the event socket, which ends read_page. Only after this join may
    // page.seen be read.
    reader.join();

    // The figures.
    std::vector<SeenUpdate> seen;
    // The agent may still send updates while it shuts down; counting them would credit coverage
    // that came after the run's end.
    for (const auto& update : page.seen) {
        if (update.arrived <= end) seen.push_back(update);
    }
    const Coverage coverage = cover(sent, seen, n, end);
    result.sent = sent.size();
    result.sent_per_second = static_cast<double>(sent.size()) / std::max(1e-9, seconds_between(start, stop));
    result.send_late_max_ms = std::chrono::duration<double, std::milli>(late_max).count();
    result.p50_ms = latency_percentile(coverage, 50);
    result.p99_ms = latency_percentile(coverage, 99);
    result.p999_ms = latency_percentile(coverage, 99.9);
    result.max_ms = latency_percentile(coverage, 100);
    result.longest_stall_ms = coverage.longest_stall_ms;
    // Without a stall there is no start to report, and the two times keep their defaults. The
    // first counts from the session's start, the second from the clock's own epoch.
    if (coverage.longest_stall_ms > 0) {
        result.longest_stall_at_s = seconds_between(start, coverage.longest_stall_from);
        result.longest_stall_at_monotonic_s = seconds_between(Clock::time_point{}, coverage.longest_stall_from);
    }
    result.covered_at_stop = covered_share_by(coverage, stop);
    result.covered_within_1s = covered_share_by(coverage, stop + 1s);
    result.covered_at_end = covered_share_by(coverage, end);
    // Starts at the stop, so a run whose trades were all covered before it reports 0 s and not a
    // negative time.
    Clock::time_point last_covered = stop;
    for (const auto& at : coverage.covered_at) {
        if (at) last_covered = std::max(last_covered, *at);
    }
    // If a trade was never covered, the whole wait is reported instead of the time of the last
    // coverage.
    result.settled_seconds = coverage.covered == coverage.sent ? seconds_between(stop, last_covered)
                                                                : seconds_between(stop, end);
    result.updates_seen = seen.size();
    result.commands = commands.ms.size() + commands.failed;
    result.commands_failed = commands.failed;
    result.command_p50_ms = percentile(commands.ms, 50);
    result.command_p99_ms = percentile(commands.ms, 99);
    result.command_max_ms = percentile(commands.ms, 100);
    if (!commands.first_failure.empty()) std::cerr << "agent bench: " << options.command << " failed: " << commands.first_failure << "\n";
    // Measured against one core, so several busy threads can pass 100: 60 s of CPU time in a 30 s
    // session is 200%.
    result.cpu_percent = 100.0 * (cpu_after - cpu_before) / std::max(1e-9, seconds_between(start, stop));
    if (!sent.empty()) result.cpu_ms_per_trade = 1000.0 * (cpu_at_end - cpu_before) / static_cast<double>(sent.size());
    // The total shrinks when threads with many switches ended during the session. The unsigned
    // difference would then wrap to a huge number, so the figure is left empty.
    if (!sent.empty() && switches_after.total >= switches_before.total) {
        result.switches_per_trade =
            static_cast<double>(switches_after.total - switches_before.total) / static_cast<double>(sent.size());
    }
    // Counted after the agent was stopped, so trades it wrote during its shutdown are included.
    result.stored = count_stored(agent.config_dir() / "vexarin.db", signatures);
    return result;
}

}  // namespace vexarin::bench
