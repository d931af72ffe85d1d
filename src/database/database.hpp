// The main database file (vexarin.db): one SQLite connection and the
// operations of the trade store on it.
//
//   auto db = database::Database::open(config_dir / "vexarin.db");
//   if (!db) return db.take_error();
//   auto balance = db->get_initial_balance();
//
// The first time a process opens a given file, under a process-wide mutex,
// opening checks the file without writing (database/file_check.hpp: a file
// that is not the agent's is refused as it is), creates and upgrades the
// whole schema in one transaction (a missing or empty file is built whole
// beside its place, 0600, and renamed into it) and then puts the file in WAL
// mode (synchronous=NORMAL, 5000 ms busy timeout on every connection). Later
// opens of the same file in the process (the pool's workers) skip all that.
// An existing file is only ever opened through SQLite, so the locks by which
// the process's connections show other programs that the file and its log
// are in use stay in place.
//
// A Database is used by one thread at a time: every method is synchronous and
// runs its statements on the calling thread. Methods never throw; failures
// come back as Result with SQLite's message. Statements commit one by one
// unless a method says it uses a transaction.
#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_identity.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "database/sql_value.hpp"
#include "database/statement_cache.hpp"
#include "model/live_token_data.hpp"
#include "database/token_cache_view.hpp"

namespace vexarin::model {
struct GlobalTradingConfig;
struct StrategyParameters;
struct TradingConfiguration;
}

namespace vexarin::database {

struct OpenOptions {
    // A connection that serves reads (the pool's read worker): it also gets a
    // large page cache, and is opened read-only once the file is set up
    // (every write statement fails with SQLite's read-only error, and no
    // statement can lift that).
    bool reading = false;
    // Bytes a reading connection maps into memory; 0 reads through the page
    // cache only. Off by default: while the writer commits (the feed commits
    // several times a second) SQLite remaps after every commit, which costs
    // a read several times what mapping saves.
    std::int64_t read_mmap_bytes = 0;
    // The token cache, for the scores and snapshots that trades record when
    // they open and close (and that the first set-up of a file records on
    // closed trades it finalises). Without it no token is cached.
    std::shared_ptr<const TokenCacheView> token_cache;
    // Builds the "debug" entry of sell snapshots; without it the entry is
    // left out.
    DebugSnapshotBuilder debug_snapshot;
};

class Database {
public:
    // Opens (creating when missing) the file at `path`, a plain path.
    static core::Result<Database> open(const std::filesystem::path& path, const OpenOptions& options = {});
    // Opens the file for writing as open() does and closes it again, for the
    // first-run set-up, which must know which file it made: `built` learns
    // the identity of the file this call built and put at `path` (also over
    // an empty file it replaced), even when a later step of the open fails;
    // it stays empty when the agent's database stood there already.
    static core::Status set_up_file(const std::filesystem::path& path, std::optional<core::FileIdentity>& built);

    Database(Database&&) noexcept = default;
    Database& operator=(Database&& other) noexcept {
        if (this != &other) {
            statements_.reset();  // before the connection they belong to
            db_ = std::move(other.db_);
            statements_ = std::move(other.statements_);
            token_cache_ = std::move(other.token_cache_);
            debug_snapshot_ = std::move(other.debug_snapshot_);
        }
        return *this;
    }
    ~Database() = default;

    // The connection, for the other store operations of this folder.
    SQLite::Database& connection() { return *db_; }

    // A prepared statement of this connection, from its statement cache
    // (statement_cache.hpp): prepared on first use, reset and cleared when
    // it comes back. statement() throws SQLiteCpp's exception when the text
    // does not prepare, as a fresh SQLite::Statement would.
    sql::CachedStatement statement(std::string_view text) { return statements_->statement(*db_, text); }
    core::Result<sql::CachedRawStatement> raw_statement(std::string_view text) {
        return statements_->raw_statement(*db_, text);
    }
    const sql::StatementCache& statement_cache() const { return *statements_; }

    // The cached record of a mint through the open options' view; nullopt
    // when it is not cached or no view was given.
    std::optional<model::LiveTokenData> cached_token(std::string_view mint) const;
    // The "debug" entry of a sell snapshot for a cached token; nullopt when
    // no builder was given.
    std::optional<core::Json> debug_snapshot(const model::LiveTokenData& token) const;

    // ---- free SQL ------------------------------------------------------
    // One constant statement without parameters; more than one statement is
    // refused before anything runs. Rows come back as JSON objects keyed by
    // column name (integer, finite real or string; null otherwise); a
    // statement without rows gives an empty list.
    core::Result<std::vector<core::Json>> execute_custom_query(std::string_view sql);
    // One statement with its values bound to ?1, ?2 …; the number of values
    // must match the statement's parameters.
    core::Result<std::vector<core::Json>> execute_query(std::string_view sql, std::span<const SqlValue> params);

    // Empties trades, feed transactions, token metadata and token features in
    // one transaction (a failure leaves all four as they were), then VACUUMs;
    // a failed VACUUM is only a warning. Configuration and ledger rows stay,
    // but for the real wallet's starting balance (starting_balance.hpp) and
    // the fee log's rows of the deleted trades and of no trade
    // (ledger_store.hpp): their history is gone. Open and partial real trades
    // stay as well (their tokens are still in the wallet), with the metadata,
    // feed transactions, features of their mints and the fees booked on them.
    // Returns the number of real trades kept.
    core::Result<std::uint64_t> clear_all_data();

    // ---- trading configuration rows ----------------------------------------
    // Row 1 of global_trading_config; nullopt when it does not exist.
    core::Result<std::optional<model::GlobalTradingConfig>> get_global_trading_config();
    // Replaces row 1 with every setting; keeps the first save's created_at.
    core::Status save_global_trading_config(const model::GlobalTradingConfig& config);
    // Global settings, active strategy and every strategy's parameters.
    // Writes the defaults for a missing global row or an empty strategy table;
    // a missing active strategy reads as "rsi".
    core::Result<model::TradingConfiguration> get_trading_configuration();
    core::Result<std::optional<model::StrategyParameters>> get_strategy_config(std::string_view name);
    // Every strategy row, in ascending byte order of the names.
    core::Result<std::vector<std::pair<std::string, model::StrategyParameters>>> get_all_strategy_configs();
    core::Status save_strategy_config(std::string_view name, const model::StrategyParameters& params);
    core::Result<std::optional<std::string>> get_active_strategy();
    core::Status set_active_strategy(std::string_view name);

    // ---- key-value configuration and balances --------------------------
    core::Result<std::optional<std::string>> get_config(std::string_view key);
    // Replaces the key's whole row: created_at and updated_at both become
    // the current Unix time in seconds.
    core::Status set_config(std::string_view key, std::string_view value);
    // The initial balance of the current trading mode (the global row's
    // trading_mode: exactly "real" selects the real key, anything else the
    // simulation key). nullopt only in real mode without a stored row; a
    // stored text that is not a finite number reads as 10.
    core::Result<std::optional<double>> get_initial_balance();
    // Stores the amount for the current mode; a non-finite amount is refused.
    core::Status store_initial_balance(double amount_sol);
    // Stores the real wallet's last known SOL balance; non-finite or below 0 is refused.
    core::Status update_wallet_sol_balance(double balance_sol);

private:
    Database(std::unique_ptr<SQLite::Database> db, const OpenOptions& options)
        : db_(std::move(db)),
          statements_(std::make_unique<sql::StatementCache>()),
          token_cache_(options.token_cache),
          debug_snapshot_(options.debug_snapshot) {}

    std::unique_ptr<SQLite::Database> db_;
    // After the connection: its statements are finalised before it closes.
    std::unique_ptr<sql::StatementCache> statements_;
    std::shared_ptr<const TokenCacheView> token_cache_;
    DebugSnapshotBuilder debug_snapshot_;
};

// The configuration as one JSON document (keys in byte order):
// {"active_strategy": name, "global_config": {…24 settings…},
//  "strategy_configs": {name: {"custom_params": …, "entry_threshold": …}}}.
core::Json trading_configuration_document(const model::TradingConfiguration& config);

// Forgets which files this process has set up, so that the next open of each
// runs the whole set-up again, as a new process would. For tests and
// benchmarks.
void forget_schema_setups_for_testing();

}  // namespace vexarin::database
