#include "swap/transaction_fee.hpp"

#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "net/json_rpc.hpp"
#include "solana/keys.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::transaction_fee"};

constexpr double kLamportsPerSol = 1'000'000'000.0;

}  // namespace

core::Task<core::Result<std::uint64_t>> read_transaction_fee(std::string signature, const ChainRpcServices& services) {
    if (auto checked = solana::Signature::from_base58(signature); !checked) {
        co_return core::Error{"Invalid signature: " + checked.error()};
    }
    auto url = provider_url(services);
    if (!url) co_return core::Error{"Failed to load config: " + url.error()};
    if (!*url) co_return core::Error{"HELIUS_RPC_URL not configured"};

    for (int attempt = 1; attempt <= TRANSACTION_FEE_ATTEMPTS; ++attempt) {
        core::Json params = core::Json::array(
            {signature, {{"commitment", "confirmed"}, {"encoding", "json"}, {"maxSupportedTransactionVersion", 0}}});
        auto asking = call_provider(services, **url, "getTransaction", std::move(params), TRANSACTION_FEE_TIMEOUT);
        const RpcReply reply = co_await std::move(asking);
        if (reply.fault == RpcReply::Fault::not_json) co_return core::Error{"Failed to parse response: " + reply.error};
        if (reply.fault != RpcReply::Fault::none) co_return core::Error{"Failed to fetch transaction: " + reply.error};
        if (const core::Json* error = core::find_member(reply.answer, "error")) {
            co_return core::Error{"RPC error: " + net::json_rpc_error_text(*error)};
        }
        const core::Json* result = core::find_member(reply.answer, "result");
        if (result != nullptr && result->is_object()) {
            const core::Json* meta = core::find_member(*result, "meta");
            const std::optional<std::uint64_t> fee = meta != nullptr ? core::get_u64(*meta, "fee") : std::nullopt;
            if (!fee) co_return core::Error{"No fee in the transaction"};
            co_return *fee;
        }
        if (attempt < TRANSACTION_FEE_ATTEMPTS) co_await services.clock->sleep_for(TRANSACTION_FEE_PAUSE);
    }
    co_return core::Error{"Transaction not found"};
}


}  // namespace vexarin::swap
