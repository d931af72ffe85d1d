#include "support/swap_service_fake.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "solana/base58.hpp"
#include "solana/keys.hpp"
#include "solana/transaction.hpp"

namespace vexarin::testing {

using nlohmann::json;

namespace {

constexpr const char* kUltra = "/ultra/v1";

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

// `nonce` goes into the blockhash: each order's transaction is its own, and so
// is the signature a wallet gives it.
solana::Transaction swap_transaction(const solana::PublicKey& fee_payer, unsigned extra_signers, std::uint64_t nonce = 0) {
    solana::Transaction tx;
    solana::Message& m = tx.message;
    m.version = 0;
    m.header.num_required_signatures = static_cast<std::uint8_t>(1 + extra_signers);
    m.header.num_readonly_signed_accounts = 0;
    m.account_keys.push_back(fee_payer);
    for (unsigned i = 0; i < extra_signers; ++i) m.account_keys.push_back(account(static_cast<std::uint8_t>(200 + i)));
    // Writable accounts (token accounts, pool vaults), then the read-only
    // programs and mints.
    for (std::uint8_t i = 1; i <= 8; ++i) m.account_keys.push_back(account(i));
    const std::size_t programs_at = m.account_keys.size();
    for (std::uint8_t i = 100; i < 106; ++i) m.account_keys.push_back(account(i));
    m.header.num_readonly_unsigned_accounts = 6;
    m.recent_blockhash = account(250);
    for (std::size_t b = 0; b < 8; ++b) m.recent_blockhash.bytes[24 + b] ^= static_cast<std::uint8_t>(nonce >> (8 * b));
    const auto program = [&](std::size_t k) { return static_cast<std::uint8_t>(programs_at + k); };
    // Compute unit limit and price.
    m.instructions.push_back({program(0), {}, data_of(5, 2)});
    m.instructions.push_back({program(0), {}, data_of(9, 3)});
    // The output token account, created when missing.
    m.instructions.push_back({program(1), {0, 1, 0, program(4), program(2), program(3)}, {1}});
    // The route: many accounts, most of them from the lookup tables.
    std::vector<std::uint8_t> route_accounts;
    for (std::uint8_t i = 0; i < 40; ++i) route_accounts.push_back(static_cast<std::uint8_t>(i % (programs_at + 6 + 24)));
    m.instructions.push_back({program(5), route_accounts, data_of(38, 7)});
    // Closing the wrapped-SOL account.
    m.instructions.push_back({program(3), {1, 0, 0}, {9}});
    for (std::uint8_t t = 0; t < 2; ++t) {
        solana::AddressTableLookup lookup;
        lookup.account_key = account(static_cast<std::uint8_t>(150 + t));
        for (std::uint8_t i = 0; i < 8; ++i) lookup.writable_indexes.push_back(static_cast<std::uint8_t>(i * 3 + t));
        for (std::uint8_t i = 0; i < 4; ++i) lookup.readonly_indexes.push_back(static_cast<std::uint8_t>(i * 5 + 40));
        m.address_table_lookups.push_back(std::move(lookup));
    }
    tx.signatures.assign(m.header.num_required_signatures, solana::Signature{});
    return tx;
}

std::string encoded(const solana::Transaction& tx) {
    auto text = solana::encode_transaction_base64(tx);
    return text ? *text : std::string();
}

// The taker as a key; an unreadable one stands as a fixed account, so that
// the agent's own check of its key is what a test sees.
solana::PublicKey taker_key(const HttpRequest& request) {
    auto taker = solana::PublicKey::from_base58(request.query_param("taker").value_or(""));
    return taker ? *taker : account(77);
}

}  // namespace

std::string signed_transaction_fault(const std::string& signed_transaction, const IssuedOrder& order) {
    auto tx = solana::decode_transaction_base64(signed_transaction);
    if (!tx) return "transaction does not decode: " + tx.error();
    if (tx->signatures.size() != 1) return "transaction carries " + std::to_string(tx->signatures.size()) + " signatures";
    auto sent = solana::encode_message(tx->message);
    auto original = solana::decode_transaction_base64(order.transaction);
    auto issued_message = original ? solana::encode_message(original->message) : sent;
    if (!sent || !issued_message || *sent != *issued_message) return "message differs from the one issued";
    auto taker = solana::PublicKey::from_base58(order.taker);
    if (!taker || !solana::verify(*taker, *sent, tx->signatures[0])) return "signature does not verify for the taker";
    return {};
}

std::string first_signature(const std::string& signed_transaction) {
    auto tx = solana::decode_transaction_base64(signed_transaction);
    if (!tx || tx->signatures.empty()) return {};
    return tx->signatures[0].to_base58();
}

json complete_order(const std::string& transaction, const std::string& request_id) {
    return {{"mode", "ultra"},
            {"inputMint", "So11111111111111111111111111111111111111112"},
            {"outputMint", "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr"},
            {"inAmount", "10000000"},
            {"outAmount", "35210455129"},
            {"otherAmountThreshold", "35034402853"},
            {"swapMode", "ExactIn"},
            {"slippageBps", 50},
            {"priceImpactPct", "0.0012"},
            {"priceImpact", 0.12},
            {"routePlan", json::array({{{"percent", 100}, {"swapInfo", {{"label", "Pump.fun Amm"}}}}})},
            {"feeBps", 100},
            {"feeMint", "So11111111111111111111111111111111111111112"},
            {"transaction", transaction},
            {"gasless", false},
            {"prioritizationType", "ComputeBudget"},
            {"requestId", request_id},
            {"totalTime", 412}};
}

std::string unsigned_swap_transaction(const std::string& fee_payer, unsigned extra_signers) {
    auto key = solana::PublicKey::from_base58(fee_payer);
    return encoded(swap_transaction(key ? *key : account(77), extra_signers));
}

OrderAnswer OrderAnswer::order(json patch) {
    return {[patch = std::move(patch)](const HttpRequest&, const IssuedOrder& issued) {
        json reply = complete_order(issued.transaction, issued.request_id);
        reply.merge_patch(patch);
        return HttpResponse::json(reply);
    }};
}

OrderAnswer OrderAnswer::foreign_fee_payer() {
    return {[](const HttpRequest&, const IssuedOrder& issued) {
        return HttpResponse::json(complete_order(encoded(swap_transaction(account(91), 0)), issued.request_id));
    }};
}

OrderAnswer OrderAnswer::second_signer() {
    return {[](const HttpRequest& request, const IssuedOrder& issued) {
        return HttpResponse::json(complete_order(encoded(swap_transaction(taker_key(request), 1)), issued.request_id));
    }};
}

OrderAnswer OrderAnswer::status(unsigned code, std::string body) {
    return {[code, body = std::move(body)](const HttpRequest&, const IssuedOrder&) {
        return HttpResponse::text(body, code);
    }};
}

OrderAnswer OrderAnswer::body(std::string text) {
    return {[text = std::move(text)](const HttpRequest&, const IssuedOrder&) {
        return HttpResponse::text(text, 200, "application/json");
    }};
}

OrderAnswer OrderAnswer::slow() {
    OrderAnswer in_time = order();
    return {[in_time](const HttpRequest& r, const IssuedOrder& issued) {
        return in_time.make(r, issued).after(std::chrono::minutes(1));
    }};
}

ExecuteAnswer ExecuteAnswer::success(json patch) {
    return {[patch = std::move(patch)](const HttpRequest&) {
        json reply = {{"status", "Success"},
                      {"signature", "5N1c8mYq7aCDpSUyZDVpWuu3YbdHcD9U3VJC1yE4Ctj5vJUWz8S9dbGt9oNV9HXx2BXJYZUQMLnrPcBbXJmjW2BL"},
                      {"slot", "312456790"},
                      {"code", 0},
                      {"totalInputAmount", "10000000"},
                      {"totalOutputAmount", "35198003221"},
                      {"inputAmountResult", "9900000"},
                      {"outputAmountResult", "35198003221"},
                      {"swapEvents", json::array({{{"inputMint", "So11111111111111111111111111111111111111112"}}})}};
        reply.merge_patch(patch);
        return HttpResponse::json(reply);
    }};
}

ExecuteAnswer ExecuteAnswer::status(unsigned code, std::string body) {
    return {[code, body = std::move(body)](const HttpRequest&) { return HttpResponse::text(body, code); }};
}

ExecuteAnswer ExecuteAnswer::body(std::string text) {
    return {[text = std::move(text)](const HttpRequest&) { return HttpResponse::text(text, 200, "application/json"); }};
}

ExecuteAnswer ExecuteAnswer::slow() {
    ExecuteAnswer in_time = success();
    return {[in_time](const HttpRequest& r) { return in_time.make(r).after(std::chrono::minutes(1)); }};
}

struct SwapServiceFake::Script {
    std::mutex mutex;
    std::deque<OrderAnswer> queued_orders;
    OrderAnswer standing_order = OrderAnswer::order();
    std::deque<ExecuteAnswer> queued_executes;
    ExecuteAnswer standing_execute = ExecuteAnswer::success();
    std::map<std::string, IssuedOrder> issued;  // by requestId
    std::vector<std::string> faults;
    int next_id = 1;

    HttpResponse on_order(const HttpRequest& request) {
        IssuedOrder order;
        OrderAnswer answer;
        std::uint64_t nonce = 0;
        {
            std::lock_guard lock(mutex);
            nonce = static_cast<std::uint64_t>(next_id);
            order.request_id = "req-" + std::to_string(next_id++);
            if (!queued_orders.empty()) {
                answer = std::move(queued_orders.front());
                queued_orders.pop_front();
            } else {
                answer = standing_order;
            }
        }
        order.taker = taker_key(request).to_base58();
        order.transaction = encoded(swap_transaction(taker_key(request), 0, nonce));
        {
            std::lock_guard lock(mutex);
            issued[order.request_id] = order;
        }
        return answer.make(request, order);
    }

    void fault(std::string text) {
        std::lock_guard lock(mutex);
        faults.push_back(std::move(text));
    }

    void check_execute(const HttpRequest& request) {
        if (request.body.rfind("{\"signedTransaction\":", 0) != 0) fault("body does not begin with signedTransaction");
        const json body = request.json();
        if (!body.is_object() || body.size() != 2 || !body.contains("signedTransaction") ||
            !body.contains("requestId") || !body["signedTransaction"].is_string() || !body["requestId"].is_string()) {
            fault("body is not {signedTransaction, requestId}");
            return;
        }
        IssuedOrder order;
        {
            std::lock_guard lock(mutex);
            auto it = issued.find(body["requestId"].get<std::string>());
            if (it == issued.end()) {
                faults.push_back("requestId was not issued: " + body["requestId"].get<std::string>());
                return;
            }
            order = it->second;
        }
        std::string wrong = signed_transaction_fault(body["signedTransaction"].get<std::string>(), order);
        if (!wrong.empty()) fault(std::move(wrong));
    }

    HttpResponse on_execute(const HttpRequest& request) {
        check_execute(request);
        ExecuteAnswer answer;
        {
            std::lock_guard lock(mutex);
            if (!queued_executes.empty()) {
                answer = std::move(queued_executes.front());
                queued_executes.pop_front();
            } else {
                answer = standing_execute;
            }
        }
        return answer.make(request);
    }
};

SwapServiceFake::SwapServiceFake() : script_(std::make_shared<Script>()) {
    server_.route("GET", std::string(kUltra) + "/order",
                  [script = script_](const HttpRequest& r) { return script->on_order(r); });
    server_.route("POST", std::string(kUltra) + "/execute",
                  [script = script_](const HttpRequest& r) { return script->on_execute(r); });
}

SwapServiceFake::~SwapServiceFake() = default;

std::string SwapServiceFake::base_url() const { return server_.base_url(); }

void SwapServiceFake::answer_order(OrderAnswer answer) {
    std::lock_guard lock(script_->mutex);
    script_->standing_order = std::move(answer);
}

void SwapServiceFake::then_order(OrderAnswer answer) {
    std::lock_guard lock(script_->mutex);
    script_->queued_orders.push_back(std::move(answer));
}

void SwapServiceFake::answer_execute(ExecuteAnswer answer) {
    std::lock_guard lock(script_->mutex);
    script_->standing_execute = std::move(answer);
}

void SwapServiceFake::then_execute(ExecuteAnswer answer) {
    std::lock_guard lock(script_->mutex);
    script_->queued_executes.push_back(std::move(answer));
}

void SwapServiceFake::route(std::string method, std::string path, LoopbackHttpServer::Handler handler) {
    server_.route(std::move(method), std::move(path), std::move(handler));
}

std::vector<HttpRequest> SwapServiceFake::orders() const {
    std::vector<HttpRequest> out;
    for (auto& r : server_.requests()) {
        if (r.path == std::string(kUltra) + "/order") out.push_back(r);
    }
    return out;
}

std::vector<HttpRequest> SwapServiceFake::executes() const {
    std::vector<HttpRequest> out;
    for (auto& r : server_.requests()) {
        if (r.path == std::string(kUltra) + "/execute") out.push_back(r);
    }
    return out;
}

std::vector<std::string> SwapServiceFake::execute_faults() const {
    std::lock_guard lock(script_->mutex);
    return script_->faults;
}

std::size_t SwapServiceFake::connection_count() const { return server_.connection_count(); }

}  // namespace vexarin::testing
