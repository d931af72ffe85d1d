// Whether this program runs under the address sanitizer. The agent a test
// starts is built as the test is, so it tells that of the agent too; what the
// sanitizer changes in the agent's memory and speed is described here for the
// tests that measure them.
#pragma once

#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define VEXARIN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXARIN_ADDRESS_SANITIZER 1
#endif
#endif

namespace vexarin::testing {

#if defined(VEXARIN_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The sanitizer keeps freed blocks back for a while (its quarantine, which
// catches a use after free) before they are used again; by default up to
// 256 MiB, all of it in the process's resident memory. A test that bounds
// the agent's growth gives it a quarantine of this size, and allows for it.
inline constexpr std::size_t kSanitizerQuarantineMib = 16;

// The environment entry that gives the agent that quarantine, keeping the
// test's own sanitizer options; empty without the sanitizer.
inline std::string sanitizer_quarantine_option() {
    if (!kAddressSanitizer) return {};
    const char* own = std::getenv("ASAN_OPTIONS");
    std::string options = own != nullptr ? own : "";
    if (!options.empty()) options += ':';
    return "ASAN_OPTIONS=" + options + "quarantine_size_mb=" + std::to_string(kSanitizerQuarantineMib);
}

}  // namespace vexarin::testing
