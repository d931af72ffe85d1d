// The aggregator's swap-program instructions read as its current interface
// lays them out: recorded mainnet orders of all four read forms give back the
// amounts they were sent with; the swap-kind table reads each payload whole;
// a kind newer than the table leaves a v2 order's amounts readable and
// refuses a first-generation one; anything malformed is refused.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solana/transaction.hpp"
#include "support/test_data.hpp"
#include "swap/route_layout.hpp"

namespace vexarin::swap {
namespace {

using nlohmann::json;

constexpr std::string_view kProgram = "JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4";

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::optional<RouteForm> form_named(std::string_view name) {
    for (const RouteForm form : {RouteForm::route, RouteForm::shared_accounts_route, RouteForm::route_v2,
                                 RouteForm::shared_accounts_route_v2}) {
        if (route_form_name(form) == name) return form;
    }
    return std::nullopt;
}

Bytes discriminator(std::string_view name) {
    const std::string preimage = "global:" + std::string(name);
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(preimage.data()), preimage.size());
    return Bytes(hash, hash + 8);
}

// A whole instruction: the discriminator, the id of the shared forms, the
// amounts where the form keeps them, the plan's steps as given (each step
// its kind, payload, share and indexes), and `count` as the plan's length.
struct Order {
    RouteForm form;
    std::uint64_t in_amount = 1'000'000;
    std::uint64_t quoted_out_amount = 2'000'000;
    std::uint16_t slippage_bps = 50;
    std::uint16_t platform_fee_bps = 0;
    std::uint16_t positive_slippage_bps = 0;
    std::vector<Bytes> steps;  // kind and payload only; share and indexes are added

    bool v2() const { return form == RouteForm::route_v2 || form == RouteForm::shared_accounts_route_v2; }
    Bytes bytes() const {
        Bytes out = discriminator(route_form_name(form));
        if (form == RouteForm::shared_accounts_route || form == RouteForm::shared_accounts_route_v2) out.push_back(3);
        const auto amounts = [&] {
            put(out, in_amount, 8);
            put(out, quoted_out_amount, 8);
            put(out, slippage_bps, 2);
            put(out, platform_fee_bps, v2() ? 2 : 1);
            if (v2()) put(out, positive_slippage_bps, 2);
        };
        if (v2()) amounts();
        put(out, steps.size(), 4);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            out.insert(out.end(), steps[i].begin(), steps[i].end());
            put(out, v2() ? 10'000 : 100, v2() ? 2 : 1);
            out.push_back(static_cast<std::uint8_t>(i));
            out.push_back(static_cast<std::uint8_t>(i + 1));
        }
        if (!v2()) amounts();
        return out;
    }
};

const RouteForm kReadForms[] = {RouteForm::route, RouteForm::shared_accounts_route, RouteForm::route_v2,
                                RouteForm::shared_accounts_route_v2};

TEST(RouteLayout, EachFormIsKnownByTheHashOfItsName) {
    for (const RouteForm form : kReadForms) {
        const Bytes prefix = discriminator(route_form_name(form));
        EXPECT_EQ(route_form(prefix), form) << route_form_name(form);
    }
    EXPECT_EQ(route_form(discriminator("exact_out_route_v2")), std::nullopt);
}

TEST(RouteLayout, RecordedOrdersGiveBackTheirAmounts) {
    const json fixture = json::parse(testing::read_test_data("jupiter", "route_orders.json"));
    std::vector<std::string> forms_seen;
    bool launchpad_seen = false;
    for (const json& order : fixture.at("orders")) {
        const std::string name = order.at("name");
        SCOPED_TRACE(name);
        const auto form = form_named(order.at("form").get<std::string>());
        ASSERT_TRUE(form);
        Bytes data;
        std::optional<solana::Transaction> tx;
        const solana::CompiledInstruction* ix = nullptr;
        if (order.contains("transaction_base64")) {
            auto decoded = solana::decode_transaction_base64(order.at("transaction_base64").get<std::string>());
            ASSERT_TRUE(decoded) << decoded.error();
            tx = std::move(*decoded);
            const auto program = solana::PublicKey::from_base58(kProgram).value();
            for (const auto& candidate : tx->message.instructions) {
                if (tx->message.account_keys.at(candidate.program_id_index) == program) ix = &candidate;
            }
            ASSERT_NE(ix, nullptr);
            data = ix->data;
        } else {
            const std::string text = order.at("data_base64");
            Bytes raw(text.size());
            std::size_t length = 0;
            ASSERT_EQ(sodium_base642bin(raw.data(), raw.size(), text.data(), text.size(), nullptr, &length, nullptr,
                                        sodium_base64_VARIANT_ORIGINAL),
                      0);
            raw.resize(length);
            data = std::move(raw);
        }
        ASSERT_EQ(route_form(data), form);
        const auto args = read_route_args(*form, data);
        ASSERT_TRUE(args) << args.error();
        const json& expect = order.at("expect");
        EXPECT_EQ(args->steps, expect.at("steps").get<std::size_t>());
        EXPECT_EQ(args->in_amount, expect.at("in_amount").get<std::uint64_t>());
        EXPECT_EQ(args->quoted_out_amount, expect.at("quoted_out_amount").get<std::uint64_t>());
        EXPECT_EQ(args->slippage_bps, expect.at("slippage_bps").get<std::uint16_t>());
        EXPECT_EQ(args->platform_fee_bps, expect.at("platform_fee_bps").get<std::uint16_t>());
        EXPECT_EQ(args->positive_slippage_bps, expect.at("positive_slippage_bps").get<std::uint16_t>());
        EXPECT_EQ(args->unread_kind, std::nullopt);
        const bool shared = *form == RouteForm::shared_accounts_route || *form == RouteForm::shared_accounts_route_v2;
        const bool v2 = *form == RouteForm::route_v2 || *form == RouteForm::shared_accounts_route_v2;
        if (shared) {
            EXPECT_EQ(data.at(8), expect.at("id").get<std::uint8_t>());
        }
        // The first step's kind sits right after the plan's length.
        const std::size_t first_kind_at = 8 + (shared ? 1 : 0) + (v2 ? 22 : 0) + 4;
        const auto kind_name = swap_kind_name(data.at(first_kind_at));
        ASSERT_TRUE(kind_name);
        EXPECT_EQ(*kind_name, order.at("first_kind").get<std::string>());
        launchpad_seen = launchpad_seen || kind_name->starts_with("PumpSwap");
        if (order.contains("accounts")) {
            const RouteAccounts pos = route_accounts(*form);
            ASSERT_GE(ix->accounts.size(), pos.named);
            const auto key_at = [&](std::size_t position) {
                return tx->message.account_keys.at(ix->accounts.at(position)).to_base58();
            };
            const json& accounts = order.at("accounts");
            EXPECT_EQ(key_at(pos.authority), accounts.at("authority"));
            EXPECT_EQ(key_at(pos.source), accounts.at("source"));
            EXPECT_EQ(key_at(pos.destination), accounts.at("destination"));
            EXPECT_EQ(key_at(pos.destination_mint), accounts.at("destination_mint"));
            // The authority signs: it is the transaction's fee payer here.
            EXPECT_EQ(ix->accounts.at(pos.authority), 0);
        }
        forms_seen.push_back(order.at("form"));
    }
    for (const RouteForm form : kReadForms) {
        EXPECT_NE(std::find(forms_seen.begin(), forms_seen.end(), route_form_name(form)), forms_seen.end())
            << "no recorded " << route_form_name(form);
    }
    EXPECT_TRUE(launchpad_seen) << "no recorded order through the launchpad's AMM";
}

// A few kinds across the table, each with a payload as long as the interface
// makes it and values its tags allow.
struct KindCase {
    std::uint8_t kind;
    std::string_view name;
    Bytes payload;
};

Bytes u64s(std::size_t n) { return Bytes(8 * n, 0xab); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<KindCase>& kind_cases() {
    static const std::vector<KindCase> cases = {
        {0, "Saber", {}},
        {12, "Serum", {1}},
        {17, "Whirlpool", {1}},
        {29, "Symmetry", u64s(2)},
        {43, "SanctumS", {2, 3, 1, 0, 0, 0, 2, 0, 0, 0}},
        // Some remaining accounts, two slices: supplemental tick arrays of
        // the second hop (kind 8, past the two kinds of old) and a transfer
        // hook of the input (kind 3).
        {47, "WhirlpoolSwapV2", {1, 1, 2, 0, 0, 0, 8, 3, 3, 1}},
        {72, "PumpSwapBuy", {}},
        {73, "PumpSwapSell", {}},
        {75, "MeteoraDlmmSwapV2", {1, 0, 0, 0, 0, 4}},
        {92, "PumpSwapBuyV2", {}},
        {100, "PumpSwapSellV3", {}},
        {103, "DefiTuna", {0, 1, 1, 0, 0, 0, 7, 2}},
        {111, "DynamicV1", cat({{2, 0, 0, 0}, {0}, u64s(1), {1}, {10, 1, 0}, {1, 1}})},
        {120, "JupiterRfqV2", {1, 3, 0, 0, 0, 9, 9, 9}},
        {123, "VaultLiquidUnstake", u64s(6)},
        {132, "Hylo", {7}},
        {146, "DynamicV2", cat({{2, 0, 0, 0}, {18}, {0x10, 0x27, 0, 0}, {17}, u64s(10), {1}, {0, 0, 0, 0}, {30, 4}})},
        {171, "SanctumSols", {2}},
        {183, "PerenaStarV2TrancheWithdrawFromExternal", {1, 1, 9}},
        {190, "HumidiFiRouterV3", cat({u64s(10), {0}})},
        {193, "PumpSwapBuyV4", {1}},
        {194, "PumpSwapSellV4", {0}},
        {220, "LendReferralRedeemToFToken", {}},
    };
    return cases;
}

TEST(RouteLayout, EachKindIsReadWithItsWholePayload) {
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(swap_kind_name(c.kind), c.name);
        for (const RouteForm form : kReadForms) {
            Bytes step{c.kind};
            step.insert(step.end(), c.payload.begin(), c.payload.end());
            Order order{.form = form, .in_amount = 777, .quoted_out_amount = 555, .steps = {{17, 0}, step}};
            const auto args = read_route_args(form, order.bytes());
            ASSERT_TRUE(args) << route_form_name(form) << ": " << args.error();
            EXPECT_EQ(args->steps, 2u);
            EXPECT_EQ(args->in_amount, 777u);
            EXPECT_EQ(args->quoted_out_amount, 555u);
            if (c.payload.empty()) continue;
            // One byte less of the payload: the step swallows the share and
            // indexes, and the instruction no longer ends where its layout does.
            step.pop_back();
            order.steps = {{17, 0}, step};
            EXPECT_FALSE(read_route_args(form, order.bytes())) << route_form_name(form);
        }
    }
    EXPECT_EQ(swap_kind_name(221), std::nullopt);
}

TEST(RouteLayout, AKindNewerThanTheTableLeavesV2AmountsReadAndRefusesTheFirstGeneration) {
    struct Case {
        std::string_view what;
        Bytes step;
        std::uint8_t unread_kind;
        std::string_view refusal;  // in the first generation
    };
    const Case cases[] = {
        {"a newer kind", {221, 5, 5, 5}, 221, "its route plan step 1 is a swap kind (221) the check does not know"},
        {"a newer kind at the top", {255}, 255, "its route plan step 1 is a swap kind (255) the check does not know"},
        {"a Dynamic step choosing among a newer candidate", {146, 1, 0, 0, 0, 20, 1, 2, 3}, 146,
         "its route plan step 1 (DynamicV2, swap kind 146) chooses among candidate swaps the check does not know"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        for (const RouteForm form : kReadForms) {
            const Order order{.form = form,
                              .in_amount = 123'456,
                              .quoted_out_amount = 654'321,
                              .slippage_bps = 75,
                              .platform_fee_bps = 20,
                              .positive_slippage_bps = 5,
                              .steps = {{17, 1}, c.step, {72}}};
            const auto args = read_route_args(form, order.bytes());
            if (order.v2()) {
                ASSERT_TRUE(args) << args.error();
                EXPECT_EQ(args->unread_kind, c.unread_kind);
                EXPECT_EQ(args->steps, 3u);
                EXPECT_EQ(args->in_amount, 123'456u);
                EXPECT_EQ(args->quoted_out_amount, 654'321u);
                EXPECT_EQ(args->slippage_bps, 75);
                EXPECT_EQ(args->platform_fee_bps, 20);
                EXPECT_EQ(args->positive_slippage_bps, 5);
            } else {
                ASSERT_FALSE(args);
                EXPECT_EQ(args.error(), c.refusal);
            }
        }
    }
}

TEST(RouteLayout, MalformedInstructionsAreRefused) {
    struct Case {
        std::string_view what;
        RouteForm form;
        std::function<Bytes()> data;
        std::string_view error;
    };
    const auto v1 = [](std::vector<Bytes> steps) { return Order{.form = RouteForm::route, .steps = std::move(steps)}; };
    const auto v2 = [](std::vector<Bytes> steps) { return Order{.form = RouteForm::route_v2, .steps = std::move(steps)}; };
    const auto cut = [](Bytes b, std::size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    const auto with = [](Bytes b, std::size_t at, std::uint8_t value) {
        b.at(at) = value;
        return b;
    };
    const Case cases[] = {
        {"the discriminator alone (v1)", RouteForm::route, [&] { return discriminator("route"); },
         "its route plan is cut short"},
        {"the discriminator alone (v2)", RouteForm::route_v2, [&] { return discriminator("route_v2"); },
         "its amounts are cut short"},
        {"no id (shared v2)", RouteForm::shared_accounts_route_v2,
         [&] { return discriminator("shared_accounts_route_v2"); }, "its id is cut short"},
        {"amounts cut short (v1)", RouteForm::route, [&] { return cut(v1({{72}}).bytes(), 1); },
         "its amounts are cut short"},
        {"the plan's length cut short (v2)", RouteForm::route_v2, [&] { return cut(v2({}).bytes(), 1); },
         "its route plan is cut short"},
        {"an empty plan (v2)", RouteForm::route_v2, [&] { return v2({}).bytes(); }, "its route plan is empty"},
        {"a step's indexes cut short (v2)", RouteForm::route_v2, [&] { return cut(v2({{72}}).bytes(), 1); },
         "its route plan step 0 is cut short"},
        {"a plan longer than its steps (v2)", RouteForm::route_v2,
         [&] { return with(v2({{72}}).bytes(), 30, 2); }, "its route plan step 1 is cut short"},
        {"a byte after the last argument (v1)", RouteForm::route, [&] {
             Bytes b = v1({{72}}).bytes();
             b.push_back(0);
             return b;
         },
         "it carries 1 bytes after its last argument"},
        {"a byte after the last argument (v2)", RouteForm::route_v2, [&] {
             Bytes b = v2({{73}}).bytes();
             b.push_back(0);
             return b;
         },
         "it carries 1 bytes after its last argument"},
        {"a bool of 2", RouteForm::route_v2, [&] { return v2({{17, 2}}).bytes(); },
         "its route plan step 0 (Whirlpool) has a tag its type does not have"},
        {"an Option tag of 2", RouteForm::route_v2, [&] { return v2({{47, 1, 2}}).bytes(); },
         "its route plan step 0 (WhirlpoolSwapV2) has a tag its type does not have"},
        {"a side of 2", RouteForm::route, [&] { return v1({{12, 2}}).bytes(); },
         "its route plan step 0 (Serum) has a tag its type does not have"},
        {"a swap type of 8", RouteForm::route_v2, [&] { return v2({{132, 8}}).bytes(); },
         "its route plan step 0 (Hylo) has a tag its type does not have"},
        {"an Option<u8> tag of 3", RouteForm::route_v2, [&] { return v2({{183, 0, 3}}).bytes(); },
         "its route plan step 0 (PerenaStarV2TrancheWithdrawFromExternal) has a tag its type does not have"},
        {"four billion slices", RouteForm::route_v2, [&] { return v2({{75, 0xff, 0xff, 0xff, 0xff}}).bytes(); },
         "its route plan step 0 (MeteoraDlmmSwapV2) is cut short"},
        {"four billion candidates", RouteForm::route_v2, [&] { return v2({{111, 0xff, 0xff, 0xff, 0xff, 0}}).bytes(); },
         "its route plan step 0 (DynamicV1) is cut short"},
        {"bytes longer than the data", RouteForm::route_v2, [&] { return v2({{120, 0, 0xff, 0xff, 0xff, 0x7f}}).bytes(); },
         "its route plan step 0 (JupiterRfqV2) is cut short"},
        {"a step of more than all its input (v2)", RouteForm::route_v2,
         [&] { return with(with(v2({{72}}).bytes(), 35, 0x11), 36, 0x27); }, "its route plan step 0 takes 10001 bps of its input"},
        {"a step of more than all its input (v1)", RouteForm::route, [&] { return with(v1({{72}}).bytes(), 13, 101); },
         "its route plan step 0 takes 101 percent of its input"},
        {"another form", RouteForm::exact_out_route, [&] { return discriminator("exact_out_route"); },
         "it is a form the agent's orders never take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        const auto args = read_route_args(c.form, c.data());
        ASSERT_FALSE(args);
        EXPECT_EQ(args.error(), c.error);
    }
}

}  // namespace
}  // namespace vexarin::swap
