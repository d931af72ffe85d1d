#include "database_pool/boxed_operations.hpp"
#include "database_pool/failure_watch.hpp"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "database/mode_switch_save.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/trade_flow_metrics.hpp"
#include "database/trade_updates.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::database_pool {
namespace {

const core::Logger LOG{"vexarin::database_pool::boxed_operations"};

// What the caller sees when the worker has ended (the function is refused)
// and when the worker dropped the function without calling it.
struct PoolFailureTexts {
    std::string refused;
    std::string dropped;
};

PoolFailureTexts config_family(std::string_view name) {
    return {std::string(POOL_NOT_AVAILABLE), std::string(name) + " operation timeout"};
}

PoolFailureTexts typed_family() { return {std::string(POOL_DISCONNECTED), std::string(OPERATION_CANCELLED)}; }

// Sends `work` as one boxed function and waits for the result it answers.
// The function owns the reply sender: when it is destroyed uncalled the wait
// ends with the dropped text.
//
// Callers build the task in a statement of its own and then await it: g++ 12
// destroys the temporaries of an awaited call expression (here the captured
// strings) a second time after the suspension.
//
// `caches`: whether the pool's read caches survive the function (it changes
// no metadata or settings row).
enum class Caches { forgotten, kept };

template <typename T, typename Work>
core::Task<core::Result<T>> send_boxed(DatabasePool& pool, Channel channel, PoolFailureTexts texts, Work work,
                                       Caches caches = Caches::forgotten) {
    auto [tx, rx] = core::oneshot<core::Result<T>>();
    auto body = [reply = std::move(tx), work = std::move(work)](database::Database& db) mutable {
        auto result = work(db);
        if (!result) note_failed_answer(result.error());
        // A caller that stopped waiting does not want the answer.
        (void)reply.send(std::move(result));
    };
    BoxedOperation function = caches == Caches::kept ? BoxedOperation::keeping_read_caches(std::move(body))
                                                     : BoxedOperation(std::move(body));
    auto sending = pool.send_when_room(channel, DbOperation(RunClosure{std::move(function)}));
    const bool queued = co_await std::move(sending);
    if (!queued) co_return core::Result<T>::failure(std::move(texts.refused));
    auto answer = co_await rx.receive();
    if (!answer) co_return core::Result<T>::failure(std::move(texts.dropped));
    co_return std::move(*answer);
}

// A plain write (BoxedOperation::plain_write) on the write worker: `work`
// runs one statement on rows outside the read caches.
template <typename Work>
core::Task<core::Status> send_plain_write(DatabasePool& pool, PoolFailureTexts texts, Work work) {
    auto ends = core::oneshot<core::Status>();
    auto answer = [reply = std::move(ends.first)](core::Status outcome) mutable {
        if (!outcome) note_failed_answer(outcome.error());
        (void)reply.send(std::move(outcome));
    };
    auto sending = pool.send_when_room(
        Channel::write, DbOperation(RunClosure{BoxedOperation::plain_write(std::move(work), std::move(answer))}));
    const bool queued = co_await std::move(sending);
    if (!queued) co_return core::Status::failure(std::move(texts.refused));
    auto outcome = co_await ends.second.receive();
    if (!outcome) co_return core::Status::failure(std::move(texts.dropped));
    co_return std::move(*outcome);
}

constexpr std::string_view kScoreNotFinite = "Transaction score must be a finite number";

// The scores of a step's trades: the write keeps each signature's outcome
// for the answer, which gives every signature the whole request's failure
// when there is one.
struct ScoreWrites {
    std::vector<std::string> signatures;
    double score = 0.0;
    std::vector<core::Status> outcomes;
    Reply<std::vector<core::Status>> reply;

    core::Status write(database::Database& db) {
        outcomes.clear();
        if (!std::isfinite(score)) return core::Status::failure(std::string(kScoreNotFinite));
        auto written = database::update_transaction_scores(db, signatures, score);
        if (!written) return written.take_error();
        outcomes = std::move(*written);
        return {};
    }
    void answer(core::Status outcome) {
        if (!outcome) outcomes.assign(signatures.size(), outcome);
        (void)reply.send(core::Result<std::vector<core::Status>>(std::move(outcomes)));
    }
};

bool all_finite(std::initializer_list<double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

}  // namespace

core::Task<core::Result<std::optional<std::string>>> get_config(DatabasePool& pool, std::string key) {
    auto reply = send_boxed<std::optional<std::string>>(
        pool, Channel::read, config_family("Get config"),
        [key = std::move(key)](database::Database& db) { return db.get_config(key); });
    co_return co_await std::move(reply);
}

core::Task<core::Status> update_config(DatabasePool& pool, std::string key, std::string value) {
    auto reply = send_boxed<void>(
        pool, Channel::write, config_family("Update config"),
        [key = std::move(key), value = std::move(value)](database::Database& db) { return db.set_config(key, value); });
    co_return co_await std::move(reply);
}

core::Task<core::Result<std::optional<double>>> get_initial_balance(DatabasePool& pool) {
    auto reply = send_boxed<std::optional<double>>(
        pool, Channel::read, config_family("Get initial balance"),
        [](database::Database& db) { return db.get_initial_balance(); });
    co_return co_await std::move(reply);
}

core::Task<core::Status> store_initial_balance(DatabasePool& pool, double amount_sol) {
    auto reply = send_boxed<void>(
        pool, Channel::write, config_family("Store initial balance"),
        [amount_sol](database::Database& db) { return db.store_initial_balance(amount_sol); });
    co_return co_await std::move(reply);
}

core::Task<core::Status> update_wallet_sol_balance(DatabasePool& pool, double balance_sol) {
    auto reply = send_boxed<void>(
        pool, Channel::write, config_family("Update wallet SOL balance"),
        [balance_sol](database::Database& db) { return db.update_wallet_sol_balance(balance_sol); });
    co_return co_await std::move(reply);
}

core::Task<core::Result<std::optional<double>>> calculate_rsi_dynamic(DatabasePool& pool, std::string mint,
                                                                      std::uint64_t bucket_seconds) {
    auto reply = send_boxed<std::optional<double>>(
        pool, Channel::read, typed_family(), [mint = std::move(mint), bucket_seconds](database::Database& db) {
            return database::calculate_rsi_dynamic(db, mint, bucket_seconds);
        });
    co_return co_await std::move(reply);
}

core::Task<core::Result<std::optional<database::BollingerBands>>> calculate_bollinger_bands_dynamic(
    DatabasePool& pool, std::string mint, std::uint64_t bucket_seconds) {
    auto reply = send_boxed<std::optional<database::BollingerBands>>(
        pool, Channel::read, typed_family(), [mint = std::move(mint), bucket_seconds](database::Database& db) {
            return database::calculate_bollinger_bands_dynamic(db, mint, bucket_seconds);
        });
    co_return co_await std::move(reply);
}

core::Task<core::Result<std::vector<std::string>>> get_all_token_mints_active_since(DatabasePool& pool,
                                                                                   std::int64_t since_ms) {
    auto reply = send_boxed<std::vector<std::string>>(
        pool, Channel::read, typed_family(),
        [since_ms](database::Database& db) { return database::get_all_token_mints_active_since(db, since_ms); });
    co_return co_await std::move(reply);
}

core::Task<core::Status> update_buy_sell_metrics_1m(DatabasePool& pool) {
    auto reply = send_boxed<void>(pool, Channel::write, typed_family(), [](database::Database& db) {
        return database::update_all_buy_sell_metrics_1m(db);
    });
    co_return co_await std::move(reply);
}

core::Task<core::Status> update_single_transaction_score(DatabasePool& pool, std::string signature, double score) {
    // Sent after every stored feed trade: a plain write, committed with the
    // feed trades queued around it.
    auto reply = send_plain_write(
        pool, typed_family(), [signature = std::move(signature), score](database::Database& db) -> core::Status {
            if (!std::isfinite(score)) return core::Status::failure(std::string(kScoreNotFinite));
            auto changed = database::update_transaction_score(db, signature, score);
            if (!changed) return changed.take_error();
            return {};
        });
    co_return co_await std::move(reply);
}

core::Task<std::vector<core::Status>> update_transaction_scores(DatabasePool& pool, std::vector<std::string> signatures,
                                                                double score) {
    const std::size_t count = signatures.size();
    if (count == 0) co_return std::vector<core::Status>{};
    auto make = [signatures = std::move(signatures), score](Reply<std::vector<core::Status>> reply) mutable {
        return RunClosure{
            BoxedOperation::plain_write_job(ScoreWrites{std::move(signatures), score, {}, std::move(reply)})};
    };
    auto request = pool.request<std::vector<core::Status>>(Channel::write, std::move(make));
    auto outcomes = co_await std::move(request);
    // Refused or dropped: every signature learns why.
    if (!outcomes) co_return std::vector<core::Status>(count, core::Status::failure(outcomes.error()));
    co_return std::move(*outcomes);
}

core::Task<core::Status> update_trade_with_real_buy_data(DatabasePool& pool, std::string signature,
                                                         std::string trade_id, double buy_price, double token_amount,
                                                         double amount_sol) {
    auto reply = send_boxed<void>(
        pool, Channel::write, typed_family(),
        [signature = std::move(signature), trade_id = std::move(trade_id), buy_price, token_amount,
         amount_sol](database::Database& db) -> core::Status {
            if (!all_finite({buy_price, token_amount, amount_sol})) {
                return core::Status::failure("Real buy data must be finite numbers");
            }
            auto changed = database::record_real_buy(db, trade_id, signature, buy_price, token_amount, amount_sol);
            if (!changed) return changed.take_error();
            if (*changed == 0) LOG.warn("⚠️ No trade {} to update with real buy data", trade_id);
            return {};
        },
        Caches::kept);
    co_return co_await std::move(reply);
}

core::Task<core::Status> update_trade_with_real_sell_data(DatabasePool& pool, std::string signature,
                                                          std::string trade_id, double sell_price,
                                                          double sol_received, double pnl_pct) {
    auto reply = send_boxed<void>(
        pool, Channel::write, typed_family(),
        [signature = std::move(signature), trade_id = std::move(trade_id), sell_price, sol_received,
         pnl_pct](database::Database& db) -> core::Status {
            if (!all_finite({sell_price, sol_received, pnl_pct})) {
                return core::Status::failure("Real sell data must be finite numbers");
            }
            const std::int64_t closed_at = core::now_millis();
            auto changed =
                database::record_real_sell(db, trade_id, signature, sell_price, sol_received, pnl_pct, closed_at);
            if (!changed) return changed.take_error();
            if (*changed == 0) LOG.warn("⚠️ No trade {} to update with real sell data", trade_id);
            return {};
        },
        Caches::kept);
    co_return co_await std::move(reply);
}

core::Task<core::Result<database::ModeSwitchSave>> save_mode_switch(DatabasePool& pool, model::GlobalTradingConfig config,
                                                                  std::optional<double> real_initial_balance) {
    auto reply = send_boxed<database::ModeSwitchSave>(
        pool, Channel::write, typed_family(),
        [config = std::move(config), real_initial_balance](database::Database& db) -> core::Result<database::ModeSwitchSave> {
            auto saved = database::save_mode_switch(db, config, real_initial_balance);
            if (!saved) return core::make_error("Save global trading config failed: " + saved.error());
            return saved;
        });
    co_return co_await std::move(reply);
}

}  // namespace vexarin::database_pool
