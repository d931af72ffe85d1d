#include "wallet/sol_price_stream.hpp"

#include <boost/asio/strand.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/process_state.hpp"
#include "core/text.hpp"

namespace vexarin::wallet {
namespace {

const core::Logger LOG{"vexarin::wallet::sol_price_stream"};

// Trade messages are a few hundred bytes.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// What the process remembers of the stream beyond one connection. 0 stands
// for "no price": only prices above zero are ever stored.
struct PriceMemory {
    std::atomic<double> last_known{0.0};
    std::atomic<bool> fallback_warned{false};
};

PriceMemory& memory() { return core::state<PriceMemory>(); }

std::optional<double> stored(const std::atomic<double>& cell) {
    const double v = cell.load(std::memory_order_relaxed);
    if (v > 0.0) return v;
    return std::nullopt;
}

std::optional<double> parse_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

struct BinanceWebSocket::Shared {
    std::atomic<double> price{0.0};
    std::atomic<bool> connected{false};
    std::atomic<bool> released{false};
    std::atomic<std::uint64_t> messages{0};

    void store(double p) {
        price.store(p, std::memory_order_relaxed);
        memory().last_known.store(p, std::memory_order_relaxed);
    }
};

namespace {

using Shared = BinanceWebSocket::Shared;

// Reads one connection until it ends; every good trade price is stored.
core::Task<void> read_trades(net::WebSocketClient& ws, Shared& shared) {
    for (;;) {
        auto frame = co_await ws.read();
        if (!frame || !*frame) co_return;
        if (shared.released) co_return;
        const net::WsFrame& f = **frame;
        if (f.type == net::WsFrameType::close) co_return;
        if (f.type != net::WsFrameType::text) continue;
        if (const auto price = parse_trade_price(f.payload)) shared.store(*price);
        ++shared.messages;
    }
}

core::Task<void> run_stream(std::shared_ptr<Shared> shared, net::WsUrl url, SolPriceStreamOptions options) {
    while (!shared->released) {
        auto opened = co_await net::WebSocketClient::connect(url, options.websocket);
        if (opened) {
            shared->connected = true;
            co_await read_trades(**opened, *shared);
            shared->connected = false;
        } else {
            LOG.debug("SOL/USD stream connection failed: {}", opened.error());
        }
        if (shared->released) break;
        co_await options.clock->sleep_for(options.reconnect_delay);
    }
}

}  // namespace

std::optional<double> parse_trade_price(std::string_view message) {
    auto document = core::parse_json(message);
    if (!document) return std::nullopt;
    const auto text = core::get_string(*document, "p");
    if (!text) return std::nullopt;
    const auto value = parse_decimal(*text);
    if (!value || !std::isfinite(*value) || *value <= 0.0) return std::nullopt;
    return value;
}

BinanceWebSocket::BinanceWebSocket() : shared_(std::make_shared<Shared>()) {}

BinanceWebSocket::~BinanceWebSocket() { shared_->released = true; }

std::shared_ptr<BinanceWebSocket> BinanceWebSocket::start(core::Executor executor, SolPriceStreamOptions options) {
    auto feed = std::make_shared<BinanceWebSocket>();
    auto url = net::parse_ws_url(options.url);
    if (!url) {
        LOG.error("❌ [SOL-USD] Price stream not started: its URL cannot be used ({}): {}",
                  core::redact_url(options.url), url.error());
        return feed;
    }
    options.websocket.max_message_bytes = std::min(options.websocket.max_message_bytes, kMaxMessageBytes);
    asio::co_spawn(asio::make_strand(executor), run_stream(feed->shared_, std::move(*url), std::move(options)),
                   asio::detached);
    return feed;
}

double BinanceWebSocket::get_current_sol_usd_price() const {
    if (auto own = received_price()) return *own;
    if (auto known = last_known_sol_usd_price()) return *known;
    if (!memory().fallback_warned.exchange(true)) {
        LOG.warn("⚠️ [SOL-USD] No SOL/USD price received yet - using {} USD until the price stream delivers one",
                 core::format_float(cache::FALLBACK_SOL_USD_PRICE));
    }
    return cache::FALLBACK_SOL_USD_PRICE;
}

std::optional<double> BinanceWebSocket::received_price() const { return stored(shared_->price); }

bool BinanceWebSocket::connected() const { return shared_->connected; }

std::uint64_t BinanceWebSocket::messages_read() const { return shared_->messages; }

core::Task<std::optional<double>> BinanceWebSocket::current_sol_usd_price() {
    co_return get_current_sol_usd_price();
}

std::optional<double> last_known_sol_usd_price() { return stored(memory().last_known); }

}  // namespace vexarin::wallet
