/*
 * Exposes the radar snapshot to the front end through three commands, each of which builds a new
 * snapshot with the default limit when called. One returns the whole list, one picks a single mint
 * out of it, and one reports only whether it could be built.
 */
#include "radar/radar_snapshot_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "radar/radar_snapshot.hpp"
#include "shell/router.hpp"

namespace vexarin::radar {
namespace {

using Snapshot = std::vector<MiniTokenSnapshot>;

core::Task<core::Result<Snapshot>> get_radar_data(runtime::Runtime rt) {
    auto build = get_radar_mini_snapshot(std::move(rt), std::nullopt);
    co_return co_await std::move(build);
}

// Only the snapshot is searched, so a token ranked below its cut is not found.
core::Task<core::Result<core::OrderedJson>> get_single_token_snapshot(runtime::Runtime rt, std::string mint) {
    auto build = get_radar_mini_snapshot(std::move(rt), std::nullopt);
    auto snapshot = co_await std::move(build);
    // Passes the snapshot's error on unchanged, so a failed read stays distinct from a mint that
    // was not found.
    if (!snapshot) co_return snapshot.take_error();
    for (const auto& record : *snapshot) {
        if (record.mint == mint) co_return core::OrderedJson(record);
    }
    // Not finding the mint is a successful answer holding null.
    co_return core::OrderedJson(nullptr);
}

core::Task<core::Result<std::string>> subscribe_to_radar_tokens(runtime::Runtime rt) {
    auto build = get_radar_mini_snapshot(std::move(rt), std::nullopt);
    auto snapshot = co_await std::move(build);
    // Only success or failure of the build matters here; the records are discarded.
    if (!snapshot) co_return snapshot.take_error();
    co_return std::string("Subscribed to all radar tokens");
}

}  // namespace

void register_radar_snapshot_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    // Each command keeps its own copy of the runtime, as it is called after registration has
    // returned.
    router.add_async("get_radar_data", [rt] { return get_radar_data(rt); });
    router.add_async("get_single_token_snapshot", {"mint"},
                     [rt](std::string mint) { return get_single_token_snapshot(rt, std::move(mint)); });
    router.add_async("subscribe_to_radar_tokens", [rt] { return subscribe_to_radar_tokens(rt); });
}

}  // namespace vexarin::radar
