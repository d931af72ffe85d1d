// The real buy and sell, and the balance refresh, on a real pool over a
// temporary database, with the loopback swap service, a scripted chain
// balance, a recording attempt tracker and balance-refresh target, and the
// refresh's delay on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "database_pool/pool_fixture.hpp"
#include "net/http_client.hpp"
#include "support/swap_service_fake.hpp"
#include "support/wallet_keys_fake.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/buy_attempts.hpp"
#include "swap/real_trade_services.hpp"
#include "order_chain_fake.hpp"
#include "swap_wallet.hpp"

namespace vexarin::swap::test {

class RecordingAttempts final : public BuyAttemptRecorder {
public:
    core::Task<void> record_attempt(std::string mint, BuyAttemptResult result) override {
        mints.push_back(std::move(mint));
        results.push_back(std::move(result));
        co_return;
    }
    std::vector<std::string> mints;
    std::vector<BuyAttemptResult> results;
};

class RecordingRefreshTarget final : public BalanceRefreshTarget {
public:
    core::Task<bool> recalculate_snapshot() override {
        ++recalculations;
        co_return manager_registered;
    }
    bool announce_balance_refresh() override {
        ++announcements;
        return true;
    }
    bool manager_registered = true;
    int recalculations = 0;
    int announcements = 0;
};

class RealTradeTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        set_buy_attempt_recorder(attempts_);
        set_balance_refresh_target(target_);
    }
    void TearDown() override {
        set_buy_attempt_recorder(nullptr);
        set_balance_refresh_target(nullptr);
        PoolTest::TearDown();
    }

    RealTradeServices services() {
        RealTradeServices s;
        s.pool = [this]() -> core::Task<runtime::PoolPtr> { co_return pool_available_ ? pool_ : nullptr; };
        s.keys = keys_;
        s.read_balance = [this](std::string key) -> core::Task<core::Result<core::Json>> {
            balance_reads_.push_back(key);
            balance_read_at_.push_back(refresh_clock_.now());
            co_return balance_;
        };
        s.ultra_client = [this] {
            net::HttpClientOptions options;
            options.total_timeout = std::chrono::seconds(5);
            return order_chain_.checked(std::make_shared<JupiterUltraClient>(
                service_.base_url(), std::make_shared<const net::HttpClient>(options), test::make_swap_wallet(4).public_key));
        };
        if (decimals_lookup_) {
            s.lookup_decimals = [this](std::string) -> core::Task<core::Result<std::uint8_t>> {
                co_return *decimals_lookup_;
            };
        }
        s.transaction_fee = [this](std::string signature) -> core::Task<core::Result<std::uint64_t>> {
            fee_asks_.push_back(signature);
            co_return fee_lamports_;
        };
        s.token_balance = [this](std::string owner, std::string mint) -> core::Task<core::Result<double>> {
            token_balance_asks_.push_back(owner + " " + mint);
            co_return chain_tokens_;
        };
        s.refresh.read_balance = s.read_balance;
        s.refresh.clock = &refresh_clock_;
        return s;
    }

    // Runs the task on the test's context; the refresh's delay passes in
    // virtual time as soon as nothing else is left to run.
    template <typename T>
    T drive(core::Task<T> task) {
        auto outcome = core::test::spawn(io_, std::move(task));
        while (!outcome->finished()) {
            io_.restart();
            if (io_.poll() > 0) continue;
            if (auto next = refresh_clock_.next_deadline()) {
                refresh_clock_.advance_to(*next);
                continue;
            }
            io_.run_one();
        }
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    testing::SwapServiceFake service_;
    // The chain the check before signing reads: the service's lookup tables.
    OrderChainFake order_chain_;
    SwapWallet wallet_ = make_swap_wallet(6);
    core::VirtualClock refresh_clock_;
    bool pool_available_ = true;
    // The wallet's keys, cached until a test says otherwise.
    std::shared_ptr<testing::WalletKeysFake> keys_ =
        std::make_shared<testing::WalletKeysFake>(wallet_.public_key, wallet_.keypair_base58);
    std::optional<core::Result<std::uint8_t>> decimals_lookup_;
    // The network fee the chain recorded for each swap (the market's 5,000
    // lamports), and the wallet's tokens of the mint on chain.
    core::Result<std::uint64_t> fee_lamports_ = std::uint64_t{5'000};
    std::vector<std::string> fee_asks_;
    core::Result<double> chain_tokens_ = core::Error{"No token accounts found"};
    std::vector<std::string> token_balance_asks_;
    core::Result<core::Json> balance_ = core::Json{{"sol_balance", 2.25}, {"vexarin_tokens", 10'000'000}};
    std::vector<std::string> balance_reads_;
    std::vector<core::Clock::time_point> balance_read_at_;
    std::shared_ptr<RecordingAttempts> attempts_ = std::make_shared<RecordingAttempts>();
    std::shared_ptr<RecordingRefreshTarget> target_ = std::make_shared<RecordingRefreshTarget>();
};

}  // namespace vexarin::swap::test
