// Shared by the realtime balance suites: a pool on a temporary database with
// trades put in by a side connection, the stored mode and initial balance,
// token prices as the token cache would answer them, a ledger whose amounts
// the test sets, and the manager's sources over all of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "balances/ledger_figures.hpp"
#include "balances/snapshot_calculation.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/seeded_pool.hpp"
#include "model/trading_config.hpp"

namespace vexarin::balances::test {

inline constexpr std::int64_t kNow = 1'700'000'000'000;

class FakeLedger final : public LedgerFigures {
public:
    core::Task<core::Result<LedgerAmounts>> amounts() override {
        ++asked;
        if (error) co_return core::Error{*error};
        co_return figures;
    }
    LedgerAmounts figures;
    std::optional<std::string> error;
    int asked = 0;
};

class BalancePoolTest : public database_pool::test::PoolTest {
protected:
    void set_mode(const std::string& mode) {
        model::GlobalTradingConfig config;
        config.trading_mode = mode;
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{config})));
    }
    void set_initial_balance(double sol) { ASSERT_TRUE(run(database_pool::store_initial_balance(*pool_, sol))); }

    // A trade row; `columns` override an open simulation trade of MintA
    // bought for 1 SOL at 0.001 at kNow.
    void trade(const std::string& id, database_pool::test::Columns columns = {}) {
        columns.emplace_back("open_date", kNow);
        std::map<std::string, database::SqlValue> merged;
        for (auto& [name, value] : columns) merged.try_emplace(name, value);
        database_pool::test::Columns ordered(merged.begin(), merged.end());
        database_pool::test::put_trade(side(), id, ordered);
    }

    BalanceSources sources() {
        BalanceSources s = pool_balance_sources(pool_, ledger_, [this] { return now_ms_; });
        s.cached_price = [this](const std::string& mint) -> std::optional<double> {
            auto it = prices_.find(mint);
            if (it == prices_.end()) return std::nullopt;
            return it->second;
        };
        return s;
    }

    std::map<std::string, double> prices_;
    std::shared_ptr<FakeLedger> ledger_ = std::make_shared<FakeLedger>();
    std::int64_t now_ms_ = kNow;
};

}  // namespace vexarin::balances::test
