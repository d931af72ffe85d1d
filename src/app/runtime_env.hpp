// The RPC URLs that the settings copy into the process environment.
//
// Only HELIUS_RPC_URL and QUICKNODE_RPC_URL are ever written into the
// environment, always under one lock. Readers use rpc_url(), which answers
// from a mutex-guarded copy and never touches the environment after the first
// read: setenv while another thread calls getenv is undefined behaviour.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::app {

inline constexpr std::string_view kHeliusRpcUrl = "HELIUS_RPC_URL";
inline constexpr std::string_view kQuicknodeRpcUrl = "QUICKNODE_RPC_URL";

// Stores the URL and copies it into the environment. Refuses any other name.
core::Status set_rpc_url(std::string_view name, const std::string& value);

// The current URL for one of the two names: the last value set, else what the
// process inherited; nothing when neither exists.
std::optional<std::string> rpc_url(std::string_view name);

}  // namespace vexarin::app
