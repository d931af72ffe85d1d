#include "swap/transaction_fetch.hpp"

#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/timeout.hpp"
#include "net/url_encode.hpp"
#include "solana/keys.hpp"
#include "swap/chain_rpc.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::transaction_fetch"};

core::Json get_transaction_params(const std::string& signature) {
    return core::Json::array({signature, {{"commitment", "confirmed"},
                                          {"encoding", "jsonParsed"},
                                          {"maxSupportedTransactionVersion", 0}}});
}

// The transaction when the reply carries one; the reason otherwise, for the log.
struct Attempt {
    std::optional<core::Json> transaction;
    enum class Miss { none, unsent, not_json, not_confirmed } miss = Miss::none;
    std::string error;
};

core::Task<Attempt> attempt(const ChainRpcServices& rpc, std::string url, const std::string& signature) {
    auto call = call_provider(rpc, std::move(url), "getTransaction", get_transaction_params(signature),
                              TRANSACTION_REQUEST_LIMIT);
    RpcReply reply = co_await std::move(call);
    Attempt out;
    switch (reply.fault) {
        case RpcReply::Fault::timed_out:
        case RpcReply::Fault::unsent:
            out.miss = Attempt::Miss::unsent;
            out.error = std::move(reply.error);
            co_return out;
        case RpcReply::Fault::not_json:
            out.miss = Attempt::Miss::not_json;
            out.error = std::move(reply.error);
            co_return out;
        case RpcReply::Fault::none:
            break;
    }
    // An error reply, or a transaction the provider does not know yet.
    if (!reply.answer.is_object() || !reply.answer.contains("result") || reply.answer["result"].is_null()) {
        out.miss = Attempt::Miss::not_confirmed;
        co_return out;
    }
    out.transaction = std::move(reply.answer["result"]);
    co_return out;
}

core::Task<core::Result<core::Json>> two_attempts(const TransactionFetchServices& services, std::string api_key,
                                                  std::string signature) {
    ChainRpcServices rpc;
    rpc.http = services.http;
    rpc.clock = services.clock;
    const std::string url = services.endpoint + "/?api-key=" + net::percent_encode(api_key);

    LOG.info("🔍 [HELIUS-FETCH] Attempt 1/2: Checking if transaction is already confirmed...");
    auto first_call = attempt(rpc, url, signature);
    Attempt first = co_await std::move(first_call);
    if (first.transaction) {
        LOG.info("✅ [HELIUS-FETCH] Transaction confirmed immediately (attempt 1/2)");
        co_return std::move(*first.transaction);
    }
    if (first.miss == Attempt::Miss::unsent) {
        LOG.warn("⚠️ [HELIUS-FETCH] Request failed on attempt 1/2: {}", core::log_text(first.error));
    } else if (first.miss == Attempt::Miss::not_json) {
        LOG.warn("⚠️ [HELIUS-FETCH] Failed to parse response on attempt 1/2: {}", core::log_text(first.error));
    }

    LOG.info("⏳ [HELIUS-FETCH] Transaction not confirmed yet, waiting 10 seconds...");
    LOG.info("   ℹ️  PumpAPI is still working with guaranteedDelivery...");
    auto pause = services.clock->sleep_for(TRANSACTION_RETRY_PAUSE);
    co_await std::move(pause);

    LOG.info("🔍 [HELIUS-FETCH] Attempt 2/2: Final confirmation check...");
    auto second_call = attempt(rpc, url, signature);
    Attempt second = co_await std::move(second_call);
    if (second.transaction) {
        LOG.info("✅ [HELIUS-FETCH] Transaction confirmed on attempt 2/2");
        co_return std::move(*second.transaction);
    }
    switch (second.miss) {
        case Attempt::Miss::unsent:
            LOG.error("❌ [HELIUS-FETCH] Request failed on attempt 2/2: {}", core::log_text(second.error));
            break;
        case Attempt::Miss::not_json:
            LOG.error("❌ [HELIUS-FETCH] Failed to parse response on attempt 2/2: {}", core::log_text(second.error));
            break;
        default:
            LOG.error("❌ [HELIUS-FETCH] Transaction still not confirmed after 10 seconds");
            break;
    }
    co_return core::Error{std::string(TRANSACTION_NOT_CONFIRMED)};
}

}  // namespace

core::Task<core::Result<core::Json>> fetch_transaction_from_helius(const TransactionFetchServices& services,
                                                                   std::string api_key, std::string signature) {
    if (auto valid = solana::Signature::from_base58(signature); !valid) {
        co_return core::Error{"Invalid signature: " + valid.error()};
    }
    auto fetch = two_attempts(services, std::move(api_key), std::move(signature));
    auto bounded = core::with_timeout(std::move(fetch), TRANSACTION_FETCH_BOUND, *services.clock);
    std::optional<core::Result<core::Json>> fetched = co_await std::move(bounded);
    if (!fetched) {
        LOG.error("❌ [HELIUS-FETCH] No answer within {} s - fetch abandoned", TRANSACTION_FETCH_BOUND.count());
        co_return core::Error{std::string(TRANSACTION_NOT_CONFIRMED)};
    }
    co_return std::move(*fetched);
}

}  // namespace vexarin::swap
