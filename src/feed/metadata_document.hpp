// Reading token metadata as the outside world writes it. Launchers and hosts
// do not agree on one layout: a name may sit at the top level, under
// "metadata", under "content" or inside a JSON-RPC "result", so each field is
// looked up along its own ordered list of key paths and the first path that
// ends at a JSON string wins (an empty string included). Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "model/token_records.hpp"
#include "feed/metadata_service.hpp"

namespace vexarin::feed {

// A fetched body: the typed record when it reads as one (even with neither
// name nor symbol), else the path search of parse_json_metadata; nothing when
// the body is not JSON.
std::optional<model::TokenMetadataResponse> read_metadata_document(std::string_view body);

// The path search over a parsed document: name, symbol, description, image
// and the three links (createdOn and showName stay absent). Nothing when name,
// symbol and image are all missing.
std::optional<model::TokenMetadataResponse> parse_json_metadata(core::Json document);

// What a getAsset answer tells about a token; nothing when name, symbol and
// image are all missing (an answer carrying an error object, for one).
std::optional<HeliusTokenMeta> read_asset_answer(const core::Json& answer);

// The getAsset request body for one mint, keys in this order:
// {"jsonrpc":"2.0","id":"1","method":"getAsset","params":[mint]}.
core::OrderedJson asset_request(std::string_view mint);

}  // namespace vexarin::feed
