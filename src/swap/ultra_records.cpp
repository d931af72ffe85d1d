#include "swap/ultra_records.hpp"

#include "core/fields.hpp"
#include "core/record_reader.hpp"

namespace vexarin::swap {
namespace {

using core::field;
using core::Presence;
using core::RecordFields;

constexpr auto req = Presence::required;

const RecordFields<JupiterOrderResponse>& order_fields() {
    using S = JupiterOrderResponse;
    static const RecordFields<S> fields("JupiterOrderResponse", {
        field<&S::mode>("mode", req),
        field<&S::input_mint>("inputMint", req),
        field<&S::output_mint>("outputMint", req),
        field<&S::in_amount>("inAmount", req),
        field<&S::out_amount>("outAmount", req),
        field<&S::other_amount_threshold>("otherAmountThreshold", req),
        field<&S::swap_mode>("swapMode", req),
        field<&S::slippage_bps>("slippageBps", req),
        field<&S::price_impact>("priceImpact"),
        field<&S::fee_bps>("feeBps", req),
        field<&S::fee_mint>("feeMint"),
        field<&S::transaction>("transaction"),
        field<&S::gasless>("gasless", req),
        field<&S::request_id>("requestId", req),
        field<&S::error_code>("errorCode"),
        field<&S::error_message>("errorMessage"),
    });
    return fields;
}

const RecordFields<JupiterExecuteResponse>& execute_fields() {
    using S = JupiterExecuteResponse;
    static const RecordFields<S> fields("JupiterExecuteResponse", {
        field<&S::status>("status", req),
        field<&S::signature>("signature"),
        field<&S::error>("error"),
        field<&S::code>("code"),
        field<&S::total_input_amount>("totalInputAmount"),
        field<&S::total_output_amount>("totalOutputAmount"),
        field<&S::input_amount_result>("inputAmountResult"),
        field<&S::output_amount_result>("outputAmountResult"),
        field<&S::slot>("slot"),
    });
    return fields;
}

}  // namespace

core::Result<JupiterOrderResponse> read_order_response(std::string_view body) {
    return core::read_record_text(body, order_fields(), JupiterOrderResponse{});
}

core::Result<JupiterExecuteResponse> read_execute_response(std::string_view body) {
    return core::read_record_text(body, execute_fields(), JupiterExecuteResponse{});
}

std::string execute_request_body(const JupiterExecuteRequest& request) {
    core::OrderedJson body = core::OrderedJson::object();
    body["signedTransaction"] = request.signed_transaction;
    body["requestId"] = request.request_id;
    return core::dump_json(body);
}

core::Json to_json(const JupiterOrderResponse& order) {
    return core::write_fields<core::Json>(order, order_fields());
}

core::Json to_json(const JupiterExecuteResponse& execution) {
    return core::write_fields<core::Json>(execution, execute_fields());
}

}  // namespace vexarin::swap
