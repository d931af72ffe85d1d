// What the feed hands on when a stored trade may be the wallet's own: the
// own-transaction detection of the swap subsystem, and the wallet's public key
// that tells the two apart. Both register at start-up; until then there is
// none and the feed skips the hand-over.
//
// A feed trade that names the wallet's key is only a hint. The feed never
// changes a trade record on its word: a detector acts only after it has
// verified the transaction on chain.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/token_records.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::feed {

class OwnTxDetector {
public:
    virtual ~OwnTxDetector() = default;
    // Each returns success at once unless the trade's trader equals
    // `public_key` exactly and its tx_type is exactly "buy" (resp. "sell").
    // The feed ignores their errors.
    virtual core::Task<core::Status> detect_own_buy_transaction(model::RawTransaction transaction,
                                                                std::string public_key,
                                                                std::shared_ptr<database_pool::DatabasePool> pool) = 0;
    virtual core::Task<core::Status> detect_own_sell_transaction(
        model::RawTransaction transaction, std::string public_key,
        std::shared_ptr<database_pool::DatabasePool> pool) = 0;
};

void set_own_tx_detector(std::shared_ptr<OwnTxDetector> detector);
// Empty until the swap subsystem registers.
std::shared_ptr<OwnTxDetector> own_tx_detector();

// The unlocked wallet's public key (base58), or nothing while it is locked.
// Must never wait.
using WalletKeySource = std::function<std::optional<std::string>()>;

void set_wallet_public_key_source(WalletKeySource source);
// The registered source's answer; nothing when no source is registered.
std::optional<std::string> cached_wallet_public_key();

}  // namespace vexarin::feed
