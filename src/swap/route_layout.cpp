#include "swap/route_layout.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

namespace vexarin::swap {
namespace {

struct Layout {
    RouteForm form;
    std::string_view name;
    std::array<std::uint8_t, 8> discriminator;  // sha256("global:" + name), first 8 bytes
};

constexpr std::array<Layout, 6> kLayouts = {{
    {RouteForm::route, "route", {229, 23, 203, 151, 122, 227, 173, 42}},
    {RouteForm::shared_accounts_route, "shared_accounts_route", {193, 32, 155, 51, 65, 214, 156, 129}},
    {RouteForm::exact_out_route, "exact_out_route", {208, 51, 239, 151, 123, 43, 237, 92}},
    {RouteForm::shared_accounts_exact_out_route, "shared_accounts_exact_out_route",
     {176, 209, 105, 168, 154, 125, 69, 62}},
    {RouteForm::route_with_token_ledger, "route_with_token_ledger", {150, 86, 71, 116, 167, 93, 14, 104}},
    {RouteForm::shared_accounts_route_with_token_ledger, "shared_accounts_route_with_token_ledger",
     {230, 121, 143, 80, 119, 159, 106, 170}},
}};

// The payload of each swap kind, in the enum's order, one letter a field:
// b bool, s a side (Bid, Ask), 1 u8, 4 u32, 8 u64, w the optional
// remaining-accounts info (a vector of (kind of two, u8) slices).
constexpr std::array<std::string_view, 62> kSwapPayloads = {
    "",     // 0 Saber
    "",     // 1 SaberAddDecimalsDeposit
    "",     // 2 SaberAddDecimalsWithdraw
    "",     // 3 TokenSwap
    "",     // 4 Sencha
    "",     // 5 Step
    "",     // 6 Cropper
    "",     // 7 Raydium
    "b",    // 8 Crema
    "",     // 9 Lifinity
    "",     // 10 Mercurial
    "",     // 11 Cykura
    "s",    // 12 Serum
    "",     // 13 MarinadeDeposit
    "",     // 14 MarinadeUnstake
    "s",    // 15 Aldrin
    "s",    // 16 AldrinV2
    "b",    // 17 Whirlpool
    "b",    // 18 Invariant
    "",     // 19 Meteora
    "",     // 20 GooseFX
    "b",    // 21 DeltaFi
    "",     // 22 Balansol
    "b",    // 23 MarcoPolo
    "s",    // 24 Dradex
    "",     // 25 LifinityV2
    "",     // 26 RaydiumClmm
    "s",    // 27 Openbook
    "s",    // 28 Phoenix
    "88",   // 29 Symmetry
    "",     // 30 TokenSwapV2
    "",     // 31 HeliumTreasuryManagementRedeemV0
    "",     // 32 StakeDexStakeWrappedSol
    "4",    // 33 StakeDexSwapViaStake
    "",     // 34 GooseFXV2
    "",     // 35 Perps
    "",     // 36 PerpsAddLiquidity
    "",     // 37 PerpsRemoveLiquidity
    "",     // 38 MeteoraDlmm
    "s",    // 39 OpenBookV2
    "",     // 40 RaydiumClmmV2
    "4",    // 41 StakeDexPrefundWithdrawStakeAndDepositStake
    "1bb",  // 42 Clone
    "1144", // 43 SanctumS
    "14",   // 44 SanctumSAddLiquidity
    "14",   // 45 SanctumSRemoveLiquidity
    "",     // 46 RaydiumCP
    "bw",   // 47 WhirlpoolSwapV2
    "",     // 48 OneIntro
    "",     // 49 PumpdotfunWrappedBuy
    "",     // 50 PumpdotfunWrappedSell
    "",     // 51 PerpsV2
    "",     // 52 PerpsV2AddLiquidity
    "",     // 53 PerpsV2RemoveLiquidity
    "",     // 54 MoonshotWrappedBuy
    "",     // 55 MoonshotWrappedSell
    "",     // 56 StabbleStableSwap
    "",     // 57 StabbleWeightedSwap
    "b",    // 58 Obric
    "",     // 59 FoxBuyFromEstimatedCost
    "b",    // 60 FoxClaimPartial
    "b",    // 61 SolFi
};

// Borsh, front to back; every read fails past the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    bool done() const { return at_ == data_.size(); }
    std::size_t at() const { return at_; }
    std::optional<std::uint64_t> le(std::size_t width) {
        if (data_.size() - at_ < width) return std::nullopt;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(data_[at_ + i]) << (8 * i);
        at_ += width;
        return v;
    }
    // A bool or a two-valued enum: its byte must be 0 or 1.
    bool flag() {
        auto v = le(1);
        return v && *v <= 1;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

bool read_payload(Reader& r, std::string_view payload) {
    for (const char field : payload) {
        switch (field) {
            case 'b':
            case 's':
                if (!r.flag()) return false;
                break;
            case '1':
                if (!r.le(1)) return false;
                break;
            case '4':
                if (!r.le(4)) return false;
                break;
            case '8':
                if (!r.le(8)) return false;
                break;
            case 'w': {
                auto some = r.le(1);
                if (!some || *some > 1) return false;
                if (*some == 1) {
                    auto slices = r.le(4);
                    if (!slices) return false;
                    for (std::uint64_t i = 0; i < *slices; ++i) {
                        if (!r.flag() || !r.le(1)) return false;
                    }
                }
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

std::optional<RouteForm> route_form(std::span<const std::uint8_t> data) {
    if (data.size() < 8) return std::nullopt;
    for (const Layout& layout : kLayouts) {
        if (std::equal(layout.discriminator.begin(), layout.discriminator.end(), data.begin())) return layout.form;
    }
    return std::nullopt;
}

std::string_view route_form_name(RouteForm form) {
    for (const Layout& layout : kLayouts) {
        if (layout.form == form) return layout.name;
    }
    return "route";
}

RouteAccounts route_accounts(RouteForm form) {
    if (form == RouteForm::shared_accounts_route) {
        // token program, program authority, user transfer authority, source,
        // program source, program destination, destination, source mint,
        // destination mint, platform fee account, Token-2022 program.
        return {.token_program = 0, .authority = 2, .source = 3, .destination = 6, .second_destination = std::nullopt,
                .source_mint = 7, .destination_mint = 8, .named = 11};
    }
    // token program, user transfer authority, user source, user destination,
    // destination (optional), destination mint, platform fee account.
    return {.token_program = 0, .authority = 1, .source = 2, .destination = 3, .second_destination = 4,
            .source_mint = std::nullopt, .destination_mint = 5, .named = 7};
}

core::Result<RouteArgs> read_route_args(RouteForm form, std::span<const std::uint8_t> data) {
    if (form != RouteForm::route && form != RouteForm::shared_accounts_route) {
        return core::make_error("it is a form the agent's orders never take");
    }
    Reader r(data.subspan(8));
    if (form == RouteForm::shared_accounts_route && !r.le(1)) return core::make_error("its id is cut short");
    RouteArgs args;
    const auto steps = r.le(4);
    if (!steps) return core::make_error("its route plan is cut short");
    if (*steps == 0) return core::make_error("its route plan is empty");
    for (std::uint64_t i = 0; i < *steps; ++i) {
        const auto kind = r.le(1);
        if (!kind) return core::make_error(fmt::format("its route plan step {} is cut short", i));
        if (*kind >= kSwapPayloads.size()) {
            return core::make_error(fmt::format("its route plan step {} is a swap kind ({}) the check does not know", i, *kind));
        }
        if (!read_payload(r, kSwapPayloads[*kind])) {
            return core::make_error(fmt::format("its route plan step {} has a payload the check cannot read", i));
        }
        const auto percent = r.le(1);
        if (!percent || *percent > 100 || !r.le(1) || !r.le(1)) {
            return core::make_error(fmt::format("its route plan step {} has no readable percent and indexes", i));
        }
    }
    args.steps = static_cast<std::size_t>(*steps);
    const auto in_amount = r.le(8);
    const auto quoted = r.le(8);
    const auto slippage = r.le(2);
    const auto fee = r.le(1);
    if (!in_amount || !quoted || !slippage || !fee) return core::make_error("its amounts are cut short");
    if (!r.done()) {
        return core::make_error(fmt::format("it carries {} bytes after its last argument", data.size() - 8 - r.at()));
    }
    args.in_amount = *in_amount;
    args.quoted_out_amount = *quoted;
    args.slippage_bps = static_cast<std::uint16_t>(*slippage);
    args.platform_fee_bps = static_cast<std::uint8_t>(*fee);
    return args;
}

}  // namespace vexarin::swap
