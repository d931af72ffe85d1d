// The JSON-RPC calls of the chain balance reader: their request bodies and
// what their answers are read for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json_fwd.hpp"

namespace vexarin::wallet {

// {"id":1,"jsonrpc":"2.0","method":"getBalance","params":[key]}
core::Json sol_balance_request(std::string_view public_key);

// {"id":2,"jsonrpc":"2.0","method":"getTokenAccountsByOwner",
//  "params":[key,{"mint":mint},{"encoding":"jsonParsed"}]}
core::Json token_holding_request(std::string_view public_key, std::string_view mint);

// {"id":3,"jsonrpc":"2.0","method":"getAccountInfo","params":[account,{"encoding":"jsonParsed"}]}
// for the wallet's wrapped-SOL account: its associated account of the
// wrapped-SOL mint under the token program, the one the aggregator's orders
// open and close. Nothing for a key that is no address.
std::optional<core::Json> wrapped_sol_request(std::string_view public_key);

// The lamports of that whole account (result.value.lamports: the SOL wrapped
// in it and its rent reserve, all the wallet's once an order closes it back):
// 0 when the account does not exist (result.value null); nothing when the
// answer is an error, carries no result.value, the account is no initialized
// token account of the wrapped-SOL mint owned by `public_key`, or its
// lamports are no integer in 0..2^64-1.
std::optional<std::uint64_t> wrapped_sol_account_lamports(const core::Json& answer, std::string_view public_key);

// Why a getBalance answer gave no balance.
enum class LamportsFault {
    none,           // result.value is an integer in 0..2^64-1
    rpc_error,      // the answer has an "error" member
    invalid_value,  // result.value is something else (a float, a negative, text, null)
    no_value,       // result has no "value"
    no_result,      // the answer has no "result"
};

struct LamportsReading {
    LamportsFault fault = LamportsFault::no_result;
    std::uint64_t lamports = 0;  // set when fault is none
};

LamportsReading read_lamports(const core::Json& answer);

// A uiAmount as whole tokens: the fraction cut toward zero, negative values
// and NaN as 0, values beyond 2^64-1 as 2^64-1.
std::uint64_t whole_tokens(double ui_amount);

// The sum of whole_tokens of every account's
// account.data.parsed.info.tokenAmount.uiAmount under result.value (accounts
// without a number there add nothing), capped at 2^64-1; nullopt when
// result.value is not an array.
std::optional<std::uint64_t> token_holding(const core::Json& answer);

}  // namespace vexarin::wallet
