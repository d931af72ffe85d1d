// What keeping the accounts of signed swaps costs (swap/kept_swaps.hpp).
//
// - BuyCheck/N: the check a buy's intent write makes: whether any of N signed
//   swaps that can still land (each naming 40 accounts, as an aggregator's
//   route with its lookup tables does, and carrying its message's blockhash,
//   kept until the chain says it can land no more) names the wallet's account of the
//   mint bought, under either token program, on the write worker's
//   connection; none does, as for every buy but one of such a token.
//   N = 0, 10, 100, 1000 (a running agent has a handful at most).
// - BuyIntentWrite/N/check: a buy's whole intent write through the pool, and
//   its settling, with the check (1) and without it (0): the wait the check
//   adds to a buy whose token no signed swap names.
// - SignatureCheck/M: the check a signed swap's signature write makes: its
//   40 accounts against the wallet's accounts of M mints under way (open real
//   trades), each mint's accounts derived once and kept.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_runtime.hpp"
#include "core/asio.hpp"
#include "database/database.hpp"
#include "database/swap_intents.hpp"
#include "database/trade_opening.hpp"
#include "database_pool/pool.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"
#include "solana/keys.hpp"
#include "swap/kept_swaps.hpp"
#include "swap/swap_intents.hpp"
#include "swap/ultra_client.hpp"

namespace {

using namespace vexarin;

constexpr std::int64_t kNow = 1'767'225'600'000;
constexpr std::size_t kNamedPerSwap = 40;

solana::PublicKey account(std::uint32_t seed) {
    solana::PublicKey key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) {
        key.bytes[i] = static_cast<std::uint8_t>((seed >> (8 * (i % 4))) * 31 + i * 13 + 7);
    }
    return key;
}

const solana::PublicKey& wallet() {
    static const solana::PublicKey key = account(7);
    return key;
}

std::vector<solana::PublicKey> named_by_swap(std::uint32_t swap) {
    std::vector<solana::PublicKey> named;
    for (std::uint32_t i = 0; i < kNamedPerSwap; ++i) named.push_back(account(10'000 + swap * 64 + i));
    std::sort(named.begin(), named.end());
    return named;
}

// A database with `kept` signed sales that can still land and `trades` open
// real trades.
class Store {
public:
    Store(std::uint32_t kept, std::uint32_t trades) {
        file_ = dir_.path() / "vexarin.db";
        auto db = database::Database::open(file_);
        if (!db) std::abort();
        for (std::uint32_t i = 0; i < kept; ++i) {
            auto id = database::open_swap_intent(*db, {.side = database::SwapIntentSide::sell,
                                                       .mint = account(2'000 + i).to_base58(),
                                                       .trade_id = "real-" + std::to_string(i),
                                                       .amount = 1'000'000,
                                                       .created_at = kNow});
            if (!id) std::abort();
            const std::string named = swap::named_accounts_text(named_by_swap(i));
            const std::string signature = "Sig" + std::to_string(i);
            const std::string blockhash = account(30'000 + i).to_base58();
            if (!database::note_swap_intent_signature(*db, *id,
                                                      {.signature = signature,
                                                       .signed_at = kNow,
                                                       .named_accounts = named,
                                                       .expires_at = kNow + 120'000,
                                                       .blockhash = blockhash})) {
                std::abort();
            }
        }
        for (std::uint32_t i = 0; i < trades; ++i) {
            model::TradeRecord t;
            t.id = "trade-" + std::to_string(i);
            t.mint = account(50'000 + i).to_base58();
            t.symbol = "SYM";
            t.name = "Token";
            t.amount_sol = 0.1;
            t.buy_price = 0.00002;
            t.open_date = kNow + i;
            t.status = model::TradeStatus::open;
            t.mode = model::TradeMode::real;
            if (!database::insert_recovered_trade(*db, t)) std::abort();
        }
        db_.emplace(std::move(*db));
    }
    database::Database& db() { return *db_; }
    const std::filesystem::path& file() const { return file_; }

private:
    bench::TempDir dir_;
    std::filesystem::path file_;
    std::optional<database::Database> db_;
};

void BuyCheck(benchmark::State& state) {
    Store store(static_cast<std::uint32_t>(state.range(0)), 0);
    const std::string mint = account(99'999).to_base58();
    const std::vector<std::string> accounts = swap::buy_accounts(wallet(), mint);
    for (auto _ : state) {
        core::Status free = swap::check_buy_accounts(store.db(), accounts, mint, kNow);
        if (!free) state.SkipWithError(free.error().c_str());
        benchmark::DoNotOptimize(free);
    }
}
BENCHMARK(BuyCheck)->Arg(0)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A result the runtime's future can hold (it wants a default-constructible one).
template <typename T>
core::Task<std::optional<T>> held(core::Task<T> task) {
    co_return co_await std::move(task);
}

void BuyIntentWrite(benchmark::State& state) {
    Store store(static_cast<std::uint32_t>(state.range(0)), 0);
    bench::Runtime runtime;
    database_pool::PoolServices services;
    services.executor = runtime.io().get_executor();
    auto created = database_pool::DatabasePool::create(store.file(), std::move(services));
    if (!created) std::abort();
    std::shared_ptr<database_pool::DatabasePool> pool = std::move(*created);
    const std::string mint = account(99'999).to_base58();
    const bool check = state.range(1) != 0;
    const std::vector<std::string> accounts = check ? swap::buy_accounts(wallet(), mint) : std::vector<std::string>{};
    for (auto _ : state) {
        core::Result<std::int64_t> opened = *runtime.run(held(swap::open_swap_intent(
            *pool, {.side = database::SwapIntentSide::buy, .mint = mint, .amount = 100'000'000, .created_at = kNow},
            accounts)));
        if (!opened) {
            state.SkipWithError(opened.error().c_str());
            break;
        }
        auto settled = runtime.run(held(swap::settle_swap_intent(*pool, *opened)));
        benchmark::DoNotOptimize(settled);
    }
}
BENCHMARK(BuyIntentWrite)
    ->ArgsProduct({{0, 10, 100, 1000}, {0, 1}})
    ->ArgNames({"kept", "check"})
    ->Unit(benchmark::kMicrosecond);

void SignatureCheck(benchmark::State& state) {
    Store store(20, static_cast<std::uint32_t>(state.range(0)));
    auto id = database::open_swap_intent(store.db(), {.side = database::SwapIntentSide::sell,
                                                      .mint = account(77'777).to_base58(),
                                                      .trade_id = "real-sold",
                                                      .amount = 1'000'000,
                                                      .created_at = kNow});
    if (!id) std::abort();
    const swap::SignedOrder order{.signature = "SigSold", .wallet = wallet(), .named_accounts = named_by_swap(900)};
    for (auto _ : state) {
        core::Status free = swap::check_named_accounts(store.db(), *id, order);
        if (!free) state.SkipWithError(free.error().c_str());
        benchmark::DoNotOptimize(free);
    }
}
BENCHMARK(SignatureCheck)->Arg(0)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
