// Recording fakes of the trade layer's neighbours for the trade operations: every
// event the front end would get, as one line each ("closed-trade t-open",
// "force-refresh-trades tp_complete t-steps", "notice t-steps"), an
// in-memory trading cache, and a stand-in application handle that is never
// used for real (every emission goes through the recording seams).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "trades/trade_neighbours.hpp"
#include "trades/price_flush_queue.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::trades::test {

class FakeTradingCache final : public TradingCache {
public:
    void get_or_insert_trade(const model::TradeRecord& trade) override {
        std::lock_guard lock(mutex_);
        // try_emplace leaves an existing entry alone, so figures already changed in the cache are
        // not reset by the stored trade.
        trades_.try_emplace(trade.id, CachedTradeFigures::from_trade(trade));
    }
    // Runs `change` on the entry in place while the lock is held, so `change` must not call back
    // into this cache. For an unknown id it is not called and the answer is false.
    bool update_trade(const std::string& id, const std::function<void(CachedTradeFigures&)>& change) override {
        std::lock_guard lock(mutex_);
        auto it = trades_.find(id);
        if (it == trades_.end()) return false;
        change(it->second);
        return true;
    }
    std::optional<CachedTradeFigures> read_trade(const std::string& id) const override {
        std::lock_guard lock(mutex_);
        auto it = trades_.find(id);
        if (it == trades_.end()) return std::nullopt;
        // A copy, so later updates do not alter what the caller holds.
        return it->second;
    }
    // Goes straight to the public `queue`; `mutex_` guards `trades_` alone.
    void push_flush(PriceFlushEntry entry) override { queue.push(std::move(entry)); }

    // Overwrites an existing entry, unlike get_or_insert_trade, so a test can force the figures it
    // needs.
    void put(const std::string& id, CachedTradeFigures figures) {
        std::lock_guard lock(mutex_);
        trades_[id] = figures;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return trades_.size();
    }

    PriceFlushQueue queue;

private:
    mutable std::mutex mutex_;
    std::map<std::string, CachedTradeFigures> trades_;
};

// What `now_millis` answers in make(), fixed so that times taken from it can be compared exactly.
inline constexpr std::int64_t kEventTime = 1'700'000'123'456;

// The functions built by make() point back to this object, so it must outlive them and the tasks
// they return.
class RecordingNeighbours {
public:
    explicit RecordingNeighbours(core::Executor executor) : executor_(std::move(executor)) {}

    // The neighbours as the operations get them; `with_handle` false is a
    // start-up in which no application handle is registered yet.
    TradeNeighbours make(bool with_handle = true) {
        TradeNeighbours n;
        n.executor = executor_;
        auto handle = handle_;
        if (with_handle) n.app_handle = [handle] { return handle; };
        // Reads `pool` at each call, so a test may set it after make(). `trading_cache` below is
        // copied instead: replacing `cache` later does not reach neighbours already made.
        n.db_pool = [this] { return pool; };
        n.trading_cache = cache;
        n.now_millis = [] { return kEventTime; };
        auto self = this;
        n.events.emit_closed_trade = [self](AppHandlePtr, model::TradeRecord t) {
            return self->answer("closed-trade " + t.id);
        };
        n.events.emit_trades_update = [self](AppHandlePtr) { return self->answer("trades-update"); };
        n.events.emit_trade_update = [self](AppHandlePtr, model::TradeRecord t) {
            // The status is part of the line, so a test can tell which state of the trade was
            // announced.
            return self->answer("trade-update " + t.id + " " + std::string(model::to_string(t.status)));
        };
        n.events.emit_complete_trade_stats = [self](AppHandlePtr) { return self->answer("trades-stats-update"); };
        n.events.emit_analytics_update = [self](AppHandlePtr) { return self->answer("analytics-update"); };
        // Answers directly instead of through a task, and is the one place that stores payloads.
        // The event is recorded even when it is then refused.
        n.events.emit = [self](AppHandlePtr, std::string event, core::Json payload) -> core::Status {
            std::lock_guard lock(self->mutex_);
            self->payloads_.emplace_back(event, payload);
            // This event also carries its reason, as in "force-refresh-trades tp_complete
            // t-steps". Missing fields become empty text, so the separating spaces stay.
            if (event == "force-refresh-trades") {
                self->lines_.push_back(event + " " + payload.value("reason", "") + " " +
                                       payload.value("trade_id", ""));
            } else {
                self->lines_.push_back(event + " " + payload.value("trade_id", ""));
            }
            return self->failing_.count(event) ? core::Status::failure("emit refused") : core::Status::success();
        };
        // The pool is ignored here; to make the notice fail, name "notice" in fail().
        n.send_trade_notification = [self](std::string id, std::shared_ptr<database_pool::DatabasePool>) {
            return self->answer("notice " + id);
        };
        return n;
    }

    // Events whose name is in `names` answer an error from now on.
    void fail(std::set<std::string> names) {
        std::lock_guard lock(mutex_);
        // Replaces the earlier set rather than adding to it, so an empty set ends all failures.
        failing_ = std::move(names);
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Gives the first payload recorded under that name. The typed events, such as "closed-trade",
    // store none and yield nullopt.
    std::optional<core::Json> payload_of(const std::string& event) const {
        std::lock_guard lock(mutex_);
        for (const auto& [name, payload] : payloads_) {
            if (name == event) return payload;
        }
        return std::nullopt;
    }
    // Compares whole lines, so an event without a trade id must be asked for with its trailing
    // space.
    bool saw(const std::string& line) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_) {
            if (l == line) return true;
        }
        return false;
    }

    std::shared_ptr<FakeTradingCache> cache = std::make_shared<FakeTradingCache>();
    std::shared_ptr<database_pool::DatabasePool> pool;  // what the registry hands the trade notice

private:
    core::Task<core::Status> answer(std::string line) {
        // The name is the text before the first space: "closed-trade t-open" gives "closed-trade",
        // and "trades-update" stays whole. It is taken before `line` is moved away.
        const std::string name = line.substr(0, line.find(' '));
        bool failing = false;
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
            // Read under the same lock that fail() takes; the lock ends with this block, before
            // the coroutine finishes.
            failing = failing_.count(name) > 0;
        }
        if (failing) co_return core::Status::failure("emit refused");
        co_return core::Status::success();
    }

    // Must stay declared before `handle_`, whose initializer uses it: members are initialized in
    // declaration order.
    core::Executor executor_;
    // Never dereferenced: the recording seams replace every use of it.
    AppHandlePtr handle_ = std::make_shared<shell::AppHandle>(executor_, nullptr, nullptr, nullptr);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::pair<std::string, core::Json>> payloads_;
    std::set<std::string> failing_;
};

}  // namespace vexarin::trades::test
