#include "swap/quote_records.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <limits>

#include "core/json.hpp"
#include "swap/strict_json.hpp"

namespace vexarin::swap {
namespace {

using Kind = StrictJsonReader::Kind;

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// A record's fields, listed once in declared order: the keys its object form
// carries, the order of its array form and of its pretty text, which of them
// must be present, and how each is read.
template <typename R, std::size_t N>
struct RecordTable {
    std::string_view name;
    std::array<std::string_view, N> keys;
    std::array<bool, N> required;
    bool array_form;
    void (*read)(StrictJsonReader&, std::size_t, R&);
};

template <typename R, std::size_t N>
void read_field(StrictJsonReader& in, const RecordTable<R, N>& table, std::size_t index, R& out) {
    // null leaves an optional field absent; for a required one the typed read
    // names the mismatch.
    if (!table.required[index] && in.peek() == Kind::null) {
        in.read_null();
        return;
    }
    table.read(in, index, out);
}

template <typename R, std::size_t N>
void read_record(StrictJsonReader& in, const RecordTable<R, N>& table, R& out) {
    static_assert(N <= 32);
    const Kind kind = in.peek();
    if (kind == Kind::object) {
        in.begin_object();
        std::uint32_t seen = 0;
        std::string key;
        while (in.next_key(key)) {
            std::size_t index = 0;
            while (index < N && table.keys[index] != key) ++index;
            if (index == N) {
                in.skip_value();
                continue;
            }
            const std::uint32_t bit = 1u << index;
            if ((seen & bit) != 0) in.fail(fmt::format("duplicate field `{}`", key));
            seen |= bit;
            read_field(in, table, index, out);
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (table.required[i] && (seen & (1u << i)) == 0) {
                in.fail(fmt::format("missing field `{}`", table.keys[i]));
            }
        }
        return;
    }
    if (kind == Kind::array && table.array_form) {
        in.begin_array();
        for (std::size_t i = 0; i < N; ++i) {
            if (!in.next_element()) {
                in.fail(fmt::format("invalid length {}, expected struct {} with {} elements", i, table.name, N));
            }
            read_field(in, table, i, out);
        }
        if (in.next_element()) in.fail("trailing characters");
        return;
    }
    in.fail_type(fmt::format("struct {}", table.name));
}

std::uint32_t read_u32(StrictJsonReader& in) { return static_cast<std::uint32_t>(in.read_unsigned(kU32Max, "u32")); }

const RecordTable<PlatformFee, 2> kPlatformFee{
    "PlatformFee",
    {"amount", "feeBps"},
    {true, true},
    true,
    [](StrictJsonReader& in, std::size_t i, PlatformFee& f) {
        if (i == 0) {
            f.amount = in.read_string();
        } else {
            f.fee_bps = read_u32(in);
        }
    },
};

const RecordTable<SwapInfo, 8> kSwapInfo{
    "SwapInfo",
    {"ammKey", "label", "inputMint", "outputMint", "inAmount", "outAmount", "feeAmount", "feeMint"},
    {true, true, true, true, true, true, true, true},
    true,
    [](StrictJsonReader& in, std::size_t i, SwapInfo& s) {
        std::string* const members[] = {&s.amm_key,    &s.label,      &s.input_mint, &s.output_mint,
                                        &s.in_amount, &s.out_amount, &s.fee_amount, &s.fee_mint};
        *members[i] = in.read_string();
    },
};

const RecordTable<RoutePlan, 2> kRoutePlan{
    "RoutePlan",
    {"swapInfo", "percent"},
    {true, true},
    true,
    [](StrictJsonReader& in, std::size_t i, RoutePlan& r) {
        if (i == 0) {
            read_record(in, kSwapInfo, r.swap_info);
        } else {
            r.percent = read_u32(in);
        }
    },
};

const RecordTable<JupiterQuote, 12> kQuote{
    "JupiterQuote",
    {"inputMint", "inAmount", "outputMint", "outAmount", "otherAmountThreshold", "swapMode", "slippageBps",
     "platformFee", "priceImpactPct", "routePlan", "contextSlot", "timeTaken"},
    {true, true, true, true, true, true, true, false, true, true, false, false},
    true,
    [](StrictJsonReader& in, std::size_t i, JupiterQuote& q) {
        switch (i) {
            case 0: q.input_mint = in.read_string(); break;
            case 1: q.in_amount = in.read_string(); break;
            case 2: q.output_mint = in.read_string(); break;
            case 3: q.out_amount = in.read_string(); break;
            case 4: q.other_amount_threshold = in.read_string(); break;
            case 5: q.swap_mode = in.read_string(); break;
            case 6: q.slippage_bps = read_u32(in); break;
            case 7: {
                PlatformFee fee;
                read_record(in, kPlatformFee, fee);
                q.platform_fee = std::move(fee);
                break;
            }
            case 8: q.price_impact_pct = in.read_string(); break;
            case 9: {
                q.route_plan.clear();
                in.begin_array();
                while (in.next_element()) {
                    RoutePlan step;
                    read_record(in, kRoutePlan, step);
                    q.route_plan.push_back(std::move(step));
                }
                break;
            }
            case 10: q.context_slot = in.read_unsigned(kU64Max, "u64"); break;
            default: q.time_taken = in.read_number(); break;
        }
    },
};

const RecordTable<SimulationError, 2> kSimulationError{
    "SimulationError",
    {"errorCode", "error"},
    {false, false},
    true,
    [](StrictJsonReader& in, std::size_t i, SimulationError& e) {
        (i == 0 ? e.error_code : e.error) = in.read_string();
    },
};

const RecordTable<JupiterSwapResponse, 5> kSwapResponse{
    "JupiterSwapResponse",
    {"swapTransaction", "lastValidBlockHeight", "prioritizationFeeLamports", "computeUnitLimit", "simulationError"},
    {true, false, false, false, false},
    false,
    [](StrictJsonReader& in, std::size_t i, JupiterSwapResponse& r) {
        switch (i) {
            case 0: r.swap_transaction = in.read_string(); break;
            case 1: r.last_valid_block_height = in.read_unsigned(kU64Max, "u64"); break;
            case 2: r.prioritization_fee_lamports = in.read_unsigned(kU64Max, "u64"); break;
            case 3: r.compute_unit_limit = in.read_unsigned(kU64Max, "u64"); break;
            default: {
                SimulationError e;
                read_record(in, kSimulationError, e);
                r.simulation_error = std::move(e);
                break;
            }
        }
    },
};

template <typename R, std::size_t N>
core::Result<R> read_body(std::string_view body, const RecordTable<R, N>& table) {
    try {
        StrictJsonReader in(body);
        R record;
        read_record(in, table, record);
        in.finish();
        return record;
    } catch (const StrictJsonError& e) {
        return core::Error{e.what()};
    }
}

// Built in declared order: a Json sorts the keys itself, an OrderedJson keeps
// them as inserted.
template <typename J>
J write_swap_info(const SwapInfo& s) {
    const auto& k = kSwapInfo.keys;
    J j = J::object();
    j[k[0]] = s.amm_key;
    j[k[1]] = s.label;
    j[k[2]] = s.input_mint;
    j[k[3]] = s.output_mint;
    j[k[4]] = s.in_amount;
    j[k[5]] = s.out_amount;
    j[k[6]] = s.fee_amount;
    j[k[7]] = s.fee_mint;
    return j;
}

template <typename J>
J write_quote(const JupiterQuote& q) {
    const auto& k = kQuote.keys;
    J j = J::object();
    j[k[0]] = q.input_mint;
    j[k[1]] = q.in_amount;
    j[k[2]] = q.output_mint;
    j[k[3]] = q.out_amount;
    j[k[4]] = q.other_amount_threshold;
    j[k[5]] = q.swap_mode;
    j[k[6]] = q.slippage_bps;
    if (q.platform_fee) {
        J fee = J::object();
        fee[kPlatformFee.keys[0]] = q.platform_fee->amount;
        fee[kPlatformFee.keys[1]] = q.platform_fee->fee_bps;
        j[k[7]] = std::move(fee);
    } else {
        j[k[7]] = nullptr;
    }
    j[k[8]] = q.price_impact_pct;
    J route = J::array();
    for (const RoutePlan& step : q.route_plan) {
        J s = J::object();
        s[kRoutePlan.keys[0]] = write_swap_info<J>(step.swap_info);
        s[kRoutePlan.keys[1]] = step.percent;
        route.push_back(std::move(s));
    }
    j[k[9]] = std::move(route);
    j[k[10]] = q.context_slot ? J(*q.context_slot) : J(nullptr);
    j[k[11]] = core::json_number<J>(q.time_taken);
    return j;
}

}  // namespace

core::Result<JupiterQuote> read_quote(std::string_view body) { return read_body(body, kQuote); }

core::Result<JupiterSwapResponse> read_swap_response(std::string_view body) {
    return read_body(body, kSwapResponse);
}

core::Json quote_value(const JupiterQuote& quote) { return write_quote<core::Json>(quote); }

std::string quote_pretty_text(const JupiterQuote& quote) {
    return write_quote<core::OrderedJson>(quote).dump(2, ' ', false, core::OrderedJson::error_handler_t::replace);
}

}  // namespace vexarin::swap
