// The records of the swap service's order-and-execute exchange: the order
// reply (a quote with an unsigned transaction), the execute request that
// hands the signed transaction back, and the execute reply.
//
//   auto order = swap::read_order_response(body);      // strict: types, duplicates
//   std::string request = swap::execute_request_body({signed_b64, order->request_id});
//   core::Json stored = swap::to_json(*order);        // every key, sorted, for the trade's details
//
// The replies are stored with the trade and read back by the fee extraction
// and the exact P&L, so the written form always carries every key (absent
// values as null) and keeps the amounts as the decimal texts the service sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vexarin::swap {

struct JupiterOrderResponse {
    std::string mode;
    std::string input_mint;
    std::string output_mint;
    std::string in_amount;   // base units, decimal text
    std::string out_amount;  // base units, decimal text
    std::string other_amount_threshold;
    std::string swap_mode;
    std::uint32_t slippage_bps = 0;
    std::optional<double> price_impact;  // percent
    std::uint32_t fee_bps = 0;           // the referral fee included
    std::optional<std::string> fee_mint;
    std::optional<std::string> transaction;  // unsigned, base64; empty counts as none
    bool gasless = false;
    std::string request_id;
    std::optional<std::uint32_t> error_code;
    std::optional<std::string> error_message;
};

struct JupiterExecuteRequest {
    std::string signed_transaction;  // padded standard base64
    std::string request_id;          // the order's, unchanged
};

struct JupiterExecuteResponse {
    std::string status;  // a swap is done only on exactly "Success"
    std::optional<std::string> signature;
    std::optional<std::string> error;
    // The service's result code: 0 for a swap done, negative for its failures
    // (execute_codes.hpp).
    std::optional<std::int64_t> code;
    std::optional<std::string> total_input_amount;
    std::optional<std::string> total_output_amount;
    std::optional<std::string> input_amount_result;
    std::optional<std::string> output_amount_result;
    std::optional<std::string> slot;  // decimal text
};

// Reads a reply body: an object (unknown keys skipped, a key given twice
// refused) or an array of the values in declared order. Texts must be JSON
// strings, the order's 32-bit fields non-negative integers and the execute
// reply's code any integer (both without fraction or exponent), priceImpact
// any number, gasless a boolean; an optional field may
// be null. Errors name the key or the expected type.
core::Result<JupiterOrderResponse> read_order_response(std::string_view body);
core::Result<JupiterExecuteResponse> read_execute_response(std::string_view body);

// {"signedTransaction":…,"requestId":…}: compact, in that order.
std::string execute_request_body(const JupiterExecuteRequest& request);

// Every field under its key, absent ones and a non-finite priceImpact as
// null, keys in byte order.
core::Json to_json(const JupiterOrderResponse& order);
core::Json to_json(const JupiterExecuteResponse& execution);

}  // namespace vexarin::swap
