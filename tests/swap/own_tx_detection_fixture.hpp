// The own-transaction detection on a real pool over a temporary database,
// with the loopback JSON-RPC provider answering getTransaction by signature
// from `chain` (an unknown signature: not confirmed), the fetch on a virtual
// clock, and what each detection ended with recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "database_pool/pool_fixture.hpp"
#include "database_pool/seeded_pool.hpp"
#include "support/json_rpc_fake.hpp"
#include "swap/chain_rpc.hpp"
#include "swap/chain_transaction.hpp"
#include "swap/fetch_drive.hpp"
#include "swap/own_tx_detector.hpp"
#include "swap/sent_signatures.hpp"
#include "swap/swap_wallet.hpp"
#include "swap/virtual_drive.hpp"

namespace vexarin::swap::test {

// Runs own-transaction detections against a fake provider and a seeded pool. A test fills chain_
// with the transactions the provider will report, stores trades with put_trade, then calls
// confirm, which drives the detection's coroutine on io_ to its outcome. The detection is built on
// first use from services that point back into the fixture: its clock, API key, printed lines and
// outcomes. The result is then read from the returned outcome, from outcomes() or from the text of
// trade_rows().
inline const std::string kWallet = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";

// What the chain answers for each signature; set before the detection asks.
class ChainByTransaction {
public:
    void put(const std::string& signature, nlohmann::json transaction) {
        // The provider's answer function can run on a thread other than the test's, so writes and
        // reads of the map share this lock.
        std::lock_guard lock(mutex_);
        transactions_[signature] = std::move(transaction);
    }
    // Returns a copy, so nothing refers into the map once the lock is released. A signature that
    // was never put gives JSON null, which goes out as "result": null.
    nlohmann::json find(const std::string& signature) const {
        std::lock_guard lock(mutex_);
        auto it = transactions_.find(signature);
        return it == transactions_.end() ? nlohmann::json(nullptr) : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> transactions_;
};

class OwnTxDetectionTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        // confirm dereferences this capture to judge what the fetch waits on, so it has to exist
        // before a detection runs.
        capture_.emplace();
        // The lambda takes its own shared_ptr to the chain. Members are destroyed in reverse
        // order, chain_ before helius_, so the copy keeps the map alive for as long as the
        // provider holds this function.
        helius_.answer("getTransaction", testing::RpcAnswer{nullptr, [chain = chain_](const nlohmann::json& call) {
                                                                return testing::HttpResponse::json(
                                                                    {{"id", call["id"]},
                                                                     {"jsonrpc", "2.0"},
                                                                     {"result", chain->find(call["params"][0].get<std::string>())}});
                                                            }});
    }

    // The clock goes in by address and the callbacks capture this, so a detection built from these
    // services may run only while the fixture lives.
    OwnTxServices detection_services() {
        OwnTxServices s;
        s.fetch.http = make_chain_rpc_http();
        s.fetch.endpoint = endpoint_of(helius_);
        s.fetch.clock = &fetch_clock_;
        // Read when the detection asks for it, not when it is built, so a test can change or clear
        // api_key_ between two confirmations.
        s.api_key = [this] { return api_key_; };
        s.executor = io_.get_executor();
        s.print = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            printed_.emplace_back(line);
        };
        s.finished = [this](const OwnTxOutcome& outcome) {
            std::lock_guard lock(mutex_);
            outcomes_.push_back(outcome);
        };
        return s;
    }

    // Later calls return the same object, so whatever state it keeps carries over from one
    // confirmation to the next within a test.
    std::shared_ptr<OwnTxDetection> detection() {
        if (!detection_) detection_ = std::make_shared<OwnTxDetection>(detection_services());
        return detection_;
    }

    // Runs a confirmation to its end, moving the fetch's virtual time only
    // when it waits on its clock alone.
    OwnTxOutcome confirm(SwapSide side, model::RawTransaction trade) {
        // Just one branch is evaluated, so trade is moved from once. The detection stays owned by
        // detection_ while the task runs.
        auto task = side == SwapSide::buy ? detection()->confirm_buy(std::move(trade), kWallet, pool_)
                                          : detection()->confirm_sell(std::move(trade), kWallet, pool_);
        return drive(io_, fetch_clock_, std::move(task),
                     [this](core::VirtualClock&) { return fetch_waits_on_clock_only(*capture_, helius_, held_); });
    }

    std::vector<OwnTxOutcome> outcomes() {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }

    // The feed's report of the wallet's swap, with figures the chain will not confirm.
    static model::RawTransaction feed_trade(const std::string& signature, const std::string& mint,
                                            const std::string& type, std::string trader = kWallet) {
        // The figures agree with each other (0.0777 SOL / 777 tokens = 0.0001), so they look
        // plausible. Finding them in a trade row means the feed's numbers were booked instead of
        // the chain's.
        model::RawTransaction t;
        t.signature = signature;
        t.mint = mint;
        t.trader_public_key = std::move(trader);
        t.tx_type = type;
        t.token_amount = 777.0;
        t.sol_amount = 0.0777;
        t.price = 0.0001;
        return t;
    }

    void put_trade(const std::string& id, const database_pool::test::Columns& columns) {
        // The row is written through the side connection, past the pool, so answers the pool has
        // cached must be dropped or a detection could still see the state before it.
        database_pool::test::put_trade(side(), id, columns);
        database_pool::test::forget_cached_answers(*pool_);
    }

    // The booked columns of every trade, one line each.
    std::string trade_rows() {
        // NULL columns are read as "-", so every line keeps its 14 fields, and the order by id
        // makes the text comparable between two calls.
        SQLite::Statement q(side(),
                            "SELECT id, status, buy_price, amount_sol, ifnull(signature, '-'), original_token_amount, "
                            "remaining_token_amount, ifnull(sell_price, '-'), ifnull(sell_signature, '-'), "
                            "realized_pnl, total_sold_sol, total_fees_sol, change_pct, ifnull(close_reason, '-') "
                            "FROM trades ORDER BY id");
        std::string out;
        while (q.executeStep()) {
            // A space follows each value but the last, which gets the newline: at i = 13 of 14
            // columns, i + 1 < 14 is false.
            for (int i = 0; i < q.getColumnCount(); ++i) out += q.getColumn(i).getString() + (i + 1 < q.getColumnCount() ? " " : "\n");
        }
        return out;
    }

    testing::JsonRpcFake helius_;
    std::shared_ptr<ChainByTransaction> chain_ = std::make_shared<ChainByTransaction>();
    core::VirtualClock fetch_clock_;
    std::optional<core::LogCapture> capture_;
    std::set<std::size_t> held_;
    std::optional<std::string> api_key_ = "test-key";
    std::shared_ptr<OwnTxDetection> detection_;
    // Guards printed_ and outcomes_, which the detection's callbacks append to.
    std::mutex mutex_;
    std::vector<std::string> printed_;
    std::vector<OwnTxOutcome> outcomes_;
};

}  // namespace vexarin::swap::test
