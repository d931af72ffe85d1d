// JSON forms of the token records: model::LiveTokenData (70 keys; its three
// histories never appear), model::OHLCVData, model::TokenMetadata and model::RawTransaction.
//
// Every key is always written. As an OrderedJson (the text form that commands
// answer) keys stand in the record's declared order; as a Json (a value placed
// inside larger documents) they come out in byte order. An absent optional and
// a float that is not finite are null; decimals is a plain number 0..255, or
// null when no source gave them.
// Writing never fails: texts with invalid UTF-8 are dumped with U+FFFD in
// place of the bad bytes.
//
// The reader of model::TokenMetadataResponse is its own from_json / from_json_text
// (model/token_records.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"

namespace vexarin::core {
struct RecordShape;
}

namespace vexarin::model {

void to_json(core::Json& j, const model::OHLCVData& candle);
void to_json(core::OrderedJson& j, const model::OHLCVData& candle);
void to_json(core::Json& j, const model::LiveTokenData& token);
void to_json(core::OrderedJson& j, const model::LiveTokenData& token);
void to_json(core::Json& j, const model::TokenMetadata& metadata);
void to_json(core::OrderedJson& j, const model::TokenMetadata& metadata);
void to_json(core::Json& j, const model::RawTransaction& transaction);
void to_json(core::OrderedJson& j, const model::RawTransaction& transaction);

// Compact text in declared order.
std::string to_json_text(const model::OHLCVData& candle);
std::string to_json_text(const model::LiveTokenData& token);
std::string to_json_text(const model::TokenMetadata& metadata);
std::string to_json_text(const model::RawTransaction& transaction);

// A list of stored trades as the command answers it: exactly the text of
// dump_json(OrderedJson(list)), written straight into one string. A live
// chart's load is 10,000 trades, and the document tree cost most of its answer.
// The command router finds it by the list's type (shell/command_binding.hpp).
std::string answer_json_text(const std::vector<model::RawTransaction>& list);

// The JSON keys of each record, in declared order.
const std::vector<std::string_view>& live_token_data_keys();     // 70
const std::vector<std::string_view>& token_metadata_keys();      // 20
const std::vector<std::string_view>& raw_transaction_keys();     // 23

// The live record's field list as a shape (keys and member kinds), for the
// description of the records the page reads.
const core::RecordShape& live_token_data_shape();

}  // namespace vexarin::model
