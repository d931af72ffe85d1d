// The road of a token-creation message: the security filter, the developer's
// creation trade (stored and handed to the radar), the search for the token's
// metadata URI, and the start of the detached metadata task. The road always
// ends with success; its failures are logged.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "model/token_records.hpp"
#include "feed/feed_message_services.hpp"
#include "feed/metadata_task.hpp"

namespace vexarin::feed {

// Token-program extensions that let the creator take tokens back, freeze or
// tax transfers, or hide balances; compared exactly.
inline constexpr std::array<std::string_view, 11> kRejectedExtensions = {
    "cpiGuard",
    "memoTransfer",
    "transferHook",
    "pausableConfig",
    "nonTransferable",
    "transferFeeConfig",
    "permanentDelegate",
    "defaultAccountState",
    "confidentialMintBurn",
    "confidentialTransferMint",
    "confidentialTransferFeeConfig",
};

// The console line that rejects the token, or nothing when it passes: a mint
// or freeze authority that is present and not null (false, 0 and "" count as
// present), or the first text of "tokenExtensions" that names a rejected
// extension.
std::optional<std::string> creation_rejection(const core::Json& message);

// The metadata URI of a creation message: "uri", else "metadata"."uri", when
// it is a non-empty text starting with "http" or "ipfs://" or containing
// "/ipfs/"; else the first text anywhere in the message (depth first, arrays
// in order, objects by ascending key) that starts with "ipfs://" or contains
// "/ipfs/".
std::optional<std::string> extract_uri_from_transaction(const core::Json& message);

// The depth-first search of the last step above, on any value.
std::optional<std::string> recurse_find_uri(const core::Json& value);

// What a creation message that passed the filter carries.
struct CreationMessage {
    MetadataTaskInput task;
    // The developer's creation trade: only with "price", "traderPublicKey",
    // "initialBuy" and "timestamp". Its time is normalised to Unix ms like a
    // trade's; a missing or empty signature gets a synthetic one.
    std::optional<model::RawTransaction> trade;
};

// Nothing when the message has no "mint" text.
std::optional<CreationMessage> read_creation_message(const core::Json& message, std::int64_t now_ms);

class CreationHandler {
public:
    CreationHandler(FeedMessageServices services, std::shared_ptr<MetadataTaskRunner> metadata_tasks);

    // The whole road for one creation message. Awaited by the feed; the
    // metadata task is only started, never awaited.
    core::Task<void> handle(core::Json message);

private:
    core::Task<void> store_creation_trade(model::RawTransaction trade);

    FeedMessageServices services_;
    std::shared_ptr<MetadataTaskRunner> metadata_tasks_;
};

}  // namespace vexarin::feed
