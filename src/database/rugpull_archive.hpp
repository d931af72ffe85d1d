// The rug-pull archive: rugpulls.db, a second SQLite file beside the main
// database that keeps for good what the rug-pull detector removes from the
// main database: each removed token's metadata row, all of its stored trades
// and the detection itself. Nothing in the system reads it back; rows are
// only ever added (an archived metadata row is replaced when the same mint is
// archived again).
//
//   auto archive = feed::RugPullsDatabase::open();   // <config dir>/rugpulls.db
//   if (!archive) return archive.take_error();
//   auto written = co_await (*archive)->archive_all_token_transactions(trades);
//
// One connection (journal_mode=DELETE, synchronous=NORMAL, both set at every
// open) behind an async mutex; each operation holds it for its whole work and
// runs its statements on the calling task's thread. Errors are SQLite's
// messages. Opening prints its steps to standard output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "model/token_records.hpp"

namespace SQLite {
class Database;
}

namespace vexarin::database {

// One detection as the archive stores it. The texts and the initial price
// come from the token's metadata row and may be absent.
struct ArchivedDetection {
    std::string mint;
    std::optional<std::string> symbol;
    std::optional<std::string> name;
    std::string detection_type;          // "ViolentCrash", "TotalCollapse" or "DevDump"
    double price_drop_percentage = 0.0;  // signed, from the highest price
    double max_price = 0.0;
    double current_price = 0.0;
    std::optional<double> initial_price;
    std::optional<std::string> dev_address;
    std::int64_t detected_at = 0;  // Unix ms of the detection pass

    bool operator==(const ArchivedDetection&) const = default;
};

// What the detector writes to; RugPullsDatabase is the real one.
class RugPullArchive {
public:
    virtual ~RugPullArchive() = default;

    // Stores the row (replacing an earlier copy of the same mint) with
    // archived_at now.
    virtual core::Task<core::Status> archive_token_metadata(model::TokenMetadata metadata) = 0;

    // Stores the trades in one transaction with one archived_at; a trade
    // whose signature is already archived is kept as it was. Returns how many
    // statements ran without error (an already archived trade counts, a trade
    // whose statement failed does not and is logged). A failed commit is
    // rolled back and leaves nothing.
    virtual core::Task<core::Result<std::uint64_t>> archive_all_token_transactions(
        std::vector<model::RawTransaction> transactions) = 0;

    // Adds the detection unless one of the same mint and detected_at is
    // there; the connection's last inserted row id.
    virtual core::Task<core::Result<std::int64_t>> insert_rug_pull_detection(ArchivedDetection detection) = 0;
};

// <configuration directory>/rugpulls.db; when that directory cannot be had,
// "Vexarin" in the per-user configuration directory ($XDG_CONFIG_HOME, else
// ~/.config). "Failed to get config directory" when neither is known.
core::Result<std::filesystem::path> rugpulls_database_path();

class RugPullsDatabase final : public RugPullArchive {
public:
    // Unix ms for archived_at; core::now_millis when empty.
    using NowMillis = std::function<std::int64_t()>;

    // Opens the file at rugpulls_database_path().
    static core::Result<std::shared_ptr<RugPullsDatabase>> open();
    // Opens (creating when missing, 0600) the file at `file`, creating its
    // missing directories with mode 0700, then applies the connection
    // settings and the schema. An existing file keeps all its rows.
    static core::Result<std::shared_ptr<RugPullsDatabase>> open_at(const std::filesystem::path& file,
                                                                    NowMillis now_millis = {});

    ~RugPullsDatabase() override;
    RugPullsDatabase(const RugPullsDatabase&) = delete;
    RugPullsDatabase& operator=(const RugPullsDatabase&) = delete;

    core::Task<core::Status> archive_token_metadata(model::TokenMetadata metadata) override;
    core::Task<core::Result<std::uint64_t>> archive_all_token_transactions(
        std::vector<model::RawTransaction> transactions) override;
    core::Task<core::Result<std::int64_t>> insert_rug_pull_detection(ArchivedDetection detection) override;

    // The connection's settings as SQLite reports them, for diagnostics.
    struct ConnectionSettings {
        std::string journal_mode;  // "delete"
        int synchronous = -1;      // 1 = NORMAL
    };
    core::Task<core::Result<ConnectionSettings>> connection_settings();

    const std::filesystem::path& path() const { return path_; }

private:
    RugPullsDatabase(std::filesystem::path path, std::unique_ptr<SQLite::Database> db, NowMillis now_millis);
    std::int64_t now() const;

    std::filesystem::path path_;
    core::AsyncMutex mutex_;
    std::unique_ptr<SQLite::Database> db_;  // touched only while mutex_ is held
    NowMillis now_millis_;
};

}  // namespace vexarin::database
