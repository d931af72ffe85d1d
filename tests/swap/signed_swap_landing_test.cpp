// The one rule of whether a signed transaction can still land: never taken
// for unable to land before BLOCKHASH_LIFETIME after signing (nothing asked);
// past that the chain's isBlockhashValid about the message's blockhash
// decides, and any answer that is not the chain's word means it may still
// land. A record without its blockhash keeps the lifetime alone.
#include "swap/signed_swap_landing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/process_state.hpp"
#include "database/swap_intents.hpp"
#include "support/json_rpc_fake.hpp"
#include "swap/sale_confirmation.hpp"
#include "virtual_drive.hpp"

namespace vexarin::swap::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::JsonRpcFake;
using testing::RpcAnswer;

constexpr const char* kBlockhash = "J7rBdM6AecPDEZp8aPq5iPSNKVkU5Q76F3oAV4eW5wsW";
constexpr std::int64_t kSignedAt = 1'767'225'600'000;

json validity(json value) { return {{"context", {{"slot", 2483}}}, {"value", std::move(value)}}; }

class SignedSwapLandingTest : public ::testing::Test {
protected:
    ChainRpcServices chain(bool configured = true) {
        ChainRpcServices c;
        c.http = make_chain_rpc_http();
        c.load_settings = [this, configured]() -> core::Result<SettingsValues> {
            if (!configured) return SettingsValues{};
            return SettingsValues{{"HELIUS_RPC_URL", provider_.url("/?api-key=s3cr3t")}};
        };
        c.clock = &clock_;
        return c;
    }
    bool can_land(const ChainRpcServices& c, const SignedSwapLanding& landing) {
        return drive(io_, clock_, can_signed_swap_still_land(c, landing), [](core::VirtualClock&) { return false; });
    }
    // Signed `age` ago on the wall clock.
    SignedSwapLanding signed_ago(std::chrono::milliseconds age, std::optional<std::string> blockhash = kBlockhash) {
        return signed_swap_landing(std::move(blockhash), kSignedAt, kSignedAt + age.count(), clock_);
    }

    asio::io_context io_;
    core::VirtualClock clock_;
    JsonRpcFake provider_;
};

TEST_F(SignedSwapLandingTest, PastTheFloorTheChainsWordAboutTheSignedBlockhashDecides) {
    struct Case {
        const char* name;
        std::optional<RpcAnswer> answer;  // none: nothing may be asked
        std::chrono::milliseconds age;
        std::optional<std::string> blockhash;
        bool can_land;
    };
    const std::vector<Case> cases = {
        {"before the floor, whatever the chain would say", std::nullopt, 119'999ms, kBlockhash, true},
        {"valid past the floor (slow blocks)", RpcAnswer::result(validity(true)), 150'000ms, kBlockhash, true},
        {"no longer valid", RpcAnswer::result(validity(false)), 120'000ms, kBlockhash, false},
        {"the provider's error", RpcAnswer::error(-32601, "Method not found"), 200'000ms, kBlockhash, true},
        {"no validity in the answer", RpcAnswer::result(validity(nullptr)), 200'000ms, kBlockhash, true},
        {"a page instead of an answer", RpcAnswer::non_json(), 200'000ms, kBlockhash, true},
        {"the provider unreachable", RpcAnswer::status(503, "busy"), 200'000ms, kBlockhash, true},
        {"a record without its blockhash, past the floor", std::nullopt, 120'000ms, std::nullopt, false},
        {"a record without its blockhash, before it", std::nullopt, 60'000ms, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t asked = provider_.calls("isBlockhashValid").size();
        provider_.answer("isBlockhashValid", c.answer.value_or(RpcAnswer::result(validity(false))));
        EXPECT_EQ(can_land(chain(), signed_ago(c.age, c.blockhash)), c.can_land);
        const auto calls = provider_.calls("isBlockhashValid");
        if (!c.answer) {
            EXPECT_EQ(calls.size(), asked) << "asked the chain";
            continue;
        }
        ASSERT_EQ(calls.size(), asked + 1);
        EXPECT_EQ(calls.back()["params"], json::array({kBlockhash, {{"commitment", "confirmed"}}}));
    }
}

TEST_F(SignedSwapLandingTest, TheFloorRunsOnTheChainsClockFromTheSignature) {
    provider_.answer("isBlockhashValid", RpcAnswer::result(validity(false)));
    const SignedSwapLanding landing = signed_ago(45'000ms);
    EXPECT_TRUE(can_land(chain(), landing));
    clock_.advance(75s - 1ms);
    EXPECT_TRUE(can_land(chain(), landing));
    EXPECT_TRUE(provider_.calls("isBlockhashValid").empty());
    clock_.advance(1ms);
    EXPECT_FALSE(can_land(chain(), landing));

    // An intent's record: its blockhash and when it was signed.
    database::SwapIntentRow intent;
    intent.created_at = kSignedAt - 5'000;
    intent.signed_at = kSignedAt;
    intent.blockhash = kBlockhash;
    const SignedSwapLanding kept = signed_swap_landing(intent, kSignedAt + 100'000, clock_);
    EXPECT_EQ(kept.blockhash, kBlockhash);
    EXPECT_EQ(kept.floor, clock_.now() + 20s);
    intent.signed_at.reset();
    intent.blockhash.reset();
    const SignedSwapLanding older = signed_swap_landing(intent, kSignedAt + 100'000, clock_);
    EXPECT_FALSE(older.blockhash);
    EXPECT_EQ(older.floor, clock_.now() + 15s);
}

TEST_F(SignedSwapLandingTest, WithoutAProviderItMayStillLand) {
    EXPECT_TRUE(can_land(chain(false), signed_ago(300'000ms)));
}

// A sale being confirmed holds its trade's other sales for as long as the
// chain holds its blockhash valid, past any fixed time (slow blocks), and not
// a moment after the chain said it can land no more; a sale kept without its
// blockhash by an earlier version ends by its expiry.
TEST_F(SignedSwapLandingTest, ASaleBeingConfirmedEndsByTheChainsWordNotTheClock) {
    const core::ProcessStateScope fresh_state;
    database::SwapIntentRow sale;
    sale.side = database::SwapIntentSide::sell;
    sale.trade_id = "trade-held";
    sale.created_at = kSignedAt - 1'000;
    sale.signature = "HeldSaleSignature111111111111111111111111111111111111111111111111111";
    sale.signed_at = kSignedAt;
    sale.expires_at = kSignedAt + 120'000;
    sale.blockhash = kBlockhash;
    const std::int64_t later = kSignedAt + 600'000;
    EXPECT_TRUE(being_confirmed(sale, later)) << "the clock alone never ends it";

    provider_.answer("isBlockhashValid", RpcAnswer::result(validity(true)));
    EXPECT_TRUE(can_land(chain(), signed_ago(600'000ms)));
    EXPECT_TRUE(being_confirmed(sale, later));
    provider_.answer("isBlockhashValid", RpcAnswer::result(validity(false)));
    EXPECT_FALSE(can_land(chain(), signed_ago(600'000ms)));
    EXPECT_FALSE(being_confirmed(sale, later)) << "the chain said it can land no more";

    database::SwapIntentRow older = sale;
    older.blockhash.reset();
    older.signature = "OlderSaleSignature11111111111111111111111111111111111111111111111111";
    EXPECT_TRUE(being_confirmed(older, kSignedAt + 119'999));
    EXPECT_FALSE(being_confirmed(older, kSignedAt + 120'000));
}

}  // namespace
}  // namespace vexarin::swap::test
