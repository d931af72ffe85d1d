/*
 * Saves a new set of global trading settings and brings the running program in line with them.
 * update_global_trading_config parses the input, takes the shared settings lock and hands a Call
 * to run_update, which reads the old row, checks, saves, applies, verifies and announces in that
 * order. A change of mode takes a stricter path than other edits: no trade may be open, and going
 * to real also needs an unlocked wallet with accepted terms. Once the save has committed nothing
 * is rolled back, so a failure returned after that point still leaves the new settings stored.
 * Events to the front end are best effort and do not alter the answer.
 */
#include "manual/mode_switch.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "database/mode_switch_save.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/global_settings_lock.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "events/config_events.hpp"
#include "model/trade_state.hpp"
#include "model/trading_config.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::manual {
namespace {

// A change of trading mode in one transaction (database/mode_switch_save.hpp).
struct SaveModeSwitch {
    // Runs on the write worker because the job changes the database.
    static constexpr database_pool::Worker worker = database_pool::Worker::write;
    static constexpr std::string_view name = "SaveModeSwitch";
    using Answer = database::ModeSwitchSave;
    // The job holds its own copy of the settings, so it does not depend on the caller's Call while
    // it waits in the pool.
    model::GlobalTradingConfig config;
    // Empty means there is no starting balance to store: the switch goes to simulation, a positive
    // balance is stored already, or the chain gave no usable answer.
    std::optional<double> real_initial_balance;
    core::Result<Answer> run(database_pool::JobContext& c) {
        auto saved = database::save_mode_switch(c.db, config, real_initial_balance);
        if (!saved) {
            return database_pool::noted(
                core::Result<Answer>(core::make_error("Save global trading config failed: " + saved.error())));
        }
        return saved;
    }
};

using core::Status;

const core::Logger LOG{"vexarin::manual::mode_switch"};

// Waited between the committed save and the read-back in verify_switch, while the settings lock is
// still held.
constexpr std::chrono::milliseconds kReadBackPause{100};
// The wallet's public key is appended to this, so acceptance is recorded per wallet: unlocking
// another wallet needs its own record.
constexpr std::string_view kTermsKeyPrefix = "accepted_tos_v1:";
constexpr std::string_view kTermsNotAccepted =
    "Terms of Service not accepted. You must accept the TOS before enabling real trading mode.";
constexpr std::string_view kWalletLocked = "Unlock your wallet before enabling real trading";

// The line goes in as an argument and not as the format string, so braces in it, as in a dumped
// JSON payload, are not taken for placeholders.
void print_line(const std::string& line) {
    core::console("{}", line);
}

// The framework reports a failed delivery by throwing; here it is a text.
Status try_emit(const shell::AppHandle& app, const events::Event& event) {
    // Callers log or ignore a failure returned from here; none of them turns it into a failure of
    // the settings update.
    try {
        events::emit(app, event);
        return Status::success();
    } catch (const std::exception& e) {
        return Status::failure(e.what());
    }
}

// The precision counts significant digits, not decimals: 104256 µs becomes 104.256 and prints as
// "104ms". Since the start is taken before the settings lock is requested, the time includes any
// wait for it.
std::string elapsed_text(core::Clock& clock, core::Clock::time_point since) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock.now() - since).count();
    return fmt::format("{:.3}ms", static_cast<double>(us) / 1000.0);
}

// A stored balance text as SOL; nothing when it is not a finite number.
std::optional<double> stored_amount(const std::string& text) {
    double value = 0.0;
    const auto trimmed = core::trim(text);
    const auto* end = trimmed.data() + trimmed.size();
    auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
    // The whole trimmed text must be a number: " 1.5 " gives 1.5, while "1.5 SOL" stops before the
    // end and is refused. from_chars also reads "inf" and "nan", which is why the finite check is
    // needed.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Strict on purpose of the guard: only a JSON object whose "accepted" is the boolean true passes.
// Broken JSON, a missing key, the text "true" or the number 1 all count as not accepted.
bool terms_accepted(const std::string& stored) {
    auto parsed = core::parse_json(stored);
    if (!parsed || !parsed->is_object()) return false;
    auto it = parsed->find("accepted");
    return it != parsed->end() && it->is_boolean() && it->get<bool>();
}

// One call's working values.
struct Call {
    // A reference, so the services must outlive the whole coroutine chain that works on this Call.
    const SettingsCommandServices& services;
    model::GlobalTradingConfig config;
    core::Clock::time_point started;
    // Empty until run_update has read the stored row; mode_changed() means nothing before that.
    std::string old_mode;
    const std::string& new_mode() const { return config.trading_mode; }
    bool mode_changed() const { return old_mode != config.trading_mode; }

    runtime::AppHandlePtr app() const { return services.runtime.current_app_handle(); }
    // Without a clock function the events carry the time 0.
    std::int64_t now_ms() const { return services.runtime.now_millis ? services.runtime.now_millis() : 0; }
};

// Reached from two places: the count made before the switch and the count that comes back from the
// save itself. The failure is returned whether or not the event could be delivered.
Status refuse_open_trades(const Call& call, std::int64_t open) {
    const std::string message = fmt::format(
        "Cannot switch trading mode while you have {} open trade(s). Please close all trades and disable trading "
        "before switching modes.",
        open);
    print_line("🚫 [MODE-SWITCH-BLOCKED] " + message);
    if (auto app = call.app()) {
        auto event = events::mode_switch_blocked_by_open_trades(open, message, call.old_mode, call.new_mode());
        print_line("📤 [MODE-SWITCH-BLOCKED] Emitting event to frontend with payload: " + core::dump_json(event.payload));
        if (auto sent = try_emit(*app, event); !sent) {
            print_line("❌ [MODE-SWITCH-BLOCKED] Failed to emit event: " + sent.error());
        }
    } else {
        print_line("❌ [MODE-SWITCH-BLOCKED] No app handle available to emit event");
    }
    return Status::failure(message);
}

// The result is a failure in every case, so callers can take its error without testing it first.
Status refuse_switch_to_real(const Call& call, std::string_view reason, std::string_view message) {
    LOG.warn("🚫 [MODE-SWITCH-TO-REAL] {}", message);
    if (auto app = call.app()) {
        (void)try_emit(*app, events::mode_switch_blocked(reason, message, call.old_mode, call.new_mode()));
    }
    return Status::failure(std::string(message));
}

// The terms guard of a switch to real; the unlocked wallet's public key when
// it passes.
core::Task<core::Result<std::string>> check_wallet_and_terms(const Call& call, database_pool::DatabasePool& pool) {
    LOG.info("📜 [MODE-SWITCH-TO-REAL] Verifying Terms of Service acceptance...");
    // The key comes first because the terms record is looked up under it; a locked wallet
    // therefore ends the check before the database is read.
    auto public_key = call.services.keys->unlocked_public_key();
    if (!public_key) co_return refuse_switch_to_real(call, events::kBlockedByLockedWallet, kWalletLocked).take_error();

    auto record_task = database_pool::get_config(pool, std::string(kTermsKeyPrefix) + *public_key);
    auto record = co_await std::move(record_task);
    // A record that cannot be read also stops the switch, but as an error: no blocked event is
    // sent, since the user's acceptance is unknown rather than absent.
    if (!record) {
        const std::string message = "Failed to verify TOS acceptance: " + record.error();
        LOG.warn("⚠️ [MODE-SWITCH-TO-REAL] {}", message);
        co_return core::make_error(message);
    }
    // No record at all and a record that does not say accepted are refused alike.
    if (!*record || !terms_accepted(**record)) {
        co_return refuse_switch_to_real(call, events::kBlockedByTerms, kTermsNotAccepted).take_error();
    }
    LOG.info("✅ [MODE-SWITCH-TO-REAL] TOS acceptance verified for wallet {}", core::log_text(*public_key));
    co_return std::move(*public_key);
}

// The real wallet's starting balance to store with the switch: nothing when
// a positive one is stored or the chain could not tell. Never fails the call.
core::Task<std::optional<double>> real_balance_to_store(const Call& call, database_pool::DatabasePool& pool,
                                                        const std::string& public_key) {
    LOG.info("💰 [MODE-SWITCH-TO-REAL] Checking/initializing REAL balance...");
    auto stored_task = database_pool::get_config(pool, std::string(database::REAL_INITIAL_BALANCE_KEY));
    auto stored = co_await std::move(stored_task);
    // A failed read falls through like a missing value, and so does stored text that is no number
    // or is not above 0; in each case the chain is asked.
    if (stored && *stored) {
        if (auto amount = stored_amount(**stored); amount && *amount > 0.0) {
            LOG.info("✅ [MODE-SWITCH-TO-REAL] Balance already set: {} SOL", core::format_float(*amount));
            co_return std::nullopt;
        }
    }
    LOG.info("💰 [MODE-SWITCH-TO-REAL] Balance not set - initializing from RPC...");
    if (!call.services.read_balance) {
        LOG.warn("⚠️ [MODE-SWITCH-TO-REAL] Failed to fetch RPC balance: Wallet balance reader not available");
        co_return std::nullopt;
    }
    auto answer_task = call.services.read_balance(public_key);
    auto answer = co_await std::move(answer_task);
    if (!answer) {
        LOG.warn("⚠️ [MODE-SWITCH-TO-REAL] Failed to fetch RPC balance: {}", answer.error());
        co_return std::nullopt;
    }
    // For an answer that is not an object the iterator is set to end(), so the next test covers
    // both that case and a missing key.
    const auto it = answer->is_object() ? answer->find("sol_balance") : answer->end();
    if (it == answer->end() || !it->is_number()) {
        LOG.warn("⚠️ [MODE-SWITCH-TO-REAL] RPC response missing sol_balance");
        co_return std::nullopt;
    }
    // Passed on without a range check. A balance of 0 stored this way would not satisfy the
    // positive test above, so the next switch to real would ask the chain again.
    co_return it->get<double>();
}

core::Task<void> recalculate_balance(const std::shared_ptr<RealtimeBalanceAccess>& manager) {
    auto task = manager->update_balance_manually();
    (void)co_await std::move(task);  // the outcome does not change the answer
}

// After a committed save: the front end hears the stored settings even when
// the read-back failed.
void announce_config(const Call& call, std::string_view stored_mode) {
    // stored_mode is passed separately because the read-back may show a mode other than the
    // requested one; the enabled flag and buy amount come from the requested settings.
    auto app = call.app();
    if (!app) return;
    auto sent = try_emit(*app, events::config_updated(stored_mode, call.config.trading_enabled,
                                                      call.config.buy_amount_sol, call.now_ms()));
    if (sent) {
        LOG.info("✅ [UPDATE-CONFIG] Config-updated event emitted");
    } else {
        LOG.warn("⚠️ [UPDATE-CONFIG] Failed to emit config-updated event: {}", sent.error());
    }
}

// Proves a change of mode by reading the row back.
core::Task<Status> verify_switch(const Call& call, database_pool::DatabasePool& pool) {
    // Refers into call.config, which must stay unchanged while this coroutine runs.
    const std::string& want = call.new_mode();
    LOG.warn("🔄 [MODE-SWITCH] Initiating trading mode switch: {} → {}", core::log_text(call.old_mode),
             core::log_text(want));
    auto pause = call.services.runtime.clock->sleep_for(kReadBackPause);
    co_await std::move(pause);
    auto read_task = database_pool::get_global_trading_config(pool);
    auto read = co_await std::move(read_task);
    if (!read) {
        // The caller returns at once when verification fails, skipping its own announcement, so
        // each failing branch here announces the settings itself.
        announce_config(call, want);
        co_return Status::failure(
            fmt::format("Failed to verify saved config: {} (saved trading mode: '{}')", read.error(), want));
    }
    if (!*read) {
        announce_config(call, want);
        co_return Status::failure(
            fmt::format("Configuration verification failed: no config found after save (saved trading mode: '{}')",
                        want));
    }
    const std::string& stored = (*read)->trading_mode;
    if (stored != want) {
        // Announces the mode actually found in the row, so the front end does not show one that is
        // not stored.
        announce_config(call, stored);
        co_return Status::failure(
            fmt::format("Configuration verification failed: expected mode '{}' but got '{}'", want, stored));
    }
    LOG.info("✅ [MODE-SWITCH] Configuration verified: mode is '{}'", core::log_text(want));
    // The mode-changed event is sent only after the read-back has matched; the general settings
    // event follows later from run_update.
    if (auto app = call.app()) {
        auto sent = try_emit(*app, events::trading_mode_changed(call.old_mode, want, call.now_ms()));
        if (sent) {
            LOG.info("✅ [MODE-SWITCH] Mode change event emitted to frontend");
        } else {
            LOG.warn("⚠️ [MODE-SWITCH] Failed to emit mode change event: {}", sent.error());
        }
    }
    LOG.warn("✅ [MODE-SWITCH] Trading mode switch completed: {} → {} (took {})", core::log_text(call.old_mode),
             core::log_text(want), elapsed_text(*call.services.runtime.clock, call.started));
    co_return Status::success();
}

core::Task<void> refresh_balance(const Call& call) {
    LOG.info("🔄 [UPDATE-CONFIG] Triggering balance refresh");
    auto manager = call.services.realtime_balance ? call.services.realtime_balance() : nullptr;
    if (!manager) co_return;
    // The recalculation has to finish before the snapshot is taken, or the event would carry
    // figures from before the settings change. It runs even with no app handle to send to.
    auto recalculation = recalculate_balance(manager);
    co_await std::move(recalculation);
    auto app = call.app();
    if (!app) co_return;
    auto snapshot_task = manager->get_snapshot();
    auto snapshot = co_await std::move(snapshot_task);
    if (!snapshot) {
        LOG.warn("⚠️ [UPDATE-CONFIG] Failed to get balance snapshot: {}", snapshot.error());
        co_return;
    }
    (void)try_emit(*app, events::balance_updated(*snapshot, call.new_mode()));
    LOG.info("✅ [UPDATE-CONFIG] Balance update event emitted");
}

// Steps 2 onwards, under the lock.
core::Task<Status> run_update(Call& call) {
    const auto& services = call.services;
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (services.runtime.owned_pool) {
        auto pool_task = services.runtime.owned_pool();
        pool = co_await std::move(pool_task);
    }
    // Checked before anything is read or stored, so this failure leaves the settings untouched.
    if (!pool) co_return Status::failure("App not initialized");

    auto old_task = database_pool::get_global_trading_config(*pool);
    auto old = co_await std::move(old_task);
    if (!old) co_return Status::failure("Failed to get old config: " + old.error());
    // With no stored row the old mode counts as simulation: a first save in simulation is a plain
    // save, and a first save in real goes through every switch check.
    call.old_mode = *old ? (*old)->trading_mode : std::string(SIMULATION_MODE);

    // Values the engines cannot work with are refused before anything is
    // stored. A row saved before these checks existed may already hold such a
    // value: a change that leaves that very problem as it was (switching back
    // to simulation, say) still goes through, so an old row never locks the
    // user out of their own settings.
    if (auto usable = model::check_global_trading_config(call.config); !usable) {
        auto stored = *old ? model::check_global_trading_config(**old) : Status::success();
        // Lets the save through only if the stored row fails with exactly the same error text. No
        // stored row, a valid one, or one with a different problem means the new settings
        // introduced this problem, and they are refused.
        if (stored || stored.error() != usable.error()) co_return usable;
        LOG.warn("⚠️ [CONFIG-SAVE] Saved configuration keeps a value the engines cannot use: {}", usable.error());
    }

    std::optional<double> real_balance;
    if (call.mode_changed()) {
        print_line(fmt::format("🔄 [CONFIG-SAVE] TRADING MODE CHANGE DETECTED: {} → {}", core::log_text(call.old_mode),
                               core::log_text(call.new_mode())));
        // An early count that spares the wallet check and the chain request when the switch is
        // bound to be refused. It does not settle the matter, since trades may open during those
        // waits; the save reports its own count.
        auto open_task = pool->request(database_pool::GetAllOpenTrades{});
        auto open = co_await std::move(open_task);
        if (!open) co_return Status::failure("Failed to check open trades: " + open.error());
        print_line(fmt::format("📊 [MODE-SWITCH-CHECK] Found {} open trades", open->size()));
        if (!open->empty()) co_return refuse_open_trades(call, static_cast<std::int64_t>(open->size()));
        LOG.info("✅ [MODE-SWITCH] Pre-checks passed - no open trades");

        // Wallet, terms and starting balance matter only when going to real; a switch to
        // simulation goes straight to the save.
        if (model::names_mode(call.new_mode(), model::TradeMode::real)) {
            auto key_task = check_wallet_and_terms(call, *pool);
            auto public_key = co_await std::move(key_task);
            if (!public_key) co_return public_key.take_error();
            auto balance_task = real_balance_to_store(call, *pool, *public_key);
            real_balance = co_await std::move(balance_task);
        }

        auto save_task = pool->request(SaveModeSwitch{call.config, real_balance});
        auto saved = co_await std::move(save_task);
        if (!saved) co_return Status::failure("Failed to save global config: " + saved.error());
        // A trade opened after the first count refuses the switch as well.
        if (saved->open_trades > 0) co_return refuse_open_trades(call, saved->open_trades);
        // The mode is already saved here, so a starting balance that could not be stored is logged
        // and the switch goes on.
        if (real_balance) {
            if (saved->balance_error) {
                LOG.warn("⚠️ [MODE-SWITCH-TO-REAL] Failed to store initial balance: {}", *saved->balance_error);
            } else {
                LOG.info("✅ [MODE-SWITCH-TO-REAL] Balance initialized from RPC: {} SOL",
                         core::format_float(*real_balance));
                // Recalculated once the new starting balance is stored, and before the settings
                // are applied; refresh_balance does it again at the end.
                if (auto manager = services.realtime_balance ? services.realtime_balance() : nullptr) {
                    LOG.info(
                        "🔄 [MODE-SWITCH-TO-REAL] Forcing balance snapshot recalculation with new initial_balance_real");
                    auto recalculation = recalculate_balance(manager);
                    co_await std::move(recalculation);
                }
            }
        }
    } else {
        // With the mode unchanged, open trades do not stand in the way, so amounts and limits can
        // be edited while trades run.
        auto save_task = pool->request(database_pool::SaveGlobalTradingConfig{call.config});
        auto saved = co_await std::move(save_task);
        if (!saved) co_return Status::failure("Failed to save global config: " + saved.error());
    }
    LOG.info("✅ [CONFIG-SAVE] Configuration saved to database in {}",
             elapsed_text(*services.runtime.clock, call.started));
    LOG.info("🔧 [CONFIG-SAVE] trading_enabled={}, trading_mode={}, buy_amount_sol={}", call.config.trading_enabled,
             core::log_text(call.new_mode()), core::format_float(call.config.buy_amount_sol));

    auto apply_task = apply_saved_settings(services);
    // A failure to apply is kept for the end instead of being returned here: the settings are
    // stored by now, so verification, the balance refresh and the announcement still have to
    // happen.
    const Status applied = co_await std::move(apply_task);

    if (call.mode_changed()) {
        auto verify_task = verify_switch(call, *pool);
        auto verified = co_await std::move(verify_task);
        // A failed verification takes precedence over a failed apply, whose error has then been
        // logged but is not returned.
        if (!verified) co_return verified;
    }
    auto refresh_task = refresh_balance(call);
    co_await std::move(refresh_task);
    announce_config(call, call.new_mode());
    co_return applied;
}

}  // namespace

// Takes no lock itself; run_update calls it with the settings lock held. The cached configuration
// is invalidated before the trading system is asked to reload, so that the reload need not meet
// old values there. A failure concerns the running system only: the saved settings stay.
core::Task<Status> apply_saved_settings(const SettingsCommandServices& services) {
    if (services.trading_config) services.trading_config->invalidate();
    if (!services.apply_to_trading_system) co_return Status::success();
    auto task = services.apply_to_trading_system();
    auto applied = co_await std::move(task);
    if (!applied) {
        LOG.warn("⚠️ [CONFIG-SAVE] Saved, but the running trading system kept its settings: {}", applied.error());
        co_return Status::failure("Failed to reload trading system configuration: " + applied.error());
    }
    co_return Status::success();
}

// The services are held by reference across every suspension, so the caller must keep them alive
// until the task has finished. Malformed settings and unknown modes are refused before the lock is
// requested, and so never wait behind another update.
core::Task<Status> update_global_trading_config(const SettingsCommandServices& services, core::Json config) {
    const auto started = services.runtime.clock->now();
    auto record = model::GlobalTradingConfig::from_json(config);
    if (!record) co_return Status::failure("Invalid global config format: " + record.error());
    if (!model::parse_trade_mode(record->trading_mode)) {
        co_return Status::failure("Invalid trading mode: " + record->trading_mode);
    }

    // Every update of the global settings, whole or the fees alone, one at a time.
    auto lock_task = database_pool::global_settings_lock().lock();
    // The guard lives until run_update has completed, which keeps the old mode read there valid up
    // to the save against other holders of this lock.
    auto guard = co_await std::move(lock_task);
    Call call{services, std::move(record).value(), started, {}};
    auto update_task = run_update(call);
    co_return co_await std::move(update_task);
}

}  // namespace vexarin::manual
