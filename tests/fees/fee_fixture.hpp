// The fee calculator's test bench: a loopback provider that is both the
// user's configured endpoint and the mainnet endpoint, fresh tables on a
// virtual clock, fresh simulation totals, a scripted aggregator, and the
// lines the simulation prints.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "fees/dynamic_fee_calculator.hpp"
#include "fees/simulation_signing.hpp"
#include "solana/transaction.hpp"
#include "support/json_rpc_fake.hpp"
#include "wallet/key_cipher.hpp"

namespace vexarin::fees::test {

inline constexpr const char* kApiKey = "secret-key-0123";
inline constexpr const char* kTokenMint = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";

template <typename T>
T run(core::Task<T> task) {
    asio::io_context io;
    auto outcome = core::test::spawn(io, std::move(task));
    io.run();
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

// An aggregator that answers from what the test set, and records what it was asked.
struct ScriptedQuotes final : SwapQuoteSource {
    struct Asked {
        std::string side;  // "buy" or "sell"
        std::string mint;
        double sol_amount = 0.0;
        std::uint64_t token_amount = 0;
        std::uint32_t slippage_bps = 0;
    };

    core::Result<SimulationQuote> quote = SimulationQuote{core::Json{{"route", "fixture"}}, "2000000000", "1500000", "1.5"};
    core::Result<SimulationSwap> swap = SimulationSwap{};
    mutable std::vector<Asked> asked;
    mutable std::vector<std::pair<core::Json, std::string>> builds;  // (quote, wallet)

    core::Task<core::Result<SimulationQuote>> buy_quote(std::string token_mint, double sol_amount,
                                                        std::uint32_t slippage_bps) const override {
        asked.push_back({"buy", std::move(token_mint), sol_amount, 0, slippage_bps});
        co_return quote;
    }
    core::Task<core::Result<SimulationQuote>> sell_quote(std::string token_mint, std::uint64_t token_amount,
                                                         std::uint32_t slippage_bps) const override {
        asked.push_back({"sell", std::move(token_mint), 0.0, token_amount, slippage_bps});
        co_return quote;
    }
    core::Task<core::Result<SimulationSwap>> build_swap(SimulationQuote q, std::string user_public_key) const override {
        builds.emplace_back(std::move(q.quote), std::move(user_public_key));
        co_return swap;
    }
};

// A legacy transaction of one transfer-like instruction paid by `payer`,
// carrying `signatures` placeholder signatures.
inline solana::Transaction sample_transaction(std::size_t signatures, bool versioned = false) {
    solana::Transaction tx;
    tx.message.version = versioned ? std::optional<std::uint8_t>(0) : std::nullopt;
    tx.message.header = {1, 0, 1};
    auto payer = solana::PublicKey::from_base58(SIMULATION_WALLET_PUBLIC_KEY);
    auto other = solana::PublicKey::from_base58(kTokenMint);
    tx.message.account_keys = {*payer, *other, solana::PublicKey{}};
    for (std::size_t i = 0; i < tx.message.recent_blockhash.bytes.size(); ++i) {
        tx.message.recent_blockhash.bytes[i] = static_cast<std::uint8_t>(i + 1);
    }
    tx.message.instructions = {{2, {0, 1}, {2, 0, 0, 0, 0x88, 0x13, 0, 0, 0, 0, 0, 0}}};
    for (std::size_t i = 0; i < signatures; ++i) {
        solana::Signature s;
        s.bytes.fill(static_cast<std::uint8_t>(0xA0 + i));
        tx.signatures.push_back(s);
    }
    return tx;
}

inline std::string base64_of(const solana::Transaction& tx) {
    auto bytes = solana::encode_transaction(tx);
    EXPECT_TRUE(bytes) << bytes.error();
    return wallet::base64_encode(bytes->data(), bytes->size());
}

// The provider's scheme and host ("http://127.0.0.1:port"): all a line may show of its URL.
inline std::string origin_of(const testing::JsonRpcFake& provider) {
    std::string url = provider.url("/");
    url.pop_back();
    return url;
}

class FeeFixture : public ::testing::Test {
protected:
    FeeFixture() {
        settings["HELIUS_RPC_URL"] = helius.url(std::string("/?api-key=") + kApiKey);
        settings["HELIUS_MAINNET_URL"] = helius.url("/");
    }

    FeeServices services() {
        FeeServices s;
        s.load_settings = [this] { return core::Result<SettingsValues>(settings); };
        s.tables = &tables;
        s.simulation_stats = &stats;
        s.quotes = [this]() -> std::shared_ptr<const SwapQuoteSource> { return quotes; };
        s.print = [this](std::string_view line) { printed.emplace_back(line); };
        return s;
    }
    DynamicFeeCalculator calculator() { return DynamicFeeCalculator(services()); }

    testing::JsonRpcFake helius;
    core::VirtualClock clock;
    FeeTables tables{clock};
    SimulationFeeStats stats;
    SettingsValues settings;
    std::shared_ptr<ScriptedQuotes> quotes = std::make_shared<ScriptedQuotes>();
    std::vector<std::string> printed;
};

}  // namespace vexarin::fees::test
