// The settings commands on the router, and what manual/ binds of their
// services from the runtime.
#include <utility>

#include "cache/cache_load.hpp"
#include "cache/mem_cache.hpp"
#include "cache/sol_price_seam.hpp"
#include "core/config_dir.hpp"
#include "model/token_json.hpp"
#include "manual/settings_commands.hpp"
#include "shell/router.hpp"
#include "strategy/config_cache.hpp"
#include "strategy/config_cache_access.hpp"
#include "wallet/wallet_cache.hpp"

namespace vexarin::manual {
namespace {

// Answers nullopt when no price source is set, so a caller treats "no source" like a source that
// has no price. The source stays in a local of this coroutine, and so is held until the awaited
// answer is in.
core::Task<std::optional<double>> current_sol_usd_price() {
    auto source = cache::sol_usd_price_source();
    if (!source) co_return std::nullopt;
    auto task = source->current_sol_usd_price();
    co_return co_await std::move(task);
}

// Turns a task that answers only success or failure into a command answer: the error passes on
// unchanged and success becomes JSON null. The task is taken by value, so it lives in this
// coroutine's frame while it is awaited.
core::Task<core::Result<core::Json>> null_after(core::Task<core::Status> task) {
    auto status = co_await std::move(task);
    if (!status) co_return status.take_error();
    co_return core::Json(nullptr);
}

// Keeps the order of the tokens it is given. An empty list answers an empty array, not null,
// because the answer starts as an array.
core::Task<core::Result<core::OrderedJson>> tokens_answer(core::Task<core::Result<std::vector<model::LiveTokenData>>> task) {
    auto tokens = co_await std::move(task);
    if (!tokens) co_return tokens.take_error();
    core::OrderedJson answer = core::OrderedJson::array();
    for (const auto& token : *tokens) answer.push_back(core::OrderedJson(token));
    co_return answer;
}

}  // namespace

SettingsServices production_settings_services(const runtime::Runtime& rt) {
    SettingsServices s;
    s.runtime = rt;
    s.keys = wallet::wallet_cache_keys();
    s.config_dir = [] { return core::get_config_dir(); };
    // The lambda captures a copy of the runtime: rt is only a reference here, and the service may
    // be called long after this function has returned.
    s.rebuild_cache = [rt] { return cache::initialize_mem_cache_from_db(rt); };
    s.cache_scan_running = [] { return cache::mem_scan_in_progress().load(); };
    s.clear_cache = [] { cache::clear_mem_cache(); };
    s.trading_config = strategy::config_cache_access(rt);
    s.sol_usd_price = [] { return current_sol_usd_price(); };
    return s;
}

void register_settings_commands(shell::CommandRouter& router, SettingsServices services) {
    // Handlers share one immutable set of services. They pass it on as a reference, so the set
    // must outlive the tasks they start; the pointer captured in each handler keeps it alive as
    // long as that handler exists.
    auto s = std::make_shared<const SettingsServices>(std::move(services));
    router.add_async("get_config", {"key"}, [s](std::string key) { return get_config(*s, std::move(key)); });
    router.add_async("update_config", {"key", "value"}, [s](std::string key, std::string value) {
        return null_after(update_config(*s, std::move(key), std::move(value)));
    });
    router.add_async("save_helius_rpc_url", {"rpcUrl"},
                     [s](std::string url) { return null_after(save_helius_rpc_url(*s, std::move(url))); });
    router.add_async("update_macd_config", {"fastPeriod", "slowPeriod", "signalPeriod"},
                     [s](std::uint64_t fast, std::uint64_t slow, std::uint64_t signal) {
                         return update_macd_config(*s, fast, slow, signal);
                     });
    router.add_async("get_macd_config", [s] { return get_macd_config(*s); });
    router.add_async("get_database_stats_detailed", [s] { return get_database_stats_detailed(*s); });
    // Receives the shared pointer itself where the other handlers pass a reference, so the
    // command's task can hold the services on its own.
    router.add_async("clear_all_database_data", [s] { return clear_all_database_data(s); });
    // The lookup function is synchronous, so this small coroutine gives it the task form that the
    // router awaits. It needs no services and captures nothing.
    router.add_async("subscribe_to_token", {"mint"}, [](std::string mint) -> core::Task<std::string> {
        co_return subscribe_to_token(mint);
    });
    router.add_async("get_tokens_by_mints", {"mints"}, [s](std::vector<std::string> mints) {
        return tokens_answer(get_tokens_by_mints(*s, std::move(mints)));
    });
}

}  // namespace vexarin::manual
