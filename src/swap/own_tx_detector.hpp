// Recognising the wallet's own swaps when they come back through the live
// feed, and confirming them from the chain: a buy writes what it really cost
// and brought into its trade, a sale closes a trade that the wallet no longer
// holds tokens of (or, when the sell path closed it already, is noted beside
// that close).
//
// The feed's word decides nothing. A trade naming the wallet as trader is
// looked at only when its signature is one this process signed (the sent
// swaps of sent_signatures.hpp); it is then fetched from the chain, and acted
// on only when the wallet paid for it and alone signed it and it did not
// fail. Every amount written comes from the chain; none from the feed. Every
// other case is logged and changes nothing.
//
// The fetch takes up to TRANSACTION_FETCH_BOUND: it runs as a task of its own
// on the services' executor, never on the feed's lane, which goes on with its
// next message at once.
//
//   feed::set_own_tx_detector(std::make_shared<swap::OwnTxDetection>(services));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "feed/own_tx_seam.hpp"
#include "model/token_records.hpp"
#include "swap/own_swap_reading.hpp"
#include "swap/sent_signatures.hpp"
#include "swap/step_lines.hpp"
#include "swap/transaction_fetch.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::swap {

// How one detection ended.
enum class OwnTxVerdict {
    not_sent,         // the signature is not one this process signed (for that side)
    no_api_key,       // the chain cannot be asked: nothing verified
    not_confirmed,    // the fetch found no transaction
    not_verified,     // the transaction is not the wallet's own swap
    failed_on_chain,  // the swap failed: it bought or sold nothing
    nothing_measured, // no tokens or no SOL moved: no price to record
    no_trade,         // no open real trade of the mint (or the sale's trade is gone)
    sell_under_way,   // the sell path has the trade: left to it
    still_holding,    // the wallet still holds tokens of the mint: the trade stays open
    annotated,        // the sell path had closed the trade: noted beside its close
    written,          // the trade holds the chain's figures
    write_failed,     // reading the trades or writing the figures failed
};

struct OwnTxOutcome {
    SwapSide side = SwapSide::buy;
    std::string signature;
    OwnTxVerdict verdict = OwnTxVerdict::not_sent;
    std::string trade_id;  // the trade written or looked at, when there is one
};

struct OwnTxServices {
    TransactionFetchServices fetch;
    // The provider's API key (the HELIUS_API_KEY environment variable), read
    // for each detection; nothing when it is unset.
    std::function<std::optional<std::string>()> api_key;
    // Where the detections run.
    core::Executor executor;
    // The confirmed buy's summary lines (standard output when empty).
    LineSink print;
    // Told how each detection ended, after its last write.
    std::function<void(const OwnTxOutcome&)> finished;
    // Called with the trade's id just before its figures are written (tests
    // close the trade there, as a sell path finishing at that moment would).
    std::function<void(const std::string& trade_id)> before_write;
};

// The environment's HELIUS_API_KEY; present even when empty.
std::optional<std::string> helius_api_key_from_environment();

class OwnTxDetection final : public feed::OwnTxDetector, public std::enable_shared_from_this<OwnTxDetection> {
public:
    explicit OwnTxDetection(OwnTxServices services);

    // Success at once. A trade that names the wallet and the side, with a
    // signature this process signed for that side, starts its confirmation
    // on the services' executor.
    core::Task<core::Status> detect_own_buy_transaction(model::RawTransaction transaction, std::string public_key,
                                                        std::shared_ptr<database_pool::DatabasePool> pool) override;
    core::Task<core::Status> detect_own_sell_transaction(model::RawTransaction transaction, std::string public_key,
                                                         std::shared_ptr<database_pool::DatabasePool> pool) override;

    // The confirmations themselves, as the started tasks run them.
    core::Task<OwnTxOutcome> confirm_buy(model::RawTransaction transaction, std::string wallet,
                                         std::shared_ptr<database_pool::DatabasePool> pool);
    core::Task<OwnTxOutcome> confirm_sell(model::RawTransaction transaction, std::string wallet,
                                          std::shared_ptr<database_pool::DatabasePool> pool);

private:
    bool start(SwapSide side, model::RawTransaction transaction, std::string wallet,
               std::shared_ptr<database_pool::DatabasePool> pool);
    static core::Task<void> run(std::shared_ptr<OwnTxDetection> self, SwapSide side, model::RawTransaction transaction,
                                std::string wallet, std::shared_ptr<database_pool::DatabasePool> pool);
    // The verified swap; nothing (with the verdict set) otherwise.
    core::Task<std::optional<OwnSwap>> fetch_own_swap(const model::RawTransaction& transaction,
                                                      const std::string& wallet, OwnTxOutcome& outcome);
    void report(const OwnTxOutcome& outcome) const;

    OwnTxServices services_;
};

}  // namespace vexarin::swap
