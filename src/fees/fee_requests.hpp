// The provider's JSON-RPC plumbing the fee estimates and the simulation share
// (internal to fees/).
#pragma once

#include <chrono>
#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"

namespace vexarin::fees::detail {

// POSTs the JSON body with its own time limit; any status is an answer,
// whose body has what of the URL may be its key cut out (net::url_secrets).
core::Task<core::Result<net::HttpResponse>> post_rpc(const net::HttpClient& http, std::string url,
                                                     const core::Json& body, std::chrono::milliseconds limit);

// The body indented for a log line ("{}" when it cannot be written).
std::string pretty(const core::Json& value);

// A 2xx answer that is the call's failure: no object, an "error" member, or no "result".
bool is_rpc_error_answer(const core::Json& answer);

// The process's client for the provider: no limit of its own beyond each request's.
std::shared_ptr<const net::HttpClient> shared_fee_http();

}  // namespace vexarin::fees::detail
