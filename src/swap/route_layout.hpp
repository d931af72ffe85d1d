// The aggregator's swap-program instructions as its published interface
// lays them out (Anchor: an 8-byte discriminator, then the arguments in
// borsh), read for the check before signing (order_check.hpp).
//
//   auto form = swap::route_form(ix.data);          // none: not a known route layout
//   auto args = swap::read_route_args(*form, ix.data);
//   if (!args) ...                                   // args.error(): what cannot be read
//
// The route plan is decoded step by step: each step's swap kind (a borsh
// enum) by a table of the kinds and their payloads, then its share (percent
// in the first generation, basis points in v2) and its input and output
// indexes. A short payload, a tag outside its type or any byte after the last
// argument is refused: the program ignores trailing bytes, so amounts are
// never read from the end. A kind newer than the table is refused in the
// first generation; v2 carries its amounts before the plan, so they are read
// whole and the kind is reported (RouteArgs::unread_kind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::swap {

enum class RouteForm {
    route,
    shared_accounts_route,
    exact_out_route,
    shared_accounts_exact_out_route,
    route_with_token_ledger,
    shared_accounts_route_with_token_ledger,
    route_v2,
    shared_accounts_route_v2,
};

// The layout whose discriminator begins `data`; none for any other.
std::optional<RouteForm> route_form(std::span<const std::uint8_t> data);
std::string_view route_form_name(RouteForm form);  // the interface's name, "route", …

// The interface's name of a swap kind ("PumpSwapSellV3" for 100); none for a
// kind newer than the table.
std::optional<std::string_view> swap_kind_name(std::uint8_t kind);

// The account positions of the read forms, as the interface lists them.
struct RouteAccounts {
    // The first generation names one token program; v2 names the source's and
    // the destination's (Token or Token-2022 each).
    std::optional<std::size_t> token_program;
    std::optional<std::size_t> source_token_program;       // v2 only
    std::optional<std::size_t> destination_token_program;  // v2 only
    std::size_t authority;
    std::size_t source;
    std::size_t destination;
    std::optional<std::size_t> second_destination;  // route and route_v2: optional, the program itself when absent
    std::optional<std::size_t> source_mint;          // shared forms and v2
    std::size_t destination_mint;
    std::size_t named;  // accounts the layout names (event authority and program included); the pools' come after
};
RouteAccounts route_accounts(RouteForm form);

struct RouteArgs {
    std::size_t steps = 0;  // the plan's length as it declares it
    std::uint64_t in_amount = 0;
    std::uint64_t quoted_out_amount = 0;
    std::uint16_t slippage_bps = 0;
    std::uint16_t platform_fee_bps = 0;      // u8 in the first generation, u16 in v2
    std::uint16_t positive_slippage_bps = 0;  // v2 only
    // v2 only: the first swap kind of the plan newer than the table, or the
    // kind of the first Dynamic step that chooses among a candidate swap newer
    // than the table (the steps from it on are not read). The v2 amounts come
    // before the plan, so they are read whole all the same; the first
    // generation refuses such a plan instead.
    std::optional<std::uint8_t> unread_kind;
};

// The arguments of a `route`, `shared_accounts_route`, `route_v2` or
// `shared_accounts_route_v2`; an error for anything it cannot read whole, and
// for the other forms.
core::Result<RouteArgs> read_route_args(RouteForm form, std::span<const std::uint8_t> data);

}  // namespace vexarin::swap
