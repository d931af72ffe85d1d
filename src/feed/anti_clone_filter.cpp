/*
 * Compares each new token with the first one registered under the same normalised name and symbol.
 * A check looks at the blacklist, then holds the registrations for writing while it registers the
 * token, accepts it, or blacklists it and raises the reference's clone count. Taking a mint off
 * the blacklist changes neither the registration nor that count. The shared filter is created on
 * demand and kept in a slot of the feed state.
 */
#include "feed/anti_clone_filter.hpp"

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <mutex>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "feed/feed_state.hpp"
#include "feed/text_normalise.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::anti_clone_filter"};

// The later time minus the earlier one; an overflow keeps its sign, so an
// absurd time far in the future is simply outside the window.
std::int64_t signed_difference(std::int64_t later, std::int64_t earlier) {
    std::int64_t diff = 0;
    // The builtin returns true on overflow and leaves a wrapped value in diff, so the limit is
    // chosen by comparing the inputs instead: the largest time minus -1 gives the maximum, not a
    // negative number.
    if (!__builtin_sub_overflow(later, earlier, &diff)) return diff;
    return later > earlier ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Stops at 4294967295 instead of wrapping to 0, which would make a much-copied token look as if it
// had no clones.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    std::uint32_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint32_t>::max();
    return sum;
}

}  // namespace

std::size_t TokenIdentityHash::operator()(const TokenIdentity& id) const noexcept {
    const std::size_t h1 = std::hash<std::string>{}(id.normalized_name);
    const std::size_t h2 = std::hash<std::string>{}(id.normalized_symbol);
    // The shifts and the constant make the result depend on the order of the two hashes. A plain
    // XOR would give (a, b) and (b, a) the same hash, and 0 whenever name and symbol are equal.
    return h1 ^ (h2 + 0x9e3779b97f4a7c15ULL + (h1 << 6) + (h1 >> 2));
}

void to_json(core::Json& out, const AntiCloneStats& stats) {
    out = core::Json::object();
    out["detection_window_hours"] = stats.detection_window_hours;
    out["protection_enabled"] = stats.protection_enabled;
    out["total_clones_blocked"] = stats.total_clones_blocked;
    out["total_clones_detected"] = stats.total_clones_detected;
    out["total_original_tokens"] = stats.total_original_tokens;
}

std::string AntiCloneFilter::normalize_string(std::string_view input) {
    const std::string trimmed = trim_white_space(input);
    // "My-Coin 2!" becomes "mycoin2", the same key as "MYCOIN2", so case, spaces and punctuation
    // do not set two names apart.
    std::string normalized = keep_letters_and_digits(lower_case_full(trimmed));
    // Names made only of punctuation or emoji all end up empty, so two tokens whose name and
    // symbol are both of that kind share one identity and are treated as look-alikes.
    if (normalized.empty() && !trimmed.empty()) {
        LOG.warn("⚠️ [ANTI-CLONE] Normalization resulted in empty string for input: '{}' (len: {})", core::log_text(input),
                 input.size());
    }
    return normalized;
}

core::Task<core::Result<bool>> AntiCloneFilter::is_token_safe(std::string mint, std::string name,
                                                              std::string symbol,
                                                              std::optional<std::string> image,
                                                              std::int64_t launch_time) {
    {
        // A blacklisted mint is refused whatever its name or launch time, until whitelist_token
        // removes it. The inner scope drops this lock before the registrations are locked; keeping
        // it would reverse the lock order and could deadlock with a check that holds the
        // registrations and waits for the blacklist.
        auto blacklist = co_await clone_blacklist_.read();
        if (blacklist->contains(mint)) co_return false;
    }

    TokenIdentity identity{normalize_string(name), normalize_string(symbol)};

    // Held to the end: concurrent checks of look-alikes are serialised here.
    auto registrations = co_await registered_tokens_.write();
    auto found = registrations->find(identity);
    if (found == registrations->end()) {
        registrations->emplace(std::move(identity),
                               TokenRegistration{mint, std::move(name), std::move(symbol), std::move(image),
                                                 launch_time, 0});
        co_return true;
    }

    TokenRegistration& reference = found->second;
    if (reference.mint == mint) co_return true;  // a token is never a clone of itself

    // With a reference launched at 1000, a newcomer at 8199 is 7199 seconds later and counts as a
    // clone, while one at 8200 reaches the 7200-second window and passes. A newcomer with an
    // earlier time gives a negative difference, which is also below the window.
    const std::int64_t time_diff_secs = signed_difference(launch_time, reference.launch_time);
    // Past the window the newcomer is accepted but not registered: the first
    // token stays the reference for good.
    if (time_diff_secs >= clone_window_secs_) co_return true;

    CloneDetection detection{
        mint,
        reference.mint,
        fmt::format("Same name/symbol as {} launched {}s earlier", reference.mint, time_diff_secs),
        launch_time,
        time_diff_secs,
    };
    {
        // Registrations before blacklist, the one lock order of this filter.
        auto blacklist = co_await clone_blacklist_.write();
        (*blacklist)[mint] = std::move(detection);
    }
    // Counts detections, not distinct mints: a mint taken off the blacklist and checked again
    // within the window is blacklisted and counted once more.
    reference.clone_count = saturating_add(reference.clone_count, 1);
    co_return false;
}

core::Task<bool> AntiCloneFilter::whitelist_token(std::string mint) {
    std::size_t removed = 0;
    {
        auto blacklist = co_await clone_blacklist_.write();
        removed = blacklist->erase(mint);
    }
    if (removed > 0) {
        LOG.info("✅ Token {} removed from clone blacklist", core::log_text(mint));
        co_return true;
    }
    LOG.warn("⚠️ Token {} was not in clone blacklist", core::log_text(mint));
    co_return false;
}

core::Task<AntiCloneStats> AntiCloneFilter::get_stats() {
    AntiCloneStats stats;
    // Whole hours: 7200 / 3600 gives 2, and a window that is not a multiple of an hour would be
    // rounded down.
    stats.detection_window_hours = clone_window_secs_ / 3600;
    stats.protection_enabled = true;
    // Both locks are held together so that the figures belong to the same moment.
    auto registrations = co_await registered_tokens_.read();
    auto blacklist = co_await clone_blacklist_.read();
    stats.total_original_tokens = registrations->size();
    // This is the blacklist's present size, so whitelisting a mint lowers it, while the detected
    // total summed below does not go down.
    stats.total_clones_blocked = blacklist->size();
    for (const auto& [identity, registration] : *registrations) {
        stats.total_clones_detected = saturating_add(stats.total_clones_detected, registration.clone_count);
    }
    co_return stats;
}

core::Task<std::optional<CloneDetection>> AntiCloneFilter::blacklist_entry(std::string mint) {
    auto blacklist = co_await clone_blacklist_.read();
    auto found = blacklist->find(mint);
    if (found == blacklist->end()) co_return std::nullopt;
    co_return found->second;
}

core::Task<std::optional<TokenRegistration>> AntiCloneFilter::registration_for(std::string name,
                                                                              std::string symbol) {
    TokenIdentity identity{normalize_string(name), normalize_string(symbol)};
    auto registrations = co_await registered_tokens_.read();
    auto found = registrations->find(identity);
    if (found == registrations->end()) co_return std::nullopt;
    // Answers a copy, which stays valid after the lock is released and does not follow later
    // changes to clone_count.
    co_return found->second;
}

core::Slot<AntiCloneFilter>& anti_clone_filter_slot() {
    return feed_state().anti_clone_filter;
}

std::shared_ptr<AntiCloneFilter> shared_anti_clone_filter() {
    if (auto filter = anti_clone_filter_slot().get()) return filter;
    // Only the first fill takes this lock; it makes the look-and-fill one step
    // so that two first callers cannot end up with two filters.
    std::lock_guard lock(feed_state().anti_clone_fill);
    // Looked up again because another caller may have filled the slot between the first look and
    // taking the lock.
    if (auto filter = anti_clone_filter_slot().get()) return filter;
    auto filter = std::make_shared<AntiCloneFilter>();
    anti_clone_filter_slot().set(filter);
    return filter;
}

}  // namespace vexarin::feed
