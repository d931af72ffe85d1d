#include "support/feed_fake.hpp"

#include <array>
#include <chrono>
#include <cmath>

#include "core/json.hpp"

namespace vexarin::testing {
namespace {

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::array<const char*, 12> kFirstWords{"Moon", "Turbo", "Baby", "Giga", "Based", "Sleepy",
                                                   "Laser", "Golden", "Tiny", "Angry", "Happy", "Cosmic"};
constexpr std::array<const char*, 12> kSecondWords{"Frog", "Cat", "Dog", "Pepe", "Whale", "Otter",
                                                    "Panda", "Duck", "Hamster", "Shiba", "Llama", "Goat"};
constexpr double kSupply = 1e9;
constexpr int kWalletsPerToken = 9;

std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string random_base58(std::mt19937_64& random, std::size_t length) {
    std::string out;
    std::uniform_int_distribution<std::size_t> pick(0, kBase58.size() - 1);
    for (std::size_t i = 0; i < length; ++i) out.push_back(kBase58[pick(random)]);
    return out;
}

// getAsset in the provider's layout, named after the asked mint's token.
nlohmann::json asset_reply(const std::vector<FakeToken>& tokens, const HttpRequest& request) {
    const nlohmann::json body = request.json();
    std::string mint;
    if (body.is_object() && body.contains("params") && body["params"].is_array() && !body["params"].empty() &&
        body["params"][0].is_string()) {
        mint = body["params"][0].get<std::string>();
    }
    const nlohmann::json id = body.is_object() && body.contains("id") ? body["id"] : nlohmann::json("1");
    for (const auto& token : tokens) {
        if (token.mint != mint) continue;
        return {{"jsonrpc", "2.0"},
                {"id", id},
                {"result",
                 {{"interface", "FungibleToken"},
                  {"id", mint},
                  {"content",
                   {{"metadata", {{"name", token.name}, {"symbol", token.symbol}, {"token_standard", "Fungible"}}},
                    {"links", nlohmann::json::object()}}},
                  {"mutable", false},
                  {"burnt", false}}}};
    }
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", "Asset not found"}}}};
}

}  // namespace

FeedFakeScript::FeedFakeScript(int tokens, std::uint64_t seed) : random_(seed) {
    const std::size_t n = tokens > 0 ? static_cast<std::size_t>(tokens) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        FakeToken token;
        token.mint = random_base58(random_, 40) + "pump";
        const char* first = kFirstWords[random_() % kFirstWords.size()];
        const char* second = kSecondWords[random_() % kSecondWords.size()];
        token.name = std::string(first) + " " + second + " " + std::to_string(i + 1);
        token.symbol = std::string(1, first[0]) + std::string(1, second[0]) + std::to_string(i + 1);
        tokens_.push_back(std::move(token));
        // The first tokens trade most and climb; the last ones trade rarely and sink.
        weights_.push_back(1.0 / (1.0 + static_cast<double>(i)));
        prices_.push_back(2.8e-8 * (1.0 + 0.05 * static_cast<double>(i)));
        drifts_.push_back(0.03 - 0.05 * static_cast<double>(i) / static_cast<double>(n));
    }
    pick_ = std::discrete_distribution<std::size_t>(weights_.begin(), weights_.end());
}

std::string FeedFakeScript::creation(std::size_t i, std::int64_t timestamp_secs) const {
    const FakeToken& token = tokens_.at(i);
    return core::dump_json(core::Json{{"txType", "create"},
                                      {"mint", token.mint},
                                      {"signature", "FakeCreate" + token.mint.substr(0, 20)},
                                      {"traderPublicKey", "Dev" + token.mint.substr(0, 40)},
                                      {"initialBuy", 35'000'000},
                                      {"price", prices_.at(i)},
                                      {"supply", kSupply},
                                      {"marketCapSol", prices_.at(i) * kSupply},
                                      {"timestamp", timestamp_secs},
                                      {"vTokensInBondingCurve", 1'073'000'000},
                                      {"vSolInBondingCurve", 30},
                                      {"pool", "pump"},
                                      // A loopback document the agent refuses: the name comes from getAsset.
                                      {"uri", "http://127.0.0.1:9/" + token.mint + ".json"},
                                      {"name", token.name},
                                      {"symbol", token.symbol}});
}

std::string FeedFakeScript::next_trade(std::int64_t timestamp_secs) {
    const std::size_t i = pick_(random_);
    const bool buy = std::uniform_real_distribution<double>(0, 1)(random_) < 0.7;
    const double step = std::uniform_real_distribution<double>(-0.02, 0.02)(random_) + drifts_[i];
    prices_[i] = std::max(1e-10, prices_[i] * (1.0 + step));
    const double sol = std::round(std::uniform_real_distribution<double>(0.05, 1.5)(random_) * 1000.0) / 1000.0;
    const std::uint64_t n = trades_++;
    return core::dump_json(
        core::Json{{"txType", buy ? "buy" : "sell"},
                   {"mint", tokens_[i].mint},
                   {"signature", "FakeTrade" + std::to_string(n) + tokens_[i].mint.substr(0, 12)},
                   {"traderPublicKey", "Trader" + std::to_string(random_() % kWalletsPerToken) + tokens_[i].mint.substr(0, 30)},
                   {"tokenAmount", std::round(sol / prices_[i])},
                   {"solAmount", sol},
                   {"price", prices_[i]},
                   {"marketCapSol", prices_[i] * kSupply},
                   {"vTokensInBondingCurve", 1.073e9 - static_cast<double>(n % 1000) * 1e5},
                   {"vSolInBondingCurve", 30.0 + static_cast<double>(n % 1000) * 0.01},
                   {"pool", "pump"},
                   {"timestamp", timestamp_secs}});
}

FeedFake::FeedFake(FeedFakeOptions options) : options_(options) {
    tokens_ = FeedFakeScript(options_.tokens, options_.seed).tokens();
    metadata_.route("POST", "/asset-rpc",
                    [this](const HttpRequest& request) { return HttpResponse::json(asset_reply(tokens_, request)); });
    feed_.set_on_subscribed([this](LoopbackFeed::ConnectionId id) {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        ++playing_;
        started_ = true;
        players_.emplace_back([this, id] { play(id); });
    });
}

FeedFake::~FeedFake() {
    stop();
    std::vector<std::thread> players;
    {
        std::lock_guard lock(mutex_);
        players.swap(players_);
    }
    for (auto& t : players) t.join();
}

void FeedFake::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

void FeedFake::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || (options_.seconds && started_ && playing_ == 0); });
}

void FeedFake::play(LoopbackFeed::ConnectionId id) {
    FeedFakeScript script(options_.tokens, options_.seed);
    std::vector<std::string> creations;
    const std::int64_t start_secs = now_secs();
    for (std::size_t i = 0; i < script.tokens().size(); ++i) creations.push_back(script.creation(i, start_secs));
    feed_.send_texts(id, std::move(creations));

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const double rate = options_.trades_per_second;
    std::optional<Clock::time_point> end;
    if (options_.seconds) {
        end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options_.seconds));
    }
    for (std::uint64_t k = 1; rate > 0; ++k) {
        const auto due =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(k) / rate));
        if (end && due > *end) break;
        {
            std::unique_lock lock(mutex_);
            if (changed_.wait_until(lock, due, [&] { return stopping_; })) break;
        }
        if (!feed_.server().is_open(id)) break;
        feed_.send_text(id, script.next_trade(now_secs()));
    }
    std::lock_guard lock(mutex_);
    --playing_;
    changed_.notify_all();
}

}  // namespace vexarin::testing
