/*
 * Decides whether a signed transaction can still land, from a time floor and the chain's word on
 * its blockhash. The signing time is first turned into a deadline on the monotonic-style clock
 * used for waiting; the check then answers from that floor alone while it lies ahead, and asks the
 * provider only afterwards. Doubt resolves to "may still land", so a swap is not given up on a
 * missing answer. A blockhash the chain declares invalid is remembered in a mutex-guarded set
 * shared by the process, which other holds can query without a request.
 */
#include "swap/signed_swap_landing.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "core/log.hpp"
#include "core/process_state.hpp"
#include "core/text.hpp"
#include "database/swap_intents.hpp"
#include "net/json_rpc.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::signed_swap_landing"};

constexpr std::chrono::seconds kRequestLimit{10};

// The blockhashes the chain said can land no more, in this process.
struct ExpiredBlockhashes {
    std::mutex mutex;
    // The transparent comparator lets blockhash_said_expired search with a string_view without
    // building a string. Entries are only added here, so a blockhash once noted stays noted.
    std::set<std::string, std::less<>> said;
};

ExpiredBlockhashes& expired() { return core::state<ExpiredBlockhashes>(); }

void note_said_expired(const std::string& blockhash) {
    ExpiredBlockhashes& e = expired();
    const std::lock_guard lock(e.mutex);
    e.said.insert(blockhash);
}

}  // namespace

// Converts wall-clock times into a floor on `clock`. Signed 30 s ago, 90 s are left; signed five
// minutes ago, the age is capped at 120 s, nothing is left and the floor is now.
SignedSwapLanding signed_swap_landing(std::optional<std::string> blockhash, std::int64_t signed_at_ms,
                                      std::int64_t now_ms, const core::Clock& clock) {
    const std::int64_t lifetime_ms = std::chrono::duration_cast<std::chrono::milliseconds>(BLOCKHASH_LIFETIME).count();
    // A signing time ahead of the clock (set back since) counts as now; one
    // too far behind it leaves no floor.
    const std::int64_t age_ms = std::clamp<std::int64_t>(now_ms - signed_at_ms, 0, lifetime_ms);
    const auto left =
        std::chrono::duration_cast<core::Clock::duration>(std::chrono::milliseconds(lifetime_ms - age_ms));
    // An empty text is no blockhash to ask about, so it takes the same path as a record kept
    // without one.
    if (blockhash && blockhash->empty()) blockhash.reset();
    return {.blockhash = std::move(blockhash), .floor = clock.deadline_after(left)};
}

SignedSwapLanding signed_swap_landing(const database::SwapIntentRow& intent, std::int64_t now_ms,
                                      const core::Clock& clock) {
    return signed_swap_landing(intent.blockhash, intent.signed_at.value_or(intent.created_at), now_ms, clock);
}

std::optional<bool> blockhash_valid_in(const core::Json& answer) {
    const core::Json* result = core::find_member(answer, "result");
    // An "error" member outweighs any result beside it.
    if (result == nullptr || core::find_member(answer, "error") != nullptr) return std::nullopt;
    return core::get_bool(*result, "value");
}

core::Task<bool> can_signed_swap_still_land(const ChainRpcServices& chain, const SignedSwapLanding& landing) {
    const core::Clock& clock = chain.clock != nullptr ? *chain.clock : core::system_clock();
    if (clock.now() < landing.floor) co_return true;
    if (!landing.blockhash) co_return false;
    const std::string shown = core::log_text(*landing.blockhash);
    auto url = provider_url(chain);
    if (!url || !*url) {
        LOG.warn("⚠️ [BLOCKHASH] Whether blockhash {} is still valid cannot be asked ({}): taken as valid", shown,
                 url ? std::string("HELIUS_RPC_URL not configured") : core::log_text(url.error()));
        co_return true;
    }
    // At "confirmed": a blockhash that aged out of the confirmed bank is out
    // of every block built on it.
    core::Json params = core::Json::array({*landing.blockhash, {{"commitment", "confirmed"}}});
    auto asking = call_provider(chain, std::move(**url), "isBlockhashValid", std::move(params), kRequestLimit);
    const RpcReply reply = co_await std::move(asking);
    std::optional<bool> valid;
    std::string fault = reply.error;
    if (reply.fault == RpcReply::Fault::none) {
        valid = blockhash_valid_in(reply.answer);
        if (const core::Json* error = core::find_member(reply.answer, "error")) {
            fault = net::json_rpc_error_text(*error);
        } else if (!valid) {
            fault = "no validity in the answer";
        }
    }
    if (!valid) {
        LOG.warn("⚠️ [BLOCKHASH] Whether blockhash {} is still valid is not readable ({}): taken as valid", shown,
                 core::log_text(fault));
        co_return true;
    }
    // Only the chain's explicit no is noted; the false given for a record without a blockhash has
    // nothing to note.
    if (!*valid) note_said_expired(*landing.blockhash);
    co_return *valid;
}

bool blockhash_said_expired(std::string_view blockhash) {
    ExpiredBlockhashes& e = expired();
    const std::lock_guard lock(e.mutex);
    return e.said.find(blockhash) != e.said.end();
}

}  // namespace vexarin::swap
