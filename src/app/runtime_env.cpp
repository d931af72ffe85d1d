#include "app/runtime_env.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "core/process_state.hpp"

namespace vexarin::app {
namespace {

struct RuntimeSettings {
    std::mutex mutex;
    bool seeded = false;
    std::map<std::string, std::string, std::less<>> urls;
};

RuntimeSettings& runtime() { return core::state<RuntimeSettings>(); }

bool is_rpc_name(std::string_view name) { return name == kHeliusRpcUrl || name == kQuicknodeRpcUrl; }

// Takes the inherited values once, under the lock.
void seed_locked(RuntimeSettings& r) {
    if (r.seeded) return;
    r.seeded = true;
    for (std::string_view name : {kHeliusRpcUrl, kQuicknodeRpcUrl}) {
        const std::string key(name);
        if (const char* v = std::getenv(key.c_str())) r.urls[key] = v;
    }
}

}  // namespace

core::Status set_rpc_url(std::string_view name, const std::string& value) {
    if (!is_rpc_name(name)) return core::Status::failure("Only RPC URLs may be copied into the environment");
    if (value.find('\0') != std::string::npos) return core::Status::failure("Invalid RPC URL");
    auto& r = runtime();
    std::lock_guard lock(r.mutex);
    seed_locked(r);
    const std::string key(name);
    r.urls[key] = value;
    ::setenv(key.c_str(), value.c_str(), 1);
    return core::Status::success();
}

std::optional<std::string> rpc_url(std::string_view name) {
    auto& r = runtime();
    std::lock_guard lock(r.mutex);
    seed_locked(r);
    if (auto it = r.urls.find(name); it != r.urls.end()) return it->second;
    return std::nullopt;
}

}  // namespace vexarin::app
