// A small bounded cache of numbers whose entries expire a fixed time after
// they were last written: the store behind the sell engine's largest-change
// memo. Time is read from an injectable steady clock.
//
// When full, expired entries go first, then the least recently written one.
// One short lock guards it; safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/clock.hpp"

namespace vexarin::cache {

class ExpiringValueCache {
public:
    // `clock` must outlive the cache.
    ExpiringValueCache(std::size_t capacity, core::Clock::duration time_to_live,
                       core::Clock& clock = core::system_clock());
    ExpiringValueCache(const ExpiringValueCache&) = delete;
    ExpiringValueCache& operator=(const ExpiringValueCache&) = delete;

    // The value, when present and younger than the time to live.
    std::optional<double> get(const std::string& key);
    // Stores the value and restarts its lifetime.
    void set(const std::string& key, double value);

    // Entries held, expired ones not yet dropped included.
    std::size_t size() const;

private:
    using WriteOrder = std::list<const std::string*>;  // oldest write first
    struct Entry {
        double value = 0.0;
        core::Clock::time_point expires;
        WriteOrder::iterator position;
    };

    void drop_expired(core::Clock::time_point now);
    void drop_oldest();

    const std::size_t capacity_;
    const core::Clock::duration time_to_live_;
    core::Clock& clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    WriteOrder order_;
};

}  // namespace vexarin::cache
