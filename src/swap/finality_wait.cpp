#include "swap/finality_wait.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "net/json_rpc.hpp"
#include "solana/keys.hpp"

namespace vexarin::swap {

core::Task<core::Status> wait_for_transaction_finalized(std::string signature, std::chrono::seconds timeout,
                                                        const ChainRpcServices& services) {
    print_line(services.print, "⏳ [TX-CONFIRMATION] Waiting for transaction to be finalized...");
    print_line(services.print, "   Signature: " + core::log_text(signature));
    if (auto checked = solana::Signature::from_base58(signature); !checked) {
        co_return core::Error{"Invalid signature: " + checked.error()};
    }
    auto url = provider_url(services);
    if (!url) co_return core::Error{"Failed to load config: " + url.error()};
    if (!*url) co_return core::Error{"HELIUS_RPC_URL not configured"};

    core::Clock& clock = *services.clock;
    const auto start = clock.now();
    std::int32_t attempt = 0;
    for (;;) {
        ++attempt;
        core::Json params = core::Json::array({core::Json::array({signature}), {{"searchTransactionHistory", true}}});
        auto asking = call_provider(services, **url, "getSignatureStatuses", std::move(params), SIGNATURE_STATUS_TIMEOUT);
        const RpcReply reply = co_await std::move(asking);
        if (reply.fault == RpcReply::Fault::timed_out || reply.fault == RpcReply::Fault::unsent) {
            print_line(services.print, "   ⚠️ Failed to check transaction status: " + reply.error);
        } else if (reply.fault == RpcReply::Fault::none) {
            const core::Json* result = core::find_member(reply.answer, "result");
            const core::Json* value = result != nullptr ? core::find_member(*result, "value") : nullptr;
            if (value != nullptr && value->is_array() && !value->empty()) {
                const core::Json& status = (*value)[0];
                const core::Json* confirmation = core::find_member(status, "confirmationStatus");
                if (status.is_null()) {
                    print_line(services.print,
                               fmt::format("   ⏳ Attempt {} - Transaction not yet visible on blockchain", attempt));
                } else if (confirmation != nullptr && confirmation->is_string()) {
                    const std::string& s = confirmation->get_ref<const std::string&>();
                    print_line(services.print, fmt::format("   📊 Attempt {} - Status: {}", attempt, core::log_text(s)));
                    if (s == "finalized") {
                        print_line(services.print, "   ✅ Transaction FINALIZED! Safe to close ATA now.");
                        co_return core::Status::success();
                    }
                    if (s == "confirmed") {
                        print_line(services.print, "   ⏳ Transaction CONFIRMED (waiting for finalized...)");
                    }
                    const core::Json* err = core::find_member(status, "err");
                    if (err != nullptr && !err->is_null()) {
                        co_return core::Error{"Transaction failed: " + net::json_rpc_error_text(*err)};
                    }
                }
            }
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start);
        if (elapsed >= timeout) {
            co_return core::Error{fmt::format("Timeout after {} seconds - transaction not finalized", timeout.count())};
        }
        co_await clock.sleep_for(FINALITY_POLL_PAUSE);
    }
}

}  // namespace vexarin::swap
