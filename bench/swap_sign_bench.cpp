// The wallet's signature on a swap: every real buy and sell decodes the
// aggregator's base64 transaction, checks that the wallet pays for it and is
// its only signer, signs the message and encodes the result, on the calling
// task. The transaction is shaped like the aggregator's (version 0, compute
// budget, token account set-up, a route over 40 accounts, two lookup tables,
// 1060 base64 characters); the order reply it comes in is read by the strict
// reader. Parsing the wallet key (base58 into guarded memory, the public half
// checked) precedes each signature.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "solana/base58.hpp"
#include "solana/keys.hpp"
#include "solana/transaction.hpp"
#include "swap/ultra_client.hpp"
#include "swap/ultra_records.hpp"

namespace {

using namespace vexarin;

solana::PublicKey account(std::uint8_t seed) {
    solana::PublicKey key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(seed * 7 + i * 13 + 1);
    return key;
}

std::vector<std::uint8_t> data_of(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 3);
    return data;
}

std::string swap_transaction(const solana::PublicKey& wallet) {
    solana::Transaction tx;
    solana::Message& m = tx.message;
    m.version = 0;
    m.header = {1, 0, 6};
    m.account_keys.push_back(wallet);
    for (std::uint8_t i = 1; i <= 8; ++i) m.account_keys.push_back(account(i));
    for (std::uint8_t i = 100; i < 106; ++i) m.account_keys.push_back(account(i));
    m.recent_blockhash = account(250);
    m.instructions.push_back({9, {}, data_of(5, 2)});
    m.instructions.push_back({9, {}, data_of(9, 3)});
    m.instructions.push_back({10, {0, 1, 0, 13, 11, 12}, {1}});
    std::vector<std::uint8_t> route;
    for (std::uint8_t i = 0; i < 40; ++i) route.push_back(static_cast<std::uint8_t>(i % 39));
    m.instructions.push_back({14, route, data_of(38, 7)});
    m.instructions.push_back({12, {1, 0, 0}, {9}});
    for (std::uint8_t t = 0; t < 2; ++t) {
        solana::AddressTableLookup lookup;
        lookup.account_key = account(static_cast<std::uint8_t>(150 + t));
        for (std::uint8_t i = 0; i < 8; ++i) lookup.writable_indexes.push_back(static_cast<std::uint8_t>(i * 3 + t));
        for (std::uint8_t i = 0; i < 4; ++i) lookup.readonly_indexes.push_back(static_cast<std::uint8_t>(i * 5 + 40));
        m.address_table_lookups.push_back(std::move(lookup));
    }
    tx.signatures.assign(1, solana::Signature{});
    return *solana::encode_transaction_base64(tx);
}

solana::Keypair wallet() {
    solana::ensure_sodium();
    const std::vector<std::uint8_t> seed(32, 7);
    return std::move(solana::Keypair::from_seed(seed)).value();
}

void BM_SignSwapTransaction(benchmark::State& state) {
    const solana::Keypair keypair = wallet();
    const std::string unsigned_tx = swap_transaction(keypair.public_key());
    for (auto _ : state) {
        auto signed_tx = swap::sign_swap_transaction(unsigned_tx, keypair);
        if (!signed_tx) state.SkipWithError(signed_tx.error().c_str());
        benchmark::DoNotOptimize(signed_tx);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unsigned_tx.size()));
    state.counters["tx_base64_bytes"] = static_cast<double>(unsigned_tx.size());
}
BENCHMARK(BM_SignSwapTransaction);

// The keypair parse that precedes each signature (base58 of 64 bytes).
void BM_ParseWalletKey(benchmark::State& state) {
    solana::ensure_sodium();
    unsigned char seed[crypto_sign_SEEDBYTES] = {7};
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    const std::string text = solana::encode_base58({sk, sizeof sk});
    for (auto _ : state) {
        auto keypair = solana::Keypair::from_base58(text);
        if (!keypair) state.SkipWithError(keypair.error().c_str());
        benchmark::DoNotOptimize(keypair);
    }
}
BENCHMARK(BM_ParseWalletKey);

void BM_ReadOrderResponse(benchmark::State& state) {
    const solana::Keypair keypair = wallet();
    const std::string body =
        R"({"mode":"ultra","inputMint":"So11111111111111111111111111111111111111112",)"
        R"("outputMint":"7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr","inAmount":"10000000",)"
        R"("outAmount":"35210455129","otherAmountThreshold":"35034402853","swapMode":"ExactIn","slippageBps":50,)"
        R"("priceImpactPct":"-0.0012401","priceImpact":-0.12401,"routePlan":[{"swapInfo":{"ammKey":)"
        R"("4w2cysotX6czaUGmmWg13hDpY4QEMG2CzeKYEQyK9Ama","label":"Pump.fun Amm","inAmount":"9900000",)"
        R"("outAmount":"35210455129","feeAmount":"24750"},"percent":100,"bps":10000}],"feeBps":110,)"
        R"("feeMint":"So11111111111111111111111111111111111111112","transaction":")" +
        swap_transaction(keypair.public_key()) +
        R"(","gasless":false,"requestId":"019b2a47-5f3e-7d1c-9a0e-6a4b2f0c8e11","totalTime":412})";
    for (auto _ : state) {
        auto order = swap::read_order_response(body);
        if (!order) state.SkipWithError(order.error().c_str());
        benchmark::DoNotOptimize(order);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadOrderResponse);

}  // namespace
