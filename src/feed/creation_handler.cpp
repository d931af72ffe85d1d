#include "feed/creation_handler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/feed_message_reading.hpp"
#include "feed/feed_message_text.hpp"
#include "feed/radar_seam.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::websocket"};

// Deeper values are not rendered: the serializer recurses once per level.
constexpr std::size_t kMaxRenderedDepth = 64;

bool nested_deeper_than(const core::Json& value, std::size_t limit) {
    std::vector<std::pair<const core::Json*, std::size_t>> stack{{&value, 1}};
    while (!stack.empty()) {
        auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
    }
    return false;
}

std::string render_value(const core::Json& value) {
    if (nested_deeper_than(value, kMaxRenderedDepth)) return "<deeply nested value>";
    return printable(core::dump_json(value));
}

bool present_and_not_null(const core::Json& message, std::string_view key) {
    const core::Json* value = core::find_member(message, key);
    return value != nullptr && !value->is_null();
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A candidate at the top level of the message.
bool qualifies(const core::Json* value) {
    if (value == nullptr || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty()) return false;
    return starts_with(text, "http") || starts_with(text, "ipfs://") || contains(text, "/ipfs/");
}

// What the deep search accepts: IPFS links only.
bool found_by_search(const std::string& text) { return starts_with(text, "ipfs://") || contains(text, "/ipfs/"); }

}  // namespace

std::optional<std::string> creation_rejection(const core::Json& message) {
    if (present_and_not_null(message, "mintAuthority")) {
        return fmt::format("🚫 [SECURITY] Token REJECTED - mintAuthority is not None: {}",
                           render_value(*core::find_member(message, "mintAuthority")));
    }
    if (present_and_not_null(message, "freezeAuthority")) {
        return fmt::format("🚫 [SECURITY] Token REJECTED - freezeAuthority is not None: {}",
                           render_value(*core::find_member(message, "freezeAuthority")));
    }
    const core::Json* extensions = core::find_member(message, "tokenExtensions");
    if (extensions != nullptr && extensions->is_array()) {
        for (const auto& element : *extensions) {
            if (!element.is_string()) continue;
            const auto& name = element.get_ref<const std::string&>();
            if (std::find(kRejectedExtensions.begin(), kRejectedExtensions.end(), name) != kRejectedExtensions.end()) {
                return fmt::format("🚫 [SECURITY] Token REJECTED - dangerous extension detected: {}", name);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> recurse_find_uri(const core::Json& value) {
    // Depth first without recursion: a message nested a million levels deep
    // must not exhaust the stack.
    std::vector<const core::Json*> stack{&value};
    while (!stack.empty()) {
        const core::Json* v = stack.back();
        stack.pop_back();
        if (v->is_string()) {
            const auto& text = v->get_ref<const std::string&>();
            if (found_by_search(text)) return text;
        } else if (v->is_structured()) {
            // Reversed, so the first element (or smallest key) comes off first.
            for (auto it = v->crbegin(); it != v->crend(); ++it) stack.push_back(&*it);
        }
    }
    return std::nullopt;
}

std::optional<std::string> extract_uri_from_transaction(const core::Json& message) {
    const core::Json* uri = core::find_member(message, "uri");
    if (qualifies(uri)) return uri->get<std::string>();
    if (const core::Json* metadata = core::find_member(message, "metadata")) {
        const core::Json* inner = core::find_member(*metadata, "uri");
        if (qualifies(inner)) return inner->get<std::string>();
    }
    return recurse_find_uri(message);
}

std::optional<CreationMessage> read_creation_message(const core::Json& message, std::int64_t now_ms) {
    auto mint = read_text(message, "mint");
    if (!mint) return std::nullopt;

    CreationMessage out;
    CreationFacts& facts = out.task.facts;
    facts.dev_address = read_text(message, "traderPublicKey");
    facts.mayhem_mode = core::get_bool(message, "mayhemMode").value_or(false);
    facts.total_supply = read_number(message, "supply");
    facts.dev_initial_buy = read_number(message, "initialBuy");
    facts.initial_price = read_number(message, "price");
    if (facts.total_supply && facts.dev_initial_buy) {
        facts.initial_bonding_curve_supply = *facts.total_supply - *facts.dev_initial_buy;
    }
    const auto timestamp = read_integer(message, "timestamp");

    if (facts.initial_price && facts.dev_address && facts.dev_initial_buy && timestamp) {
        model::RawTransaction t;
        auto signature = read_text(message, "signature");
        t.signature = (signature && !signature->empty()) ? std::move(*signature) : synthetic_signature(now_ms);
        t.mint = *mint;
        t.trader_public_key = *facts.dev_address;
        t.tx_type = "create";
        t.token_amount = *facts.dev_initial_buy;
        t.sol_amount = 0.0;
        t.v_tokens_in_bonding_curve = read_number(message, "vTokensInBondingCurve").value_or(0.0);
        t.v_sol_in_bonding_curve = read_number(message, "vSolInBondingCurve").value_or(0.0);
        t.price = *facts.initial_price;
        t.market_cap_sol = read_number(message, "marketCapSol").value_or(0.0);
        t.pool = read_text(message, "pool").value_or("pump");
        t.timestamp = normalize_feed_timestamp(timestamp, now_ms);
        t.inserted_at = now_ms;
        t.block = read_integer(message, "slot");
        t.token_amount_formatted = core::format_fixed(t.token_amount, 2);
        t.sol_amount_formatted = "0.00";
        t.price_formatted = core::format_fixed(t.price, 8);
        t.time_formatted = "";
        t.timestamp_ms = t.timestamp;
        out.trade = std::move(t);
    }

    out.task.uri = extract_uri_from_transaction(message);
    out.task.mint = std::move(*mint);
    return out;
}

CreationHandler::CreationHandler(FeedMessageServices services, std::shared_ptr<MetadataTaskRunner> metadata_tasks)
    : services_(std::move(services)), metadata_tasks_(std::move(metadata_tasks)) {}

core::Task<void> CreationHandler::handle(core::Json message) {
    if (auto rejection = creation_rejection(message)) {
        services_.print_line(*rejection);
        co_return;
    }
    std::optional<CreationMessage> creation = read_creation_message(message, services_.now());
    if (!creation) co_return;

    if (creation->trade) {
        auto store = store_creation_trade(std::move(*creation->trade));
        co_await std::move(store);
    }
    if (metadata_tasks_) metadata_tasks_->submit(run_metadata_task(services_, std::move(creation->task)));
}

core::Task<void> CreationHandler::store_creation_trade(model::RawTransaction trade) {
    core::Status stored = core::Status::failure(std::string(database_pool::POOL_DISCONNECTED));
    if (services_.pool) {
        auto insert = database_pool::insert_raw_transaction(*services_.pool, trade);
        stored = co_await std::move(insert);
    }
    if (!stored) {
        LOG.warn("Failed to insert create transaction for {}: {}", short_id(trade.mint), printable(stored.error()));
        co_return;
    }
    services_.print_line(fmt::format("✅ [CREATE-TX] Inserted create transaction for dev {} with {} tokens",
                                     short_id(trade.trader_public_key), core::format_float(trade.token_amount)));
    std::shared_ptr<RadarOperations> radar = services_.radar ? services_.radar() : nullptr;
    if (!radar) co_return;
    // The radar logs its own failures.
    auto recalculate = radar->process_token_transaction(std::move(trade));
    (void)co_await std::move(recalculate);
}

}  // namespace vexarin::feed
