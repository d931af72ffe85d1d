#include "support/feed_fake.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "core/json.hpp"
#include "solana/base58.hpp"

namespace vexarin::testing {
namespace {

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::array<const char*, 12> kFirstWords{"Moon", "Turbo", "Baby", "Giga", "Based", "Sleepy",
                                                   "Laser", "Golden", "Tiny", "Angry", "Happy", "Cosmic"};
constexpr std::array<const char*, 12> kSecondWords{"Frog", "Cat", "Dog", "Pepe", "Whale", "Otter",
                                                    "Panda", "Duck", "Hamster", "Shiba", "Llama", "Goat"};
constexpr double kSupply = 1e9;
constexpr int kWalletsPerToken = 9;
// How strongly a price is pulled back towards its level on each trade, and
// the bounds no price leaves (log space).
constexpr double kReversion = 0.003;
constexpr double kStep = 0.02;
const double kLowestLogPrice = std::log(1e-12);
const double kHighestLogPrice = std::log(1e-2);
// Creation signatures count in the upper half, trades from 0, the trades a
// test scripts from the upper quarter of the lower half.
constexpr std::uint64_t kCreationCounters = std::uint64_t{1} << 63;
constexpr std::uint64_t kScriptedCounters = std::uint64_t{1} << 62;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A mint as the launchpad's look: a valid address (32 bytes, so an agent
// takes it for a swap or a supply lookup) whose base58 text ends in "pump",
// 44 characters long. The last four base58 digits are the number modulo
// 58^4, so a random number is moved down, by less than twice that, to one
// that ends in those digits (no grinding).
std::string pump_mint(std::mt19937_64& random) {
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t k = 0; k < bytes.size(); k += 8) {
        const std::uint64_t r = random();
        for (std::size_t b = 0; b < 8; ++b) bytes[k + b] = static_cast<std::uint8_t>(r >> (8 * b));
    }
    // At least 2^253: 44 digits however far it moves (58^43 is below 2^252).
    bytes[0] |= 0x20;
    constexpr std::uint64_t kModulus = 58ULL * 58 * 58 * 58;
    std::uint64_t wanted = 0;
    for (char c : std::string_view("pump")) wanted = wanted * 58 + kBase58.find(c);
    std::uint64_t remainder = 0;
    for (std::uint8_t b : bytes) remainder = (remainder * 256 + b) % kModulus;
    // Down by `remainder` (to a multiple of the modulus), then a modulus less
    // `wanted` further down: never below zero, never past 2^256.
    std::uint64_t borrow = remainder + (kModulus - wanted);
    for (std::size_t i = bytes.size(); i-- > 0 && borrow != 0;) {
        const std::uint64_t low = borrow & 0xff;
        const bool under = bytes[i] < low;
        bytes[i] = static_cast<std::uint8_t>(bytes[i] - low);
        borrow = (borrow >> 8) + (under ? 1 : 0);
    }
    return solana::encode_base58(bytes);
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
        token.mint = pump_mint(random_);
        const char* first = kFirstWords[random_() % kFirstWords.size()];
        const char* second = kSecondWords[random_() % kSecondWords.size()];
        token.name = std::string(first) + " " + second + " " + std::to_string(i + 1);
        token.symbol = std::string(1, first[0]) + std::string(1, second[0]) + std::to_string(i + 1);
        tokens_.push_back(std::move(token));
        // The first tokens trade most and climb (to about 20 times their
        // start); the last ones trade rarely and sink (to about a seventh).
        weights_.push_back(1.0 / (1.0 + static_cast<double>(i)));
        const double start = std::log(2.8e-8 * (1.0 + 0.05 * static_cast<double>(i)));
        log_prices_.push_back(start);
        log_levels_.push_back(start + 3.0 - 5.0 * static_cast<double>(i) / static_cast<double>(n));
        last_ms_.push_back(0);
    }
    for (std::size_t i = 0; i < n; ++i) creation_signatures_.push_back(signature(kCreationCounters | i));
    pick_ = std::discrete_distribution<std::size_t>(weights_.begin(), weights_.end());
}

std::string FeedFakeScript::signature(std::uint64_t counter) {
    std::array<std::uint8_t, 64> bytes{};
    for (std::size_t k = 0; k < 56; k += 8) {
        const std::uint64_t r = random_();
        for (std::size_t b = 0; b < 8; ++b) bytes[k + b] = static_cast<std::uint8_t>(r >> (8 * b));
    }
    // The counter makes every signature of the script its own.
    for (std::size_t b = 0; b < 8; ++b) bytes[56 + b] = static_cast<std::uint8_t>(counter >> (8 * (7 - b)));
    return solana::encode_base58(bytes);
}

std::string FeedFakeScript::creation(std::size_t i, std::int64_t timestamp_ms) const {
    const FakeToken& token = tokens_.at(i);
    const double price = this->price(i);
    return core::dump_json(core::Json{{"txType", "create"},
                                      {"mint", token.mint},
                                      {"signature", creation_signatures_.at(i)},
                                      {"traderPublicKey", "Dev" + token.mint.substr(0, 40)},
                                      {"initialBuy", 35'000'000},
                                      {"price", price},
                                      {"supply", kSupply},
                                      {"marketCapSol", price * kSupply},
                                      {"timestamp", timestamp_ms},
                                      {"vTokensInBondingCurve", 1'073'000'000},
                                      {"vSolInBondingCurve", 30},
                                      {"pool", "pump"},
                                      // A loopback document the agent refuses: the name comes from getAsset.
                                      {"uri", "http://127.0.0.1:9/" + token.mint + ".json"},
                                      {"name", token.name},
                                      {"symbol", token.symbol}});
}

double FeedFakeScript::price(std::size_t i) const { return std::exp(log_prices_.at(i)); }

FakeTrade FeedFakeScript::next(std::int64_t now_ms) { return trade(pick_(random_), now_ms); }

FakeTrade FeedFakeScript::trade_of(std::size_t i, std::int64_t now_ms) { return trade(i % tokens_.size(), now_ms); }

FakeTrade FeedFakeScript::trade_at(std::size_t i, double price, std::int64_t now_ms) {
    return trade(i % tokens_.size(), now_ms, price);
}

FakeTrade FeedFakeScript::trade(std::size_t i, std::int64_t now_ms, std::optional<double> price) {
    FakeTrade out;
    out.token = i;
    out.timestamp_ms = std::max(now_ms, last_ms_[i] + 1);
    last_ms_[i] = out.timestamp_ms;
    const bool buy = std::uniform_real_distribution<double>(0, 1)(random_) < 0.7;
    double& x = log_prices_[i];
    if (price) {
        x = std::log(*price);
    } else {
        x += kReversion * (log_levels_[i] - x) + std::uniform_real_distribution<double>(-kStep, kStep)(random_);
        x = std::clamp(x, kLowestLogPrice, kHighestLogPrice);
    }
    out.price = price ? *price : std::exp(x);
    const double sol = std::round(std::uniform_real_distribution<double>(0.05, 1.5)(random_) * 1000.0) / 1000.0;
    const std::uint64_t n = price ? kScriptedCounters | scripted_trades_++ : trades_++;
    const std::string trader =
        "Trader" + std::to_string(random_() % kWalletsPerToken) + tokens_[i].mint.substr(0, 30);
    out.signature = signature(n);
    out.text = core::dump_json(core::Json{{"txType", buy ? "buy" : "sell"},
                                          {"mint", tokens_[i].mint},
                                          {"signature", out.signature},
                                          {"traderPublicKey", trader},
                                          {"tokenAmount", std::round(sol / out.price)},
                                          {"solAmount", sol},
                                          {"price", out.price},
                                          {"marketCapSol", out.price * kSupply},
                                          {"vTokensInBondingCurve", 1.073e9 - static_cast<double>(n % 1000) * 1e5},
                                          {"vSolInBondingCurve", 30.0 + static_cast<double>(n % 1000) * 0.01},
                                          {"pool", "pump"},
                                          {"timestamp", out.timestamp_ms}});
    return out;
}

void serve_fake_assets(LoopbackHttpServer& server, std::vector<FakeToken> tokens) {
    server.route("POST", "/asset-rpc", [tokens = std::move(tokens)](const HttpRequest& request) {
        return HttpResponse::json(asset_reply(tokens, request));
    });
}

std::vector<std::size_t> every_kth_token(int tokens, std::size_t k) {
    std::vector<std::size_t> out;
    if (k == 0) return out;
    for (std::size_t i = k - 1; i < static_cast<std::size_t>(std::max(tokens, 0)); i += k) out.push_back(i);
    return out;
}

FeedFake::FeedFake(FeedFakeOptions options)
    : options_(std::move(options)), market_(std::make_unique<FeedFakeScript>(options_.tokens, options_.seed)) {
    tokens_ = market_->tokens();
    for (std::size_t i : options_.nine_decimal_tokens) {
        if (i < tokens_.size()) tokens_[i].decimals = 9;
    }
    for (std::size_t i = 0; i < tokens_.size(); ++i) prices_.push_back(market_->price(i));
    serve_fake_assets(metadata_, tokens_);
    // The session is admitted off the server's thread: a send from the
    // server's own thread may be carried out after one that another thread
    // asks for later, and a trade must never overtake the creations.
    feed_.set_on_subscribed([this](LoopbackFeed::ConnectionId id) {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        subscribed_.push_back(id);
        changed_.notify_all();
    });
    market_thread_ = std::thread([this] { run_market(); });
}

FeedFake::~FeedFake() {
    stop();
    market_thread_.join();
}

std::optional<double> FeedFake::price_of(std::string_view mint) const {
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        if (tokens_[i].mint != mint) continue;
        std::lock_guard lock(prices_mutex_);
        return prices_[i];
    }
    return std::nullopt;
}

std::optional<int> FeedFake::decimals_of(std::string_view mint) const {
    for (const FakeToken& token : tokens_) {
        if (token.mint == mint) return token.decimals;
    }
    return std::nullopt;
}

FakeTrade FeedFake::trade_at(std::size_t i, double price, std::size_t* sent_to) {
    std::vector<LoopbackFeed::ConnectionId> connections;
    FakeTrade trade;
    {
        // One at a time: the stamps and the frames go out in the order asked.
        std::lock_guard lock(mutex_);
        update_sessions();
        connections = created_;
        trade = market_->trade_at(i, price, now_ms());
        {
            std::lock_guard prices(prices_mutex_);
            prices_.at(trade.token) = price;
        }
        for (LoopbackFeed::ConnectionId id : connections) feed_.send_text(id, trade.text);
    }
    if (sent_to) *sent_to = connections.size();
    return trade;
}

void FeedFake::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

void FeedFake::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || finished_; });
}

bool FeedFake::update_sessions() {
    // The creations go out at once, in one command, at the market's prices
    // now: the session then hears every trade the market plays after them.
    for (LoopbackFeed::ConnectionId id : subscribed_) {
        if (!options_.creations_once || !creations_sent_) {
            const std::int64_t at = now_ms();
            std::vector<std::string> creations;
            for (std::size_t i = 0; i < market_->tokens().size(); ++i) creations.push_back(market_->creation(i, at));
            feed_.send_texts(id, std::move(creations));
        }
        creations_sent_ = true;
        created_.push_back(id);
    }
    subscribed_.clear();
    std::erase_if(created_, [&](LoopbackFeed::ConnectionId id) { return !feed_.is_open(id); });
    return !created_.empty();
}

void FeedFake::run_market() {
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;
    // A close is not announced: the market looks this often whether its
    // last agent has gone.
    constexpr auto kLookForListeners = std::chrono::milliseconds(20);
    const double rate = options_.trades_per_second;
    const auto at_market_time = [](double seconds) {
        return std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
    };
    const std::optional<Clock::duration> end =
        options_.seconds ? std::optional(at_market_time(*options_.seconds)) : std::nullopt;

    std::unique_lock lock(mutex_);
    Clock::duration traded{};  // the market's own time: only while an agent listens
    std::uint64_t played = 0;
    while (!stopping_) {
        changed_.wait(lock, [&] { return stopping_ || update_sessions(); });
        if (stopping_) break;
        // Market time goes on from where it stood.
        const Clock::time_point origin = Clock::now() - traded;
        while (!stopping_) {
            const Clock::time_point now = Clock::now();
            if (!update_sessions()) break;  // stands still
            traded = now - origin;
            std::optional<Clock::duration> due;
            if (rate > 0) due = at_market_time(static_cast<double>(played + 1) / rate);
            if (due && (!end || *due <= *end) && *due <= traded) {
                FakeTrade trade = market_->next(now_ms());
                {
                    std::lock_guard prices(prices_mutex_);
                    prices_[trade.token] = trade.price;
                }
                for (LoopbackFeed::ConnectionId id : created_) feed_.send_text(id, trade.text);
                ++played;
                continue;
            }
            if (end && traded >= *end) {
                finished_ = true;
                changed_.notify_all();
                return;
            }
            Clock::time_point wake = now + kLookForListeners;
            if (due && (!end || *due <= *end)) wake = std::min(wake, origin + *due);
            if (end) wake = std::min(wake, origin + *end);
            changed_.wait_until(lock, wake, [&] { return stopping_; });
        }
    }
}

}  // namespace vexarin::testing
