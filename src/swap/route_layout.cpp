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

constexpr std::array<Layout, 8> kLayouts = {{
    {RouteForm::route, "route", {229, 23, 203, 151, 122, 227, 173, 42}},
    {RouteForm::shared_accounts_route, "shared_accounts_route", {193, 32, 155, 51, 65, 214, 156, 129}},
    {RouteForm::exact_out_route, "exact_out_route", {208, 51, 239, 151, 123, 43, 237, 92}},
    {RouteForm::shared_accounts_exact_out_route, "shared_accounts_exact_out_route",
     {176, 209, 105, 168, 154, 125, 69, 62}},
    {RouteForm::route_with_token_ledger, "route_with_token_ledger", {150, 86, 71, 116, 167, 93, 14, 104}},
    {RouteForm::shared_accounts_route_with_token_ledger, "shared_accounts_route_with_token_ledger",
     {230, 121, 143, 80, 119, 159, 106, 170}},
    {RouteForm::route_v2, "route_v2", {187, 100, 250, 204, 49, 196, 175, 20}},
    {RouteForm::shared_accounts_route_v2, "shared_accounts_route_v2", {209, 152, 83, 147, 124, 254, 216, 233}},
}};

// A swap kind: its name in the interface and its payload, one letter a
// borsh field, read front to back:
//   b  bool                       s  enum of two (Side, BisonFiPredictSide,
//   1  u8                             PerenaTrancheKind)
//   4  u32                        t  enum of three (SanctumSolsSwapType)
//   8  eight plain bytes: a u64,  h  enum of eight (HyloSwapType)
//      and so a u128 or a fixed   o  Option<u8>
//      array of bytes or u64s is  v  Vec<u8>
//      as many 8s as it has       r  RemainingAccountsInfo
//      eights of bytes            R  Option<RemainingAccountsInfo>
//   c  Vec<CandidateSwap>         C  Vec<CandidateSwapWithBps>
// RemainingAccountsInfo is a Vec of slices {accounts_type: u8, length: u8}:
// the interface types accounts_type as a plain u8 (it declares the nine
// AccountsType names, and DefiTuna's eight, but the slice carries the byte
// as it is, for the pool's program to read), so every value is read.
struct Kind {
    std::string_view name;
    std::string_view payload;
};

// The aggregator's `Swap` enum as its current published interface has it
// (program JUP6LkbZbjS1jKKwapdHNy74zcZ3tLUZoi5QNyVTaV4). Taken from the types
// generated from the program's IDL (the Codama-generated `Swap` of the
// carbon-jupiter-swap-decoder crate, version 2.0.0), 221 kinds, the highest
// 220 (LendReferralRedeemToFToken); checked kind by kind against on-chain IDL
// snapshots quoted by other public projects (through 190, through 202 at slot
// 462262056, through 203 for the IDL deployed in late October 2026), which
// agree wherever they overlap, and against recorded mainnet orders that use
// kinds 165, 193, 204 and 205.
//
// The program only ever appends kinds. To extend: append the new kind with
// its payload at the end (never renumber), append any new CandidateSwap the
// same way below, and add a recorded order that uses it to
// tests/data/jupiter/route_orders.json. Until then a v2 order with the kind is
// read for its amounts and reported (unread_kind), and a first-generation
// order with it is refused.
constexpr std::array<Kind, 221> kSwapKinds = {{
    {"Saber", ""},  // 0
    {"SaberAddDecimalsDeposit", ""},  // 1
    {"SaberAddDecimalsWithdraw", ""},  // 2
    {"TokenSwap", ""},  // 3
    {"Sencha", ""},  // 4
    {"Step", ""},  // 5
    {"Cropper", ""},  // 6
    {"Raydium", ""},  // 7
    {"Crema", "b"},  // 8
    {"Lifinity", ""},  // 9
    {"Mercurial", ""},  // 10
    {"Cykura", ""},  // 11
    {"Serum", "s"},  // 12
    {"MarinadeDeposit", ""},  // 13
    {"MarinadeUnstake", ""},  // 14
    {"Aldrin", "s"},  // 15
    {"AldrinV2", "s"},  // 16
    {"Whirlpool", "b"},  // 17
    {"Invariant", "b"},  // 18
    {"Meteora", ""},  // 19
    {"GooseFX", ""},  // 20
    {"DeltaFi", "b"},  // 21
    {"Balansol", ""},  // 22
    {"MarcoPolo", "b"},  // 23
    {"Dradex", "s"},  // 24
    {"LifinityV2", ""},  // 25
    {"RaydiumClmm", ""},  // 26
    {"Openbook", "s"},  // 27
    {"Phoenix", "s"},  // 28
    {"Symmetry", "88"},  // 29
    {"TokenSwapV2", ""},  // 30
    {"HeliumTreasuryManagementRedeemV0", ""},  // 31
    {"StakeDexStakeWrappedSol", ""},  // 32
    {"StakeDexSwapViaStake", "4"},  // 33
    {"GooseFXV2", ""},  // 34
    {"Perps", ""},  // 35
    {"PerpsAddLiquidity", ""},  // 36
    {"PerpsRemoveLiquidity", ""},  // 37
    {"MeteoraDlmm", ""},  // 38
    {"OpenBookV2", "s"},  // 39
    {"RaydiumClmmV2", ""},  // 40
    {"StakeDexPrefundWithdrawStakeAndDepositStake", "4"},  // 41
    {"Clone", "1bb"},  // 42
    {"SanctumS", "1144"},  // 43
    {"SanctumSAddLiquidity", "14"},  // 44
    {"SanctumSRemoveLiquidity", "14"},  // 45
    {"RaydiumCP", ""},  // 46
    {"WhirlpoolSwapV2", "bR"},  // 47
    {"OneIntro", ""},  // 48
    {"PumpWrappedBuy", ""},  // 49
    {"PumpWrappedSell", ""},  // 50
    {"PerpsV2", ""},  // 51
    {"PerpsV2AddLiquidity", ""},  // 52
    {"PerpsV2RemoveLiquidity", ""},  // 53
    {"MoonshotWrappedBuy", ""},  // 54
    {"MoonshotWrappedSell", ""},  // 55
    {"StabbleStableSwap", ""},  // 56
    {"StabbleWeightedSwap", ""},  // 57
    {"Obric", "b"},  // 58
    {"FoxBuyFromEstimatedCost", ""},  // 59
    {"FoxClaimPartial", "b"},  // 60
    {"SolFi", "b"},  // 61
    {"SolayerDelegateNoInit", ""},  // 62
    {"SolayerUndelegateNoInit", ""},  // 63
    {"TokenMill", "s"},  // 64
    {"DaosFunBuy", ""},  // 65
    {"DaosFunSell", ""},  // 66
    {"ZeroFi", ""},  // 67
    {"StakeDexWithdrawWrappedSol", ""},  // 68
    {"VirtualsBuy", ""},  // 69
    {"VirtualsSell", ""},  // 70
    {"Perena", "11"},  // 71
    {"PumpSwapBuy", ""},  // 72
    {"PumpSwapSell", ""},  // 73
    {"Gamma", ""},  // 74
    {"MeteoraDlmmSwapV2", "r"},  // 75
    {"Woofi", ""},  // 76
    {"MeteoraDammV2", ""},  // 77
    {"MeteoraDynamicBondingCurveSwap", ""},  // 78
    {"StabbleStableSwapV2", ""},  // 79
    {"StabbleWeightedSwapV2", ""},  // 80
    {"RaydiumLaunchlabBuy", "8"},  // 81
    {"RaydiumLaunchlabSell", "8"},  // 82
    {"BoopdotfunWrappedBuy", ""},  // 83
    {"BoopdotfunWrappedSell", ""},  // 84
    {"Plasma", "s"},  // 85
    {"GoonFi", "b1"},  // 86
    {"HumidiFi", "8b"},  // 87
    {"MeteoraDynamicBondingCurveSwapWithRemainingAccounts", ""},  // 88
    {"TesseraV", "s"},  // 89
    {"PumpWrappedBuyV2", ""},  // 90
    {"PumpWrappedSellV2", ""},  // 91
    {"PumpSwapBuyV2", ""},  // 92
    {"PumpSwapSellV2", ""},  // 93
    {"Heaven", "b"},  // 94
    {"SolFiV2", "b"},  // 95
    {"Aquifer", ""},  // 96
    {"PumpWrappedBuyV3", ""},  // 97
    {"PumpWrappedSellV3", ""},  // 98
    {"PumpSwapBuyV3", ""},  // 99
    {"PumpSwapSellV3", ""},  // 100
    {"JupiterLendDeposit", ""},  // 101
    {"JupiterLendRedeem", ""},  // 102
    {"DefiTuna", "bR"},  // 103
    {"AlphaQ", "b"},  // 104
    {"RaydiumV2", ""},  // 105
    {"SarosDlmm", "b"},  // 106
    {"Futarchy", "s"},  // 107
    {"MeteoraDammV2WithRemainingAccounts", ""},  // 108
    {"Obsidian", ""},  // 109
    {"WhaleStreet", "s"},  // 110
    {"DynamicV1", "co"},  // 111
    {"PumpWrappedBuyV4", ""},  // 112
    {"PumpWrappedSellV4", ""},  // 113
    {"CarrotIssue", ""},  // 114
    {"CarrotRedeem", ""},  // 115
    {"Manifest", "s"},  // 116
    {"BisonFi", "b"},  // 117
    {"HumidiFiV2", "8b"},  // 118
    {"PerenaStar", "b"},  // 119
    {"JupiterRfqV2", "sv"},  // 120
    {"GoonFiV2", "b"},  // 121
    {"Scorch", "88"},  // 122
    {"VaultLiquidUnstake", "888888"},  // 123
    {"XOrca", ""},  // 124
    {"Quantum", "s"},  // 125
    {"WhaleStreetV2", "s88"},  // 126
    {"Riptide", "b"},  // 127
    {"RunnerRodeo", ""},  // 128
    {"TaurusFi", "b"},  // 129
    {"Omnipair", ""},  // 130
    {"MSwap", ""},  // 131
    {"Hylo", "h"},  // 132
    {"VoltrDeposit", ""},  // 133
    {"VoltrWithdraw", ""},  // 134
    {"SanctumSV2", "1144"},  // 135
    {"LemmingsFi", "b"},  // 136
    {"ScaleVmmBuy", ""},  // 137
    {"ScaleVmmSell", ""},  // 138
    {"ScaleAmmBuy", ""},  // 139
    {"ScaleAmmSell", ""},  // 140
    {"BisonFiV2", "b"},  // 141
    {"Trends", ""},  // 142
    {"HumaDeposit", ""},  // 143
    {"HumaInstantWithdraw", ""},  // 144
    {"Kipseli", "b"},  // 145
    {"DynamicV2", "C11"},  // 146
    {"PumpSwapBuyV3WithCashbackClaim", ""},  // 147
    {"PumpSwapSellV3WithCashbackClaim", ""},  // 148
    {"PumpWrappedBuyV4WithCashbackClaim", ""},  // 149
    {"PumpWrappedSellV4WithCashbackClaim", ""},  // 150
    {"GoonFiV3", "b"},  // 151
    {"PumpWrappedBuyV5", "b"},  // 152
    {"PumpWrappedSellV5", "b"},  // 153
    {"ZeroFiSwapV2", ""},  // 154
    {"BisonFiPredict", "sb"},  // 155
    {"ByrealDynamicV3", ""},  // 156
    {"Flux", "8b"},  // 157
    {"VaultLiquidSellLst", ""},  // 158
    {"VaultLiquidBuyLst", "8"},  // 159
    {"KipseliV2", "b"},  // 160
    {"Deriverse", "s4"},  // 161
    {"Hadron", "b"},  // 162
    {"BinaryFi", ""},  // 163
    {"Metric", "b"},  // 164
    {"JupiterLendDexSwap", "b"},  // 165
    {"Gatorswap", "b"},  // 166
    {"Flint", "bb"},  // 167
    {"Denali", "b"},  // 168
    {"PerenaStarV2Deposit", ""},  // 169
    {"PerenaStarV2WithdrawFromExternal", "1"},  // 170
    {"SanctumSols", "t"},  // 171
    {"HyloV2", "h"},  // 172
    {"SanctumPamm", ""},  // 173
    {"Archer", "s"},  // 174
    {"TrenchWrappedBuy", ""},  // 175
    {"TrenchWrappedSell", ""},  // 176
    {"BisonFiMarketBacked", "b"},  // 177
    {"TesseraVV2", "s"},  // 178
    {"Stableswap", ""},  // 179
    {"BinaryFiV2", ""},  // 180
    {"KipseliV3", "b"},  // 181
    {"PerenaStarV2TrancheDeposit", "s"},  // 182
    {"PerenaStarV2TrancheWithdrawFromExternal", "so"},  // 183
    {"Quay", "b"},  // 184
    {"HumidiFiRouter", "8888888b"},  // 185
    {"HumidiFiRouterV2", "88888888b"},  // 186
    {"PumpWrappedBuyV6", "bb"},  // 187
    {"HyloRouter", ""},  // 188
    {"Memefun", "b"},  // 189
    {"HumidiFiRouterV3", "8888888888b"},  // 190
    {"PumpWrappedBuyV7", "bb"},  // 191
    {"PumpWrappedSellV6", "b"},  // 192
    {"PumpSwapBuyV4", "b"},  // 193
    {"PumpSwapSellV4", "b"},  // 194
    {"ZeroFiSwapV3", ""},  // 195
    {"DenaliV2", "b"},  // 196
    {"QuantumV2", "s"},  // 197
    {"DrFraudsworthSolBuy", ""},  // 198
    {"DrFraudsworthSolSell", "b"},  // 199
    {"DrFraudsworthSplBuy", ""},  // 200
    {"DrFraudsworthSplSell", ""},  // 201
    {"DrFraudsworthVaultConvert", ""},  // 202
    {"BisonFiMarketBackedV2", "b"},  // 203
    {"GoonFiV4", "b"},  // 204
    {"BisonFiMarketBackedV3", "b"},  // 205
    {"KipseliV4", "b"},  // 206
    {"ScorchV2", "88"},  // 207
    {"TesseraVV3", "s"},  // 208
    {"QuantumV3", "s"},  // 209
    {"MeteoraDlmmPro", "r"},  // 210
    {"HyloRouterV2", ""},  // 211
    {"BinaryFiV3", ""},  // 212
    {"HadronV2", "b"},  // 213
    {"ObsidianV2", ""},  // 214
    {"RiptideV2", "b"},  // 215
    {"BinaryFiV4", ""},  // 216
    {"LendReferralDepositUnderlying", ""},  // 217
    {"LendReferralRedeemToUnderlying", ""},  // 218
    {"LendReferralDepositFToken", ""},  // 219
    {"LendReferralRedeemToFToken", ""},  // 220
}};

// CandidateSwap, the kinds a Dynamic step chooses among at run time, in the
// same letters (a candidate never nests candidates). Same interface, 20
// kinds; a candidate newer than this makes its step unread like a newer kind.
constexpr std::array<Kind, 20> kCandidateKinds = {{
    {"HumidiFi", "8b"},               // 0
    {"TesseraV", "s"},                // 1
    {"HumidiFiV2", "8b"},             // 2
    {"RaydiumV2", ""},                // 3
    {"RaydiumClmm", ""},              // 4
    {"Whirlpool", "b"},               // 5
    {"ZeroFi", ""},                   // 6
    {"BisonFiV2", "b"},               // 7
    {"GoonFiV2", "b"},                // 8
    {"GoonFiV3", "b"},                // 9
    {"WhirlpoolV2", "bR"},            // 10
    {"ZeroFiSwapV2", ""},             // 11
    {"BisonFiMarketBacked", "b"},     // 12
    {"RaydiumClmmV2", ""},            // 13
    {"TesseraVV2", "s"},              // 14
    {"HumidiFiRouter", "8888888b"},   // 15
    {"HumidiFiRouterV2", "88888888b"},  // 16
    {"HumidiFiRouterV3", "8888888888b"},  // 17
    {"ZeroFiSwapV3", ""},             // 18
    {"BisonFiMarketBackedV2", "b"},   // 19
}};

// Borsh, front to back; every read fails past the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
    bool done() const { return at_ == data_.size(); }
    std::size_t left() const { return data_.size() - at_; }
    std::optional<std::uint64_t> le(std::size_t width) {
        if (left() < width) return std::nullopt;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(data_[at_ + i]) << (8 * i);
        at_ += width;
        return v;
    }
    bool skip(std::uint64_t width) {
        if (left() < width) return false;
        at_ += static_cast<std::size_t>(width);
        return true;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

enum class Read { ok, short_data, bad_tag, unknown_candidate };

// A borsh enum tag (a bool and an Option's tag too) below `count`.
Read tag(Reader& r, std::uint64_t count) {
    const auto v = r.le(1);
    if (!v) return Read::short_data;
    return *v < count ? Read::ok : Read::bad_tag;
}

Read remaining_accounts(Reader& r) {
    const auto slices = r.le(4);
    if (!slices) return Read::short_data;
    // Each slice is two bytes; a length past the data is refused before any
    // loop, so an outside length never becomes work.
    if (*slices > r.left() / 2) return Read::short_data;
    r.skip(*slices * 2);
    return Read::ok;
}

Read payload(Reader& r, std::string_view fields, bool candidates_allowed);

Read candidates(Reader& r, bool with_bps) {
    const auto n = r.le(4);
    if (!n) return Read::short_data;
    if (*n > r.left()) return Read::short_data;  // each candidate is at least its tag
    for (std::uint64_t i = 0; i < *n; ++i) {
        const auto kind = r.le(1);
        if (!kind) return Read::short_data;
        if (*kind >= kCandidateKinds.size()) return Read::unknown_candidate;
        if (const Read got = payload(r, kCandidateKinds[*kind].payload, false); got != Read::ok) return got;
        if (with_bps && !r.skip(4)) return Read::short_data;
    }
    return Read::ok;
}

Read payload(Reader& r, std::string_view fields, bool candidates_allowed) {
    for (const char field : fields) {
        Read got = Read::ok;
        switch (field) {
            case 'b':
            case 's':
                got = tag(r, 2);
                break;
            case 't':
                got = tag(r, 3);
                break;
            case 'h':
                got = tag(r, 8);
                break;
            case '1':
                got = r.skip(1) ? Read::ok : Read::short_data;
                break;
            case '4':
                got = r.skip(4) ? Read::ok : Read::short_data;
                break;
            case '8':
                got = r.skip(8) ? Read::ok : Read::short_data;
                break;
            case 'o': {
                const auto some = r.le(1);
                if (!some) {
                    got = Read::short_data;
                } else if (*some > 1) {
                    got = Read::bad_tag;
                } else if (*some == 1 && !r.skip(1)) {
                    got = Read::short_data;
                }
                break;
            }
            case 'v': {
                const auto n = r.le(4);
                got = n && r.skip(*n) ? Read::ok : Read::short_data;
                break;
            }
            case 'r':
                got = remaining_accounts(r);
                break;
            case 'R': {
                const auto some = r.le(1);
                if (!some) {
                    got = Read::short_data;
                } else if (*some > 1) {
                    got = Read::bad_tag;
                } else if (*some == 1) {
                    got = remaining_accounts(r);
                }
                break;
            }
            case 'c':
            case 'C':
                got = candidates_allowed ? candidates(r, field == 'C') : Read::bad_tag;
                break;
            default:
                got = Read::bad_tag;  // a letter the table never uses
        }
        if (got != Read::ok) return got;
    }
    return Read::ok;
}

bool second_generation(RouteForm form) {
    return form == RouteForm::route_v2 || form == RouteForm::shared_accounts_route_v2;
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

std::optional<std::string_view> swap_kind_name(std::uint8_t kind) {
    if (kind >= kSwapKinds.size()) return std::nullopt;
    return kSwapKinds[kind].name;
}

RouteAccounts route_accounts(RouteForm form) {
    switch (form) {
        case RouteForm::shared_accounts_route:
            // token program, program authority, user transfer authority, source,
            // program source, program destination, destination, source mint,
            // destination mint, platform fee account (optional), Token-2022
            // program (optional), event authority, program.
            return {.token_program = 0, .source_token_program = std::nullopt, .destination_token_program = std::nullopt,
                    .authority = 2, .source = 3, .destination = 6, .second_destination = std::nullopt,
                    .source_mint = 7, .destination_mint = 8, .named = 13};
        case RouteForm::route_v2:
            // user transfer authority, user source, user destination, source
            // mint, destination mint, source token program, destination token
            // program, destination (optional), event authority, program.
            return {.token_program = std::nullopt, .source_token_program = 5, .destination_token_program = 6,
                    .authority = 0, .source = 1, .destination = 2, .second_destination = 7, .source_mint = 3,
                    .destination_mint = 4, .named = 10};
        case RouteForm::shared_accounts_route_v2:
            // program authority, user transfer authority, source, program
            // source, program destination, destination, source mint,
            // destination mint, source token program, destination token
            // program, event authority, program.
            return {.token_program = std::nullopt, .source_token_program = 8, .destination_token_program = 9,
                    .authority = 1, .source = 2, .destination = 5, .second_destination = std::nullopt,
                    .source_mint = 6, .destination_mint = 7, .named = 12};
        default:
            // route: token program, user transfer authority, user source, user
            // destination, destination (optional), destination mint, platform
            // fee account (optional), event authority, program.
            return {.token_program = 0, .source_token_program = std::nullopt, .destination_token_program = std::nullopt,
                    .authority = 1, .source = 2, .destination = 3, .second_destination = 4,
                    .source_mint = std::nullopt, .destination_mint = 5, .named = 9};
    }
}

core::Result<RouteArgs> read_route_args(RouteForm form, std::span<const std::uint8_t> data) {
    if (form != RouteForm::route && form != RouteForm::shared_accounts_route && !second_generation(form)) {
        return core::make_error("it is a form the agent's orders never take");
    }
    if (data.size() < 8) return core::make_error("its discriminator is cut short");
    const bool v2 = second_generation(form);
    Reader r(data.subspan(8));
    if ((form == RouteForm::shared_accounts_route || form == RouteForm::shared_accounts_route_v2) && !r.skip(1)) {
        return core::make_error("its id is cut short");
    }
    RouteArgs args;
    // The second generation carries its amounts before the plan, the first
    // after it.
    const auto amounts = [&]() -> bool {
        const auto in_amount = r.le(8);
        const auto quoted = r.le(8);
        const auto slippage = r.le(2);
        const auto fee = r.le(v2 ? 2 : 1);
        const auto positive = v2 ? r.le(2) : std::optional<std::uint64_t>(0);
        if (!in_amount || !quoted || !slippage || !fee || !positive) return false;
        args.in_amount = *in_amount;
        args.quoted_out_amount = *quoted;
        args.slippage_bps = static_cast<std::uint16_t>(*slippage);
        args.platform_fee_bps = static_cast<std::uint16_t>(*fee);
        args.positive_slippage_bps = static_cast<std::uint16_t>(*positive);
        return true;
    };
    if (v2 && !amounts()) return core::make_error("its amounts are cut short");
    const auto steps = r.le(4);
    if (!steps) return core::make_error("its route plan is cut short");
    if (*steps == 0) return core::make_error("its route plan is empty");
    args.steps = static_cast<std::size_t>(*steps);
    for (std::uint64_t i = 0; i < *steps; ++i) {
        const auto kind = r.le(1);
        if (!kind) return core::make_error(fmt::format("its route plan step {} is cut short", i));
        const bool known = *kind < kSwapKinds.size();
        const Read got = known ? payload(r, kSwapKinds[*kind].payload, true) : Read::unknown_candidate;
        if (got == Read::unknown_candidate) {
            // A kind (or a Dynamic step's candidate) newer than the table: its
            // payload's length is unknown, so nothing after it can be read.
            if (v2) {
                args.unread_kind = static_cast<std::uint8_t>(*kind);
                return args;
            }
            if (!known) {
                return core::make_error(
                    fmt::format("its route plan step {} is a swap kind ({}) the check does not know", i, *kind));
            }
            return core::make_error(fmt::format("its route plan step {} ({}, swap kind {}) chooses among candidate swaps "
                                                "the check does not know",
                                                i, kSwapKinds[*kind].name, *kind));
        }
        if (got == Read::bad_tag) {
            return core::make_error(fmt::format("its route plan step {} ({}) has a tag its type does not have", i,
                                                kSwapKinds[*kind].name));
        }
        if (got == Read::short_data) {
            return core::make_error(fmt::format("its route plan step {} ({}) is cut short", i, kSwapKinds[*kind].name));
        }
        // v1 splits by percent (u8), v2 by basis points (u16).
        const auto share = r.le(v2 ? 2 : 1);
        if (!share || !r.skip(2)) return core::make_error(fmt::format("its route plan step {} is cut short", i));
        if (*share > (v2 ? 10'000u : 100u)) {
            return core::make_error(fmt::format("its route plan step {} takes {} {} of its input", i, *share,
                                                v2 ? "bps" : "percent"));
        }
    }
    if (!v2 && !amounts()) return core::make_error("its amounts are cut short");
    if (!r.done()) {
        return core::make_error(fmt::format("it carries {} bytes after its last argument", r.left()));
    }
    return args;
}

}  // namespace vexarin::swap
