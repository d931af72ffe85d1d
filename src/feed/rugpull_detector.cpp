// Finding collapsed tokens, the detector's passes and its task.
#include "feed/rugpull_detector.hpp"

#include <boost/system/system_error.hpp>

#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "core/interval.hpp"
#include "core/process_state.hpp"
#include "core/log.hpp"
#include "core/percent_change.hpp"
#include "database/raw_transaction_store.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "feed/rugpull_jobs.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::rugpull_detector"};

using database_pool::DatabasePool;

core::Task<core::Result<std::optional<database::TokenPriceStats>>> price_stats(DatabasePool& pool, std::string mint) {
    auto task = pool.request(database_pool::GetTokenPriceStats{mint});
    co_return co_await std::move(task);
}

core::Task<core::Result<std::optional<std::int64_t>>> minutes_since_peak(DatabasePool& pool, std::string mint,
                                                                         double peak) {
    auto task = pool.request(jobs::GetTimeSincePricePeak{mint, peak});
    co_return co_await std::move(task);
}

core::Task<core::Result<bool>> dev_sold_recently(DatabasePool& pool, std::string mint, std::string dev) {
    auto task = pool.request(jobs::HasDevSoldRecently{mint, dev, DEV_SALE_WINDOW_MINUTES});
    co_return co_await std::move(task);
}

// The class of one token, or none; asks the database only what the drop
// makes relevant.
core::Task<std::optional<RugPullType>> classify(DatabasePool& pool, model::TokenMetadata token, double drop,
                                                double max, double current) {
    const auto mint8 = core::short_id(token.mint);
    // The three tests run in rising precedence and a later one overwrites an earlier: a dev dump
    // beats a total collapse, which beats a violent crash. A token that meets several logs a line
    // for each but gets one type.
    std::optional<RugPullType> type;
    // Drops are negative percentages, so below the limit means a deeper fall; a fall exactly at
    // the limit does not count.
    if (drop < VIOLENT_CRASH_DROP_PCT) {
        auto peak_task = minutes_since_peak(pool, token.mint, max);
        auto peak = co_await std::move(peak_task);
        // A failed query and a missing age both take the fallback constant, which then faces the
        // same limit test as a real age.
        const std::int64_t minutes = (peak && *peak) ? **peak : UNKNOWN_PEAK_AGE_MINUTES;
        if (minutes < PEAK_AGE_LIMIT_MINUTES) {
            type = RugPullType::ViolentCrash;
            LOG.info("🚨 [RUG-DETECTED] {} - VIOLENT CRASH: {:.1f}% drop in {}min (${:.8f} → ${:.8f})", mint8,
                     std::fabs(drop), minutes, max, current);
        }
    }
    if (drop < TOTAL_COLLAPSE_DROP_PCT) {
        type = RugPullType::TotalCollapse;
        LOG.info("🚨 [RUG-DETECTED] {} - TOTAL COLLAPSE: {:.1f}% drop (${:.8f} → ${:.8f})", mint8, std::fabs(drop), max,
                 current);
    }
    if (drop < DEV_DUMP_DROP_PCT && token.dev_address) {
        auto sold_task = dev_sold_recently(pool, token.mint, *token.dev_address);
        auto sold = co_await std::move(sold_task);
        // A failed query counts as no sale and leaves the type found above in place.
        if (sold && *sold) {
            type = RugPullType::DevDump;
            LOG.info("🚨 [RUG-DETECTED] {} - DEV DUMP: {:.1f}% drop + dev sold (${:.8f} → ${:.8f})", mint8,
                     std::fabs(drop), max, current);
        }
    }
    co_return type;
}

// Tells a cancelled wait from a real failure, so the loop can end on the first and carry on after
// the second.
bool is_cancellation(const std::exception& e) {
    const auto* system = dynamic_cast<const boost::system::system_error*>(&e);
    return system != nullptr && system->code() == asio::error::operation_aborted;
}

}  // namespace

std::string_view rug_pull_type_name(RugPullType type) {
    switch (type) {
        case RugPullType::ViolentCrash:
            return "ViolentCrash";
        case RugPullType::TotalCollapse:
            return "TotalCollapse";
        case RugPullType::DevDump:
            return "DevDump";
    }
    return "TotalCollapse";
}

// Only a failed token list fails the whole search; a token whose open-trade or price query fails
// is skipped and the rest go on. Tokens are handled one after another, each query awaited before
// the next.
core::Task<core::Result<std::vector<RugPullDetection>>> find_rug_pulls(std::shared_ptr<DatabasePool> pool,
                                                                       std::int64_t detected_at) {
    auto tokens_task = pool->request(database_pool::GetAllTokenMetadata{});
    auto tokens = co_await std::move(tokens_task);
    if (!tokens) co_return tokens.take_error();

    std::vector<RugPullDetection> found;
    for (auto& token : *tokens) {
        // A quick skip only: the removal checks again inside its transaction.
        auto open_task = pool->request(database_pool::GetOpenTradesForToken{token.mint});
        auto open = co_await std::move(open_task);
        // A failed lookup skips the token as well, so one whose open trades are unknown is not
        // reported.
        if (!open || !open->empty()) continue;

        auto stats_task = price_stats(*pool, token.mint);
        auto stats = co_await std::move(stats_task);
        if (!stats || !*stats) continue;
        const double current = (*stats)->current;
        const double max = (*stats)->highest;
        // The negated test also rejects a NaN peak, along with zero and negative ones. A current
        // price of exactly 0 passes and counts as a full loss.
        if (!(max > 0.0) || current < 0.0) continue;

        // A peak of 0.004 and a current price of 0.001 give -75.
        const double drop = core::percent_change_from_positive(max, current);
        auto type_task = classify(*pool, token, drop, max, current);
        auto type = co_await std::move(type_task);
        if (!type) continue;
        found.push_back(RugPullDetection{token.mint, token.symbol.value_or("???"), drop, max, current, detected_at,
                                         *type});
    }
    co_return found;
}

core::Task<void> run_rug_pull_detection(RugPullDetectorServices services) {
    auto pool = services.runtime.current_pool();
    if (!pool) {
        LOG.warn("❌ [RUG-DETECTOR] No database pool available");
        co_return;
    }
    // Read once before the search, so the detections of one pass share a time; a supplied time
    // function takes the place of the wall clock.
    const std::int64_t detected_at = services.runtime.now_millis ? services.runtime.now_millis() : core::now_millis();

    auto found_task = find_rug_pulls(pool, detected_at);
    auto found = co_await std::move(found_task);
    if (!found) {
        LOG.warn("❌ [RUG-DETECTOR] Failed to fetch tokens: {}", found.error());
        co_return;
    }
    if (found->empty()) co_return;

    LOG.info("📦 [RUG-ARCHIVE] Archiving {} rug pulls...", found->size());
    for (auto& detection : *found) {
        // Copied first, as the detection is moved into the archiving call and the warning below
        // still needs the mint.
        const std::string mint = detection.mint;
        auto moved_task = archive_rug_pull_token(std::move(detection), pool, services);
        auto moved = co_await std::move(moved_task);
        if (!moved) LOG.warn("❌ [RUG-ARCHIVE] Failed to archive {}: {}", core::short_id(mint), moved.error());
    }
}

// Runs until an exception leaves it; the loop has no other end. It keeps only a reference to the
// clock, which must outlive it, while pass lives in the coroutine itself. Each pass is awaited
// before the next tick, so passes do not overlap.
core::Task<void> rug_pull_detector_loop(core::Clock& clock, std::function<core::Task<void>()> pass) {
    co_await clock.sleep_for(RUG_PULL_WARMUP);
    LOG.info("✅ [RUG-DETECTOR] Starting detection after 2min warmup");
    // The interval's first tick is immediate; a tick missed while a pass runs
    // is not made up later.
    core::Interval every(clock, RUG_PULL_PASS_PERIOD);
    for (;;) {
        co_await every.tick();
        try {
            auto task = pass();
            co_await std::move(task);
        } catch (const std::exception& e) {
            // Rethrowing ends the loop when its work is cancelled; other standard exceptions cost
            // only this pass.
            if (is_cancellation(e)) throw;
            LOG.error("❌ [RUG-DETECTOR] Detection pass failed: {}", e.what());
        }
    }
}

std::atomic<bool>& rug_pull_detector_started() {
    struct Cell {
        std::atomic<bool> started{false};
    };
    return core::state<Cell>().started;
}

bool start_rug_pull_detector(core::Executor executor, RugPullDetectorServices services, std::atomic<bool>& started) {
    bool expected = false;
    // The exchange is atomic, so of several callers at once with the same flag just one starts the
    // loop. The flag is not reset here, even when the loop ends later.
    if (!started.compare_exchange_strong(expected, true)) {
        LOG.info("ℹ️ [RUG-DETECTOR] Already started");
        return false;
    }
    LOG.info("🚨 [RUG-DETECTOR] Starting rug pull detection system");
    core::Clock& clock = services.runtime.clock != nullptr ? *services.runtime.clock : core::system_clock();
    // The closure keeps the services for the loop's life and gives each pass its own copy, as
    // run_rug_pull_detection takes them by value.
    auto pass = [services = std::move(services)]() { return run_rug_pull_detection(services); };
    asio::co_spawn(std::move(executor), rug_pull_detector_loop(clock, std::move(pass)), asio::detached);
    return true;
}

}  // namespace vexarin::feed
