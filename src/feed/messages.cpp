/*
 * Sorts parsed JSON frames by kind and copies their known keys into flat records of optionals.
 * Classifying and reading are separate steps: the readers never check the kind, so a caller asks
 * message_kind first and picks the reader to match. A creation also gets its authorities rendered
 * as text and its metadata link searched for. Nothing is kept between calls. The walks over whole
 * values use an explicit stack, because the sender decides how deep a frame nests.
 */
#include "feed/messages.hpp"

#include <utility>

#include "core/json.hpp"

namespace vexarin::feed {
namespace {

// Deeper values are not written out: the serializer recurses once per level.
constexpr std::size_t kMaxRenderedDepth = 64;

// The value itself is level 1 and scalars are skipped before the depth test, so only arrays and
// objects count. With a limit of 1, [5] passes, while [[5]] is too deep because its inner array
// sits at level 2. The visiting order does not affect the answer.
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

// An authority as the rejection line shows it; absent or null is no authority.
std::optional<std::string> authority(const core::Json& message, std::string_view key) {
    const core::Json* value = core::find_member(message, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (nested_deeper_than(*value, kMaxRenderedDepth)) return std::string("<deeply nested value>");
    // The text is JSON, so a string authority keeps its quotes: the string abc comes out as five
    // characters.
    return core::dump_json(*value);
}

std::vector<std::string> extension_names(const core::Json& message) {
    std::vector<std::string> names;
    const core::Json* extensions = core::find_member(message, "tokenExtensions");
    if (extensions == nullptr || !extensions->is_array()) return names;
    for (const auto& element : *extensions) {
        // Duplicates are kept and other elements skipped: ["a", 1, "a"] gives a, a.
        if (element.is_string()) names.push_back(element.get<std::string>());
    }
    return names;
}

// substr cuts its length to what the text has, so a text shorter than the prefix just compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view text, std::string_view fragment) { return text.find(fragment) != std::string_view::npos; }

// A candidate at the top level of the message.
bool qualifies(const core::Json* value) {
    // The string check must come before get_ref, which throws when the value has another type. A
    // null pointer is a normal input here: it is what the lookup gives for a missing key.
    if (value == nullptr || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty()) return false;
    return starts_with(text, "http") || starts_with(text, "ipfs://") || contains(text, "/ipfs/");
}

// What the deep search accepts: IPFS links only.
bool found_by_search(const std::string& text) { return starts_with(text, "ipfs://") || contains(text, "/ipfs/"); }

}  // namespace

TradeKind trade_kind(std::string_view tx_type) {
    if (equals_ignoring_ascii_case(tx_type, "buy")) return TradeKind::buy;
    if (equals_ignoring_ascii_case(tx_type, "sell")) return TradeKind::sell;
    if (equals_ignoring_ascii_case(tx_type, "migrate")) return TradeKind::migrate;
    return TradeKind::other;
}

MessageKind message_kind(const core::Json& message) {
    const auto tx_type = core::get_string(message, "txType");
    // "event" is consulted only when "txType" gives no text: a "txType" of "buy" beside an "event"
    // of "create" stays a buy.
    const auto named = tx_type ? tx_type : core::get_string(message, "event");
    if (named && equals_ignoring_ascii_case(*named, "create")) return MessageKind::creation;
    // Guards the dereference below, and is where a frame with "event" set to "sell" but no
    // "txType" ends up as other.
    if (!tx_type) return MessageKind::other;
    switch (trade_kind(*tx_type)) {
        case TradeKind::buy:
            return MessageKind::buy;
        case TradeKind::sell:
            return MessageKind::sell;
        case TradeKind::migrate:
            return MessageKind::migrate;
        case TradeKind::other:
            break;
    }
    return MessageKind::other;
}

// Never rejects a message: a frame with none of these keys gives a record of empty optionals, so
// whoever uses it must check what it needs. A "solAmount" sent as the text "1.5" is absent, not
// 1.5.
TradeMessage read_trade_message(const core::Json& message) {
    TradeMessage m;
    m.signature = core::get_string(message, "signature");
    m.mint = core::get_string(message, "mint");
    m.trader_public_key = core::get_string(message, "traderPublicKey");
    m.tx_type = core::get_string(message, "txType");
    m.token_amount = core::get_f64(message, "tokenAmount");
    m.sol_amount = core::get_f64(message, "solAmount");
    m.price = core::get_f64(message, "price");
    m.market_cap_sol = core::get_f64(message, "marketCapSol");
    m.v_tokens_in_bonding_curve = core::get_f64(message, "vTokensInBondingCurve");
    m.v_sol_in_bonding_curve = core::get_f64(message, "vSolInBondingCurve");
    m.pool = core::get_string(message, "pool");
    // Taken over without converting the unit. A value written as 1700000000.0 is no JSON integer
    // and so counts as absent.
    m.timestamp = core::get_i64(message, "timestamp");
    m.block = core::get_i64(message, "block");
    return m;
}

CreationMessage read_creation_message(const core::Json& message) {
    CreationMessage m;
    m.signature = core::get_string(message, "signature");
    m.mint = core::get_string(message, "mint");
    m.trader_public_key = core::get_string(message, "traderPublicKey");
    m.initial_buy = core::get_f64(message, "initialBuy");
    m.price = core::get_f64(message, "price");
    m.supply = core::get_f64(message, "supply");
    m.market_cap_sol = core::get_f64(message, "marketCapSol");
    m.v_tokens_in_bonding_curve = core::get_f64(message, "vTokensInBondingCurve");
    m.v_sol_in_bonding_curve = core::get_f64(message, "vSolInBondingCurve");
    m.pool = core::get_string(message, "pool");
    m.timestamp = core::get_i64(message, "timestamp");
    m.slot = core::get_i64(message, "slot");
    m.mayhem_mode = core::get_bool(message, "mayhemMode");
    m.mint_authority = authority(message, "mintAuthority");
    m.freeze_authority = authority(message, "freezeAuthority");
    m.token_extensions = extension_names(message);
    m.metadata_uri = extract_uri_from_transaction(message);
    return m;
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
    // Starts over from the whole message. A "uri" refused above cannot slip in here, because the
    // search accepts a subset of what qualifies accepts. Plain http links are left out, since
    // otherwise an image or website link could be taken for the metadata document.
    return recurse_find_uri(message);
}

}  // namespace vexarin::feed
