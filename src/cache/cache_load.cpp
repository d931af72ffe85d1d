/*
 * Turns the stored tokens into cached records in one pass guarded by a process-wide flag. The
 * metadata rows are fetched first; an empty list goes to a short path that only emits events.
 * Otherwise tokens are rebuilt in batches while the next batch's trade windows are read, then
 * sorted, cached and followed one by one. The closing events and the radar sync come after that,
 * so they describe a filled cache. The helpers borrow the services by reference from the outermost
 * coroutine, which must stay alive until they finish.
 */
#include "cache/cache_load.hpp"

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "core/oneshot.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/score_order.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "model/token_records.hpp"
#include "database_pool/read_operations.hpp"
#include "events/cache_events.hpp"
#include "events/radar_events.hpp"
#include "feed/radar_seam.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::cache {
namespace {

const core::Logger LOG{"vexarin::cache::mem_cache"};

using namespace std::chrono_literals;

// Used before the completion event on both the empty and the full path.
constexpr auto kListenerPause = 500ms;

// Kept byte for byte as the front end's log readers know them.
constexpr const char* kDuplicateRequest =
    "\xEF\xBF\xBD [MEM-RELOAD] Scan already in progress - ignoring duplicate request";
constexpr const char* kRadarSyncFailed = "\xEF\xBF\xBD \xEF\xB8\x8F [MEM-RELOAD] Failed to emit tokens to radar after init: {}";

// Clears the load flag however the load ends.
class ScanClaim {
public:
    ScanClaim() = default;
    ScanClaim(const ScanClaim&) = delete;
    ScanClaim& operator=(const ScanClaim&) = delete;
    // Create a claim only after winning the flag: its destructor clears the flag unconditionally
    // and would otherwise end another load's claim.
    ~ScanClaim() { mem_scan_in_progress().store(false); }
};

// An unset source and a source that answers null both come out as null, so callers need one check.
template <typename T>
std::shared_ptr<T> ask(const std::function<std::shared_ptr<T>()>& source) {
    return source ? source() : nullptr;
}

bool radar_initialising(const CacheLoadServices& services) {
    return services.radar_initialising != nullptr && services.radar_initialising->load();
}

// Detached: has the radar send every cached token; only its log says how it went.
core::Task<void> radar_sync_task(std::shared_ptr<feed::RadarOperations> radar, std::shared_ptr<shell::AppHandle> app) {
    // This error stands when there is no radar, so the warning below has a text in that case too.
    core::Status sent = core::Status::failure("Radar not available");
    if (radar) {
        auto emit = radar->emit_all_cached_tokens(std::move(app));
        sent = co_await std::move(emit);
    }
    if (sent) {
        LOG.info("✅ [MEM-RELOAD] Successfully emitted all tokens to radar after initialization");
    } else {
        LOG.warn(kRadarSyncFailed, sent.error());
    }
}

// The completion event goes out before the cleared event. A missing handle costs only the events
// and the pause; the load still succeeds.
core::Task<core::Status> load_empty(const CacheLoadServices& services) {
    LOG.info("📭 [MEM-RELOAD] No tokens found in database - completing initialization with empty cache");
    auto app = ask(services.app);
    if (!app) {
        LOG.error("❌ [MEM-RELOAD] app_handle not available - cannot emit events!");
    } else {
        // The completion carries the time of the decision, before the pause.
        const events::Event complete = events::cache_init_complete(0, 0, 0.0, core::now_millis());
        LOG.info("⏳ [MEM-RELOAD] Waiting 500ms for frontend listeners to be ready...");
        auto pause = services.clock->sleep_for(kListenerPause);
        co_await std::move(pause);

        LOG.info("📡 [MEM-RELOAD] NOW emitting cache-init-complete for empty DB");
        events::emit(*app, complete);
        LOG.info("✅ [MEM-RELOAD] cache-init-complete emitted successfully");

        // Unlike the completion event, this one is stamped after the pause.
        const events::Event cleared = events::cache_cleared(core::now_millis());
        LOG.info("📡 [MEM-RELOAD] Emitting cache-cleared for empty DB");
        events::emit(*app, cleared);
        LOG.info("✅ [MEM-RELOAD] cache-cleared emitted successfully");
    }
    LOG.info("✅ [MEM-RELOAD] Empty cache initialization completed");
    co_return core::Status::success();
}

// Tokens a batch rebuilds at once: the windows of the next batch are read
// meanwhile.
constexpr std::size_t kLoadBatch = 256;

using Rebuilt = core::Result<model::LiveTokenData>;

// The windows of one batch, read by a task of their own; wait() answers when
// the read is over (a failed read only costs the batch its bulk read).
class WindowRead {
public:
    // The read starts on construction and owns its list of mints, so it does not depend on the
    // token vector afterwards. Without a preload function, or for an empty range, no receiver is
    // set and wait() returns at once.
    WindowRead(const CacheLoadServices& services, const std::vector<model::TokenMetadata>& tokens, std::size_t from,
               std::size_t to, const core::Executor& executor) {
        if (!services.preload_windows || from >= to) return;
        std::vector<std::string> mints;
        mints.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) mints.push_back(tokens[i].mint);
        auto [sender, receiver] = core::oneshot<core::Status>();
        receiver_.emplace(std::move(receiver));
        asio::co_spawn(executor, read(services.preload_windows, std::move(mints), std::move(sender)), asio::detached);
    }

    core::Task<void> wait() {
        if (!receiver_) co_return;
        auto answer = co_await receiver_->receive();
        // A missing answer and a failed read are treated alike: both end in the warning, and the
        // load goes on.
        core::Status read = answer ? std::move(*answer) : core::Status::failure(answer.error());
        if (!read) LOG.warn("⚠️ [MEM-RELOAD] Trade windows not read in bulk: {}", read.error());
    }

private:
    // The function and the mints are passed by value so that they live in this coroutine's frame
    // while the read is suspended.
    static core::Task<void> read(std::function<core::Task<core::Status>(std::vector<std::string>)> preload,
                                 std::vector<std::string> mints, core::OneshotSender<core::Status> answer) {
        core::Status status = core::Status::failure("Trade window read failed");
        try {
            auto reading = preload(std::move(mints));
            status = co_await std::move(reading);
        } catch (const std::exception& e) {
            status = core::Status::failure(e.what());
        }
        // Sent after the try block, so a read that throws a standard exception also answers, and
        // the waiting load is not left hanging.
        answer.send(std::move(status));
    }

    std::optional<core::OneshotReceiver<core::Status>> receiver_;
};

// Position counts from 1 over the whole load, not within the batch: the first token of the second
// batch is 257.
void emit_progress(const CacheLoadServices& services, const model::TokenMetadata& token, std::uint64_t position,
                   std::uint64_t total) {
    if (auto app = ask(services.app)) {
        events::emit(*app, events::cache_init_progress(position, total, core::short_id(token.mint), token.symbol));
    }
}

// A failed token leaves no gap in the records, so their number can be lower than the number of
// tokens.
void keep(std::vector<model::LiveTokenData>& records, const model::TokenMetadata& token, Rebuilt rebuilt) {
    if (!rebuilt) {
        LOG.warn("❌ [MEM-RELOAD] Failed to recalculate token {}: {}", core::short_id(token.mint), rebuilt.error());
        return;
    }
    records.push_back(std::move(*rebuilt));
}

// Tokens [from, to): each token's progress event comes before its rebuild.
core::Task<void> rebuild_range(const CacheLoadServices& services, const std::vector<model::TokenMetadata>& tokens,
                               std::size_t from, std::size_t to, std::vector<model::LiveTokenData>& records) {
    const std::uint64_t total = tokens.size();
    if (services.rebuild_batch) {
        // In batch mode all progress events of the range go out before its rebuild starts, so
        // progress moves in steps of up to 256.
        for (std::size_t i = from; i < to; ++i) emit_progress(services, tokens[i], i + 1, total);
        std::vector<model::TokenMetadata> batch(tokens.begin() + static_cast<std::ptrdiff_t>(from),
                                                tokens.begin() + static_cast<std::ptrdiff_t>(to));
        auto rebuild = services.rebuild_batch(batch);
        std::vector<Rebuilt> rebuilt = co_await std::move(rebuild);
        for (std::size_t i = from; i < to; ++i) {
            // Results are matched by place: in the batch from 256, token 258 takes result 2. If
            // the answer is too short, the remaining tokens count as failed; surplus results are
            // ignored.
            const std::size_t at = i - from;
            keep(records, tokens[i],
                 at < rebuilt.size() ? std::move(rebuilt[at]) : Rebuilt::failure("Token rebuild gave no answer"));
        }
        co_return;
    }
    for (std::size_t i = from; i < to; ++i) {
        emit_progress(services, tokens[i], i + 1, total);
        // This stays the result when no rebuild function is set, so every token is then skipped
        // with a warning.
        Rebuilt rebuilt = Rebuilt::failure("Token rebuild not available");
        if (services.rebuild) {
            auto rebuild = services.rebuild(tokens[i].mint);
            rebuilt = co_await std::move(rebuild);
        }
        keep(records, tokens[i], std::move(rebuilt));
    }
}

// Nothing is cached until all batches are rebuilt, because the sort needs every record.
core::Task<core::Status> load_all(const CacheLoadServices& services, std::vector<model::TokenMetadata> tokens) {
    const std::uint64_t total = tokens.size();
    std::vector<model::LiveTokenData> records;
    records.reserve(tokens.size());

    auto executor = co_await asio::this_coro::executor;
    // 600 tokens end their batches at 256, 512 and 600; from 600 on the answer stays 600, which
    // gives the read after the last batch an empty range.
    auto batch_end = [&](std::size_t from) { return std::min<std::size_t>(tokens.size(), from + kLoadBatch); };
    auto reading = std::make_unique<WindowRead>(services, tokens, 0, batch_end(0), executor);
    for (std::size_t from = 0; from < tokens.size(); from = batch_end(from)) {
        // The batch's own windows must be in before its rebuild starts.
        auto read = reading->wait();
        co_await std::move(read);
        // Started before the rebuild below so that the two overlap. Replacing the old read is
        // possible here because its wait has ended.
        reading = std::make_unique<WindowRead>(services, tokens, batch_end(from), batch_end(batch_end(from)), executor);
        auto rebuild = rebuild_range(services, tokens, from, batch_end(from), records);
        co_await std::move(rebuild);
    }
    auto last_read = reading->wait();
    co_await std::move(last_read);

    // The code below takes the front record as the best and the back one as the worst.
    sort_by_score(records);
    if (!records.empty()) {
        const auto& best = records.front();
        const auto& worst = records.back();
        LOG.info("🏆 [SCAN-DETAIL] Best token: {} (score: {})", core::short_id(best.mint),
                 core::format_float(best.comprehensive_score));
        LOG.info("🗑️ [SCAN-DETAIL] Worst token: {} (score: {})", core::short_id(worst.mint),
                 core::format_float(worst.comprehensive_score));
    }

    // Taken now, because the loop below moves the records away.
    const double top_score = records.empty() ? 0.0 : records.front().comprehensive_score;
    // Counts cached records, while total counts stored tokens: 600 tokens with 2 failed rebuilds
    // are reported as 600 and 598.
    std::int64_t loaded = 0;
    for (auto& record : records) {
        // Copied first, since the record that holds the mint is moved into the cache on the next
        // line.
        std::string mint = record.mint;
        insert_cached_token_mem(mint, std::move(record));  // the cache keeps the only copy
        // A token is followed only once it is in the cache, and the next one waits until this is
        // done.
        if (services.follow_token) {
            auto follow = services.follow_token(std::move(mint));
            co_await std::move(follow);
        }
        ++loaded;
    }
    records.clear();

    if (auto app = ask(services.app)) {
        LOG.info("⏳ [MEM-RELOAD] Waiting 500ms for frontend listeners to be ready...");
        auto pause = services.clock->sleep_for(kListenerPause);
        co_await std::move(pause);
        LOG.info("📡 [MEM-RELOAD] NOW emitting cache-init-complete with {} tokens loaded", loaded);
        events::emit(*app, events::cache_init_complete(total, loaded, top_score, core::now_millis()));
        if (!radar_initialising(services)) {
            // The load does not wait for the radar. The task gets its own shared pointers and
            // touches nothing of this coroutine, which may end first.
            asio::co_spawn(executor, radar_sync_task(ask(services.radar), app), [](std::exception_ptr e) {
                if (e) LOG.error("❌ [MEM-RELOAD] Radar sync task ended abnormally");
            });
        }
    }

    // Asked again rather than reused, as the handle may have changed during the pause.
    auto app = ask(services.app);
    if (app && !radar_initialising(services)) {
        if (auto pool = ask(services.pool)) {
            auto read = pool->request(database_pool::GetTokenStats{});
            auto stats = co_await std::move(read);
            // If the counts cannot be read the event is left out, and the load still succeeds.
            if (stats) events::emit(*app, events::database_stats_after_cache_load(*stats, loaded, core::now_millis()));
        }
    }
    co_return core::Status::success();
}

// Only a missing pool or a failed metadata read ends the load with an error text; later troubles
// are logged or passed over.
core::Task<core::Status> load(const CacheLoadServices& services) {
    auto pool = ask(services.pool);
    if (!pool) co_return core::Status::failure("Database pool not available");
    auto read = pool->request(database_pool::GetAllTokenMetadata{});
    auto tokens = co_await std::move(read);
    if (!tokens) co_return core::Status::failure("Failed to fetch all token metadata: " + tokens.error());
    if (tokens->empty()) {
        auto empty = load_empty(services);
        co_return co_await std::move(empty);
    }
    auto full = load_all(services, std::move(*tokens));
    co_return co_await std::move(full);
}

}  // namespace

core::Task<core::Status> initialize_mem_cache_from_db(CacheLoadServices services) {
    bool idle = false;
    // Testing and setting the flag in one atomic step means that of two simultaneous calls only
    // one gets past this line.
    if (!mem_scan_in_progress().compare_exchange_strong(idle, true)) {
        LOG.warn(kDuplicateRequest);
        co_return core::Status::success();
    }
    // Declared after the flag is won and held until the load has finished, so the flag is also
    // cleared when an exception leaves the coroutine.
    ScanClaim claim;
    // The services stay in this coroutine's frame, which keeps the references used by load()
    // valid.
    auto run = load(services);
    co_return co_await std::move(run);
}

}  // namespace vexarin::cache
