#include "trading/buy_worker.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/deadlock_guard.hpp"
#include "core/own_strand.hpp"
#include "core/log.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::buy_worker"};

constexpr std::chrono::milliseconds kWorkerConfigWait{50};
constexpr std::chrono::milliseconds kStartLockWait{200};
constexpr std::chrono::seconds kReloadLockWait{1};

struct Worker {
    SharedConfig config;
    std::shared_ptr<const BuyEngineServices> services;
    PriceUpdateReceiver updates;
    core::OneshotReceiver<void> stop;
};

// Whether this update starts a scan; nothing when the configuration stays
// locked (the update is dropped).
core::Task<std::optional<bool>> decide(Worker& worker, ScanCadence& cadence) {
    auto guard = co_await worker.config->try_lock_for(kWorkerConfigWait, *worker.services->clock);
    if (!guard) {
        LOG.warn("Config lock timeout in buy worker");
        co_return std::nullopt;
    }
    const model::GlobalTradingConfig& global = (*guard)->global;
    const auto mode = global.timeframe_mode;
    const auto seconds = global.timeframe_seconds;
    guard->unlock();
    const std::int64_t now = worker.services->now_millis ? worker.services->now_millis() : 0;
    co_return cadence.should_scan(mode, seconds, now);
}

// What waited in the receiver while a scan ran, taken at once: whether any
// update (or news of missed ones) came, and whether the bus closed.
struct Drained {
    bool updates = false;
    bool closed = false;
};
Drained drain(PriceUpdateReceiver& updates) {
    Drained out;
    while (auto next = updates.try_recv()) {
        if (std::holds_alternative<core::Closed>(*next)) {
            out.closed = true;
            break;
        }
        if (auto* lag = std::get_if<core::Lagged>(&*next)) {
            LOG.warn("[BUY-WORKER] Skipped {} price updates due to lag", lag->missed);
        }
        out.updates = true;
    }
    return out;
}

core::Task<void> run_buy_worker(Worker worker) {
    using namespace asio::experimental::awaitable_operators;
    ScanCadence cadence;
    for (;;) {
        auto either = worker.stop.receive() || worker.updates.recv();
        auto racing = core::on_own_strand(std::move(either));
        auto next = co_await std::move(racing);
        // The stop signal: fired, or its sender dropped by a later start or
        // by the engine's end.
        if (next.index() == 0) co_return;
        auto& received = std::get<1>(next);
        if (std::holds_alternative<core::Closed>(received)) co_return;
        if (auto* lag = std::get_if<core::Lagged>(&received)) {
            LOG.warn("[BUY-WORKER] Skipped {} price updates due to lag", lag->missed);
            continue;
        }
        // A scan reads the newest cache, so the updates that arrive while it
        // runs need one more scan between them, not one each: with a busy bus
        // scans would otherwise queue up behind each other and every one
        // after the first would read the same cache again.
        for (;;) {
            auto decision = co_await decide(worker, cadence);
            if (decision && *decision && worker.services->scan) {
                auto scan = worker.services->scan();
                auto scanned = co_await std::move(scan);
                if (!scanned) LOG.warn("[BUY-WORKER] Failed to process tokens by priority: {}", scanned.error());
            }
            const Drained waiting = drain(worker.updates);
            if (waiting.closed) co_return;
            if (!waiting.updates) break;
            // A stop that came meanwhile ends the worker before the next scan.
            if (worker.stop.try_receive()) co_return;
        }
    }
}

}  // namespace

std::uint64_t gate_timeframe_seconds(std::uint64_t timeframe_seconds) { return std::max<std::uint64_t>(timeframe_seconds, 1); }

bool ScanCadence::should_scan(model::TimeframeMode mode, std::uint64_t timeframe_seconds, std::int64_t now_ms) {
    if (mode == model::TimeframeMode::live) return true;
    // Candle widths beyond any clock's range count as one candle since the epoch.
    const std::uint64_t seconds = std::min<std::uint64_t>(gate_timeframe_seconds(timeframe_seconds),
                                                          static_cast<std::uint64_t>(INT64_MAX / 1000));
    const std::int64_t period = static_cast<std::int64_t>(seconds) * 1000;
    std::int64_t remainder = now_ms % period;
    if (remainder < 0) remainder += period;
    const std::int64_t candle_start = now_ms - remainder;
    if (candle_start <= last_candle_start_) return false;
    last_candle_start_ = candle_start;
    return true;
}

GlobalBuyEngine::GlobalBuyEngine(SharedConfig config, std::shared_ptr<PriceUpdateBus> bus, BuyEngineServices services)
    : config_(std::move(config)),
      bus_(std::move(bus)),
      services_(std::make_shared<const BuyEngineServices>(std::move(services))) {}

namespace {

// Every stored token is announced once per start. Nothing here fails the
// start: a listing that fails announces nothing, an announcement that fails
// is passed over.
core::Task<void> announce_stored_tokens(const BuyEngineServices& services) {
    if (!services.stored_mints || !services.subscribe_to_token) co_return;
    auto listing = services.stored_mints();
    auto mints = co_await std::move(listing);
    if (!mints) {
        LOG.warn("Failed to get metadata tokens: {}", mints.error());
        co_return;
    }
    for (const std::string& mint : *mints) {
        if (auto announced = services.subscribe_to_token(mint); !announced) {
            LOG.warn("Failed to subscribe to token {}: {}", mint, announced.error());
        }
    }
}

}  // namespace

core::Task<core::Status> GlobalBuyEngine::start() {
    {
        auto running = co_await is_running_->try_lock_for(kStartLockWait, *services_->clock);
        if (!running) {
            LOG.error("Global Buy Engine start lock timeout");
            co_return core::Status::failure("Failed to start Global Buy Engine - lock timeout");
        }
        **running = true;
    }
    auto reload_task = reload_configuration();
    if (auto reloaded = co_await std::move(reload_task); !reloaded) co_return reloaded;
    auto announcing = announce_stored_tokens(*services_);
    co_await std::move(announcing);

    auto [stop_tx, stop_rx] = core::oneshot<void>();
    // An earlier worker's stop sender goes here, which ends that worker.
    stop_sender_.emplace(std::move(stop_tx));
    worker_ = spawn_tracked(services_->executor,
                            run_buy_worker(Worker{config_, services_, bus_->subscribe(), std::move(stop_rx)}));
    co_return core::Status::success();
}

core::Task<core::Status> GlobalBuyEngine::reload_configuration() {
    if (!services_->trading_config) co_return core::Status::failure("Configuration not available");
    auto fresh_task = services_->trading_config->fresh();
    auto fresh = co_await std::move(fresh_task);
    if (!fresh) co_return fresh.take_error();
    auto guard = co_await config_->try_lock_for(kReloadLockWait, *services_->clock);
    if (!guard) {
        LOG.warn("[CONFIG] Global Buy Engine configuration reload lock timeout");
        co_return core::Status::failure("Configuration reload failed - lock timeout");
    }
    **guard = std::move(*fresh);
    co_return core::Status::success();
}

}  // namespace vexarin::trading
