#include "app/helius_row_masking.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/rpc_url_rule.hpp"
#include "app/runtime_env.hpp"
#include "app/settings.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database/database.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "manual/settings_commands.hpp"
#include "net/peer_text.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app::helius_row"};

using database_pool::JobContext;
using database_pool::Worker;

enum class RowMasking { nothing_to_do, masked, moved_and_masked };

// Puts the row's URL into the settings when they hold no Helius URL: whether
// it did. Fails when the settings cannot take it, and then nothing is saved.
core::Result<bool> keep_in_settings(const std::string& url) {
    bool moved = false;
    auto saved = update_settings([&](SettingsMap& map) -> core::Status {
        const auto stored = map.find(std::string(kHeliusRpcUrl));
        if (stored != map.end() && !core::trim(stored->second).empty()) return core::Status::success();
        if (auto problem = rpc_url_problem("Helius", url)) return core::Status::failure(*problem);
        map[std::string(kHeliusRpcUrl)] = url;
        moved = true;
        return core::Status::success();
    });
    if (!saved) return saved.take_error();
    if (moved) (void)set_rpc_url(kHeliusRpcUrl, url);
    return moved;
}

// On the write worker: the row read, its key made safe and the row masked in
// one turn, so no write of the row's own command comes between.
struct MaskOlderHeliusRow {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "MaskOlderHeliusRow";
    static constexpr bool keeps_read_caches = true;  // the key-value rows are never cached
    using Answer = RowMasking;
    core::Result<Answer> run(JobContext& c) {
        const std::string key(manual::HELIUS_RPC_URL_KEY);
        auto row = c.db.get_config(key);
        if (!row) return row.take_error();
        if (!*row) return RowMasking::nothing_to_do;
        const std::string masked = net::masked_url(**row);
        if (masked == **row) return RowMasking::nothing_to_do;
        auto kept = keep_in_settings(**row);
        if (!kept) return core::Error{"the settings file did not take its address: " + kept.error()};
        if (auto written = c.db.set_config(key, masked); !written) return written.take_error();
        return *kept ? RowMasking::moved_and_masked : RowMasking::masked;
    }
};

}  // namespace

core::Task<void> mask_older_helius_row(database_pool::DatabasePool& pool) {
    auto masking = pool.request(MaskOlderHeliusRow{});
    const core::Result<RowMasking> done = co_await std::move(masking);
    if (!done) {
        // The error never quotes the row: it holds the key.
        LOG.warn("⚠️ The Helius RPC URL row an older version wrote stays as it was (answered masked): {}",
                 done.error());
        co_return;
    }
    if (*done == RowMasking::moved_and_masked) {
        LOG.info("🔒 The Helius RPC URL an older version kept in the database moved to settings.conf; its row is masked");
    } else if (*done == RowMasking::masked) {
        LOG.info("🔒 The Helius RPC URL row an older version wrote is masked (its key stays in settings.conf)");
    }
}

}  // namespace vexarin::app
