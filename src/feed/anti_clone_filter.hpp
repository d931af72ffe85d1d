// The clone filter: rejects a token whose name and symbol copy those of a
// token first seen less than two hours earlier, and keeps a blacklist of the
// clones it rejected.
//
// One filter per process (shared_anti_clone_filter()); it lives only
// in memory. Both maps sit behind async read-write locks that are waited for
// without a time limit: a check holds the registration map for its whole run,
// so two look-alike tokens checked at once get a definite first and second.
// Lock order is registrations before blacklist, everywhere; the holders of
// either lock never await anything else.
//
// The coroutines run on `this`: callers keep the filter alive (they hold it
// through a shared_ptr) until the task has finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/async_rwlock.hpp"
#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "core/slot.hpp"

namespace vexarin::feed {

// The key of a registration: the normalised name and symbol.
struct TokenIdentity {
    std::string normalized_name;
    std::string normalized_symbol;

    bool operator==(const TokenIdentity&) const = default;
};

struct TokenIdentityHash {
    std::size_t operator()(const TokenIdentity& id) const noexcept;
};

// The first token seen with an identity; only clone_count ever changes.
struct TokenRegistration {
    std::string mint;
    std::string name;    // as passed, not normalised
    std::string symbol;  // as passed, not normalised
    std::optional<std::string> image;
    std::int64_t launch_time = 0;  // Unix seconds, as passed
    std::uint32_t clone_count = 0;

    bool operator==(const TokenRegistration&) const = default;
};

// One rejected clone.
struct CloneDetection {
    std::string clone_mint;
    std::string reference_mint;
    std::string reason;
    std::int64_t detected_at = 0;  // the clone's launch_time
    std::int64_t time_diff_secs = 0;

    bool operator==(const CloneDetection&) const = default;
};

// What get_anti_clone_stats answers (keys in ascending order).
struct AntiCloneStats {
    std::int64_t detection_window_hours = 0;
    bool protection_enabled = true;
    std::uint64_t total_clones_blocked = 0;
    std::uint32_t total_clones_detected = 0;
    std::uint64_t total_original_tokens = 0;

    bool operator==(const AntiCloneStats&) const = default;
};
void to_json(core::Json& out, const AntiCloneStats& stats);

class AntiCloneFilter {
public:
    static constexpr std::int64_t kCloneWindowSecs = 7200;

    AntiCloneFilter() = default;
    AntiCloneFilter(const AntiCloneFilter&) = delete;
    AntiCloneFilter& operator=(const AntiCloneFilter&) = delete;

    // Trimmed, lower-cased (full Unicode mapping) and stripped of everything
    // that is not a letter or digit of any script. Warns when a non-blank
    // input comes out empty; the empty text is still the answer.
    static std::string normalize_string(std::string_view input);

    // True when the token may be kept; false when it is blacklisted or a clone
    // (it is then blacklisted). `launch_time` is the caller's "now" in Unix
    // seconds. Never carries an error.
    core::Task<core::Result<bool>> is_token_safe(std::string mint, std::string name, std::string symbol,
                                                 std::optional<std::string> image, std::int64_t launch_time);

    // Takes a mint off the blacklist: true when it was there. Registrations
    // stay as they are.
    core::Task<bool> whitelist_token(std::string mint);

    core::Task<AntiCloneStats> get_stats();

    // Inspection, for diagnostics and tests.
    core::Task<std::optional<CloneDetection>> blacklist_entry(std::string mint);
    core::Task<std::optional<TokenRegistration>> registration_for(std::string name, std::string symbol);

private:
    using Registrations = std::unordered_map<TokenIdentity, TokenRegistration, TokenIdentityHash>;
    using Blacklist = std::unordered_map<std::string, CloneDetection>;

    core::RwLock<Registrations> registered_tokens_;
    core::RwLock<Blacklist> clone_blacklist_;
    std::int64_t clone_window_secs_ = kCloneWindowSecs;
};

// The process's filter slot (tests put a fresh filter in it).
core::Slot<AntiCloneFilter>& anti_clone_filter_slot();
// The one process-wide filter, made on first use; every later call answers
// the same filter (or whichever one was put in the slot since).
std::shared_ptr<AntiCloneFilter> shared_anti_clone_filter();

}  // namespace vexarin::feed
