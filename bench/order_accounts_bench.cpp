// What reading an order's accounts adds to a swap before the wallet signs
// (order_accounts.hpp): with everything kept (the two lookup tables and the
// wallet's list read before: no call at all), and with nothing kept (one
// round of three calls at once, getMultipleAccounts of the two tables and
// getTokenAccountsByOwner for each token program, to a provider on the
// loopback that answers at once). Either way the mints under way are read
// for the order, beside the round, from a pool on a database holding 20 open
// real trades among 200 others and 3 open swap intents, and their accounts
// joined to the wallet's list (mints_under_way.hpp): the union the route is
// held against; for reference, the same mints answered at once from memory
// (pool:0), which no running agent does, to show what the database's read
// adds. The message is the aggregator's shape: 13 accounts of its own, 24
// through two tables; the wallet holds 30 accounts. Reported beside each
// time: the provider's calls per read (none when nothing changed).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_runtime.hpp"
#include "core/asio.hpp"
#include "database/database.hpp"
#include "database/swap_intents.hpp"
#include "database/trade_opening.hpp"
#include "database_pool/pool.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"
#include "core/json.hpp"
#include "core/process_state.hpp"
#include "net/http_client.hpp"
#include "solana/keys.hpp"
#include "solana/secret_bytes.hpp"
#include "solana/transaction.hpp"
#include "swap/mints_under_way.hpp"
#include "swap/order_accounts.hpp"

namespace {

using namespace vexarin;
namespace ip = boost::asio::ip;

solana::PublicKey account(std::uint32_t seed) {
    solana::PublicKey key;
    for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(seed * 7 + i * 13 + 1);
    return key;
}

std::vector<solana::PublicKey> table(std::uint8_t t) {
    std::vector<solana::PublicKey> addresses(56);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        for (std::size_t b = 0; b < 32; ++b) addresses[i].bytes[b] = static_cast<std::uint8_t>(t * 101 + i * 37 + b * 11 + 3);
    }
    return addresses;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

core::Json table_account(std::uint8_t t) {
    std::vector<std::uint8_t> data(56, 0);
    data[0] = 1;
    for (const auto& address : table(t)) data.insert(data.end(), address.bytes.begin(), address.bytes.end());
    return {{"data", core::Json::array({base64(data), "base64"})}, {"executable", false}, {"lamports", 13'000'000},
            {"owner", "AddressLookupTab1e1111111111111111111111111"}, {"rentEpoch", 0}, {"space", data.size()}};
}

// A provider on the loopback answering the two calls the reader makes, one
// thread a connection (connections are kept alive between requests).
class LoopbackProvider {
public:
    LoopbackProvider() : acceptor_(io_, ip::tcp::endpoint(ip::address_v4::loopback(), 0)) {
        tables_ = core::Json{{"id", 1}, {"jsonrpc", "2.0"},
                             {"result", {{"context", {{"slot", 1}}}, {"value", {table_account(0), table_account(1)}}}}}
                      .dump();
        core::Json list = core::Json::array();
        for (std::uint32_t i = 0; i < 15; ++i) {
            list.push_back({{"account", {{"data", {"", "base64"}}, {"owner", "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"}}},
                            {"pubkey", account(160 + i).to_base58()}});
        }
        accounts_ = core::Json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"context", {{"slot", 1}}}, {"value", list}}}}.dump();
        std::thread([this] { accept(); }).detach();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
    std::uint64_t calls() const { return calls_; }

private:
    void accept() {
        for (;;) {
            auto socket = std::make_shared<ip::tcp::socket>(io_);
            boost::system::error_code error;
            acceptor_.accept(*socket, error);
            if (error) return;
            std::thread([this, socket] { serve(*socket); }).detach();
        }
    }
    void serve(ip::tcp::socket& socket) {
        boost::asio::streambuf buffer;
        boost::system::error_code error;
        for (;;) {
            const std::size_t head = boost::asio::read_until(socket, buffer, "\r\n\r\n", error);
            if (error) return;
            std::string text(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_begin(buffer.data()) + head);
            buffer.consume(head);
            std::size_t length = 0;
            if (auto at = text.find("ontent-Length: "); at != std::string::npos) length = std::stoul(text.substr(at + 15));
            if (buffer.size() < length) boost::asio::read(socket, buffer, boost::asio::transfer_exactly(length - buffer.size()), error);
            if (error) return;
            std::string body(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_begin(buffer.data()) + length);
            buffer.consume(length);
            ++calls_;
            const std::string& answer = body.find("getMultipleAccounts") != std::string::npos ? tables_ : accounts_;
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(answer.size()) + "\r\n\r\n" + answer;
            boost::asio::write(socket, boost::asio::buffer(reply), error);
            if (error) return;
        }
    }

    boost::asio::io_context io_;
    ip::tcp::acceptor acceptor_;
    std::string tables_;
    std::string accounts_;
    std::atomic<std::uint64_t> calls_{0};
};

// The agent's database as a swap finds it: 20 open real trades and 200
// simulated or closed ones, 3 open swap intents; a pool on it.
class TradesUnderWay {
public:
    TradesUnderWay() {
        const auto file = dir_.path() / "vexarin.db";
        {
            auto db = database::Database::open(file);
            if (!db) std::abort();
            for (std::uint32_t i = 0; i < 220; ++i) {
                model::TradeRecord t;
                t.id = "trade-" + std::to_string(i);
                t.mint = account(300 + i).to_base58();
                t.symbol = "SYM";
                t.name = "Token";
                t.amount_sol = 0.1;
                t.buy_price = 0.00002;
                t.open_date = 1'767'225'600'000 + i;
                t.status = i % 2 == 0 ? model::TradeStatus::open : model::TradeStatus::closed;
                t.mode = i < 40 ? model::TradeMode::real : model::TradeMode::simulation;
                if (!database::insert_recovered_trade(*db, t)) std::abort();
            }
            for (std::uint32_t i = 0; i < 3; ++i) {
                database::SwapIntentRow row{.side = database::SwapIntentSide::buy,
                                            .mint = account(1000 + i).to_base58(),
                                            .trade_id = "buy-" + std::to_string(i),
                                            .amount = 100'000'000,
                                            .created_at = 1'767'225'600'000};
                if (!database::open_swap_intent(*db, row)) std::abort();
            }
        }
        database_pool::PoolServices services;
        services.executor = runtime_.io().get_executor();
        auto created = database_pool::DatabasePool::create(file, std::move(services));
        if (!created) std::abort();
        pool_ = std::move(*created);
    }
    swap::MintsUnderWay source() const { return swap::mints_under_way_in([pool = pool_] { return pool; }); }
    // The same mints, answered from memory.
    swap::MintsUnderWay in_memory() const {
        return [mints = mints()]() -> core::Task<core::Result<std::vector<std::string>>> { co_return mints; };
    }
    static std::vector<std::string> mints() {
        std::vector<std::string> all;
        for (std::uint32_t i = 0; i < 40; i += 2) all.push_back(account(300 + i).to_base58());
        for (std::uint32_t i = 0; i < 3; ++i) all.push_back(account(1000 + i).to_base58());
        return all;
    }

private:
    bench::TempDir dir_;
    bench::Runtime runtime_;
    std::shared_ptr<database_pool::DatabasePool> pool_;
};

solana::Message message() {
    solana::Message m;
    m.version = 0;
    m.header.num_required_signatures = 1;
    for (std::uint32_t i = 0; i < 13; ++i) m.account_keys.push_back(account(i));
    for (std::uint8_t t = 0; t < 2; ++t) {
        solana::AddressTableLookup lookup;
        lookup.account_key = account(150 + t);
        for (std::uint8_t i = 0; i < 8; ++i) lookup.writable_indexes.push_back(static_cast<std::uint8_t>(i * 3 + t));
        for (std::uint8_t i = 0; i < 4; ++i) lookup.readonly_indexes.push_back(static_cast<std::uint8_t>(i * 5 + 40));
        m.address_table_lookups.push_back(std::move(lookup));
    }
    return m;
}

// A reader with nothing kept, on the provider's connections of `http` (the
// process keeps one client: its connections outlive any reader's cache).
std::shared_ptr<swap::OrderAccountReader> reader_at(const std::string& url, std::shared_ptr<const net::HttpClient> http,
                                                    swap::MintsUnderWay under_way) {
    swap::ChainRpcServices chain;
    chain.http = std::move(http);
    chain.load_settings = [url] { return core::Result<swap::SettingsValues>(swap::SettingsValues{{"HELIUS_RPC_URL", url}}); };
    return std::make_shared<swap::OrderAccountReader>(std::move(chain), std::move(under_way));
}

bool read_once(asio::io_context& io, swap::OrderAccountReader& reader, const solana::Message& m,
               const solana::PublicKey& wallet) {
    bool read = false;
    asio::co_spawn(io, [&]() -> core::Task<void> {
        auto reading = reader.read(m, wallet);
        auto known = co_await std::move(reading);
        // The 20 open real trades' mints and the 3 intents', both programs each.
        read = known.ok() && known->loaded.size() == 24 && known->under_way_accounts->size() == 46;
    }, asio::detached);
    io.restart();
    io.run();
    return read;
}

// kept 1: everything kept (no call); 0: nothing kept (one round). pool 1:
// the mints under way from the database; 0: from memory.
void BM_ReadOrderAccounts(benchmark::State& state) {
    solana::ensure_sodium();
    // The blocking pool the HTTP client runs on is the process state's.
    core::ProcessStateScope process;
    const bool kept = state.range(0) != 0;
    const bool from_pool = state.range(1) != 0;
    // Its serving threads outlive every run of the benchmark: the provider
    // stays for the process.
    static LoopbackProvider& provider = *new LoopbackProvider;
    static TradesUnderWay& trades = *new TradesUnderWay;
    const solana::Message m = message();
    const solana::PublicKey wallet = account(200);
    asio::io_context io;
    const auto http = swap::make_chain_rpc_http();
    const auto source = [&] { return from_pool ? trades.source() : trades.in_memory(); };
    auto warm = reader_at(provider.url(), http, source());
    if (!read_once(io, *warm, m, wallet)) {
        state.SkipWithError("the provider's or the database's answer was not read");
        return;
    }
    const std::uint64_t calls_before = provider.calls();
    for (auto _ : state) {
        if (kept) {
            benchmark::DoNotOptimize(read_once(io, *warm, m, wallet));
        } else {
            state.PauseTiming();
            auto cold = reader_at(provider.url(), http, source());
            state.ResumeTiming();
            benchmark::DoNotOptimize(read_once(io, *cold, m, wallet));
        }
    }
    state.counters["rpc_calls_per_read"] =
        static_cast<double>(provider.calls() - calls_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadOrderAccounts)
    ->ArgNames({"kept", "pool"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
