// DynamicFeeCalculator::simulate_with_helius: the provider's simulateTransaction.
#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "fees/dynamic_fee_calculator.hpp"
#include "fees/fee_requests.hpp"
#include "fees/helius_url.hpp"
#include "net/http_client.hpp"
#include "net/peer_text.hpp"

namespace vexarin::fees {
namespace {

const core::Logger LOG{"vexarin::fees::dynamic_fees"};

constexpr std::size_t kPreviewChars = 200;
constexpr std::string_view kAccountNotFound = "AccountNotFound";

core::Json simulate_request(const std::string& signed_transaction) {
    const core::Json config = {{"encoding", "base64"},
                               {"commitment", "processed"},
                               {"replaceRecentBlockhash", true},
                               {"sigVerify", false},
                               {"accounts", {{"encoding", "base64"}, {"addresses", core::Json::array()}}}};
    return {{"jsonrpc", "2.0"},
            {"id", "jupiter-helius-simulate"},
            {"method", "simulateTransaction"},
            {"params", core::Json::array({signed_transaction, config})}};
}

// A peer's JSON in an error text: compact, and only its beginning.
std::string compact(const core::Json& value) { return net::peer_text(core::dump_json(value)); }

}  // namespace

core::Task<core::Result<core::Json>> DynamicFeeCalculator::simulate_with_helius(std::string transaction) const {
    auto signed_tx = add_dummy_signature_to_transaction(transaction);
    if (!signed_tx) co_return signed_tx.take_error();
    const std::string preview =
        signed_tx->size() > kPreviewChars ? signed_tx->substr(0, kPreviewChars) + "..." : *signed_tx;
    LOG.info("📜 [HELIUS][TX-INPUT] Transaction ({}bytes, signed): {}", signed_tx->size(), preview);

    const core::Json body = simulate_request(*signed_tx);
    LOG.info("🚀 [HELIUS][REQUEST][SIMULATE] URL: {}", core::redact_url(helius_rpc_url_));
    LOG.info("  [HELIUS][REQUEST][SIMULATE] Payload:\n{}", detail::pretty(body));

    auto sent = co_await detail::post_rpc(*http_, helius_rpc_url_, body, SIMULATION_TIMEOUT);
    if (!sent) co_return core::Error{"Failed to call Helius simulateTransaction: " + sent.error()};
    const std::string status = net::status_text(sent->status);
    LOG.info("📩 [HELIUS][RESPONSE][SIMULATE] Status: {}", status);
    LOG.info("📥 [HELIUS][RESPONSE][SIMULATE] Body:\n{}", core::log_text(sent->body));
    if (!sent->success()) {
        LOG.error("❌ [HELIUS][ERROR] Status {}: {}", status, core::log_text(sent->body));
        co_return core::Error{
            fmt::format("Helius simulateTransaction failed with status {}: {}", status, net::peer_text(sent->body))};
    }
    auto answer = core::parse_json(sent->body);
    if (!answer) co_return core::Error{"Failed to parse Helius simulateTransaction response: " + answer.error()};

    if (const core::Json* error = core::find_member(*answer, "error")) {
        LOG.error("❌ [HELIUS][RPC-ERROR] {}", core::log_text(detail::pretty(*error)));
        const std::string text = core::dump_json(*error);
        if (text.find(kAccountNotFound) != std::string::npos) {
            LOG.warn("⚠️ [HELIUS][EXPECTED-ERROR] AccountNotFound in simulation - wallet doesn't own tokens (normal in "
                     "simulation mode)");
            co_return core::make_error("SIMULATION_ACCOUNT_NOT_FOUND: " + compact(*error), core::ErrorKind::not_found);
        }
        co_return core::Error{"Helius RPC error: " + compact(*error)};
    }
    if (const core::Json* result = core::find_member(*answer, "result")) {
        if (const core::Json* value = core::find_member(*result, "value")) {
            if (const core::Json* err = core::find_member(*value, "err")) {
                if (core::dump_json(*err).find(kAccountNotFound) != std::string::npos) {
                    LOG.warn("⚠️ [HELIUS][EXPECTED-ERROR] AccountNotFound in result.value.err - wallet doesn't own "
                             "tokens");
                    co_return core::make_error("SIMULATION_ACCOUNT_NOT_FOUND: " + compact(*err),
                                                core::ErrorKind::not_found);
                }
            }
            LOG.info("✅ [HELIUS][PARSE] Parsed from result.value");
            co_return *value;
        }
        LOG.info("✅ [HELIUS][PARSE] Parsed from result directly");
        co_return *result;
    }
    LOG.error("❌ [HELIUS][STRUCTURE-ERROR] Response: {}", core::log_text(sent->body));
    co_return core::Error{"Helius simulation response missing result field. Response: " +
                          net::peer_text(sent->body)};
}

}  // namespace vexarin::fees
