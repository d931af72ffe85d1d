// Recognising the wallet's own swaps when they come back through the live
// feed, and noting the chain's account of each beside its trade, in the log.
// It books nothing: a buy is stored and booked by its buy's procedure, a
// sale by its sale's under the trade's sale claim, each from its own
// signature's transaction, and a swap whose answer was lost by the same
// procedures from its written intent (swap_intents.hpp). A second booking
// here would count the wallet's whole SOL change (network fee and rent
// included) as the trade's amount, or close a trade outside its claim.
//
// The feed's word decides nothing. A trade naming the wallet as trader is
// looked at only when its signature is one this process signed (the sent
// swaps of sent_signatures.hpp); it is then fetched from the chain, and noted
// only when the wallet paid for it and alone signed it and it did not fail.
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
    nothing_measured, // no tokens or no SOL moved: nothing to note
    no_trade,         // no real trade holds the swap (a buy's not stored yet, a sale's gone)
    sell_under_way,   // the sell path has the trade: left to it
    annotated,        // the chain's account noted beside the trade's booking
    read_failed,      // reading the trades failed
};

struct OwnTxOutcome {
    SwapSide side = SwapSide::buy;
    std::string signature;
    OwnTxVerdict verdict = OwnTxVerdict::not_sent;
    std::string trade_id;  // the trade noted beside, when there is one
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
    // Told how each detection ended.
    std::function<void(const OwnTxOutcome&)> finished;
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
