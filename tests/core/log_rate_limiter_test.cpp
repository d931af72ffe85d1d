/*
 * Checks which log lines a LogRateLimiter lets through and what count of suppressed ones it
 * reports. A virtual clock moves only when a test advances it, and the limiter carries its keys
 * and counts from one call to the next, so each expected list depends on the calls before it.
 */
#include "core/log_rate_limiter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace vexarin::core {
namespace {

using namespace std::chrono_literals;

// What admit() answered, one entry per call: -1 held back, else the count.
std::vector<long> answers(LogRateLimiter& limiter, const std::vector<std::string>& keys) {
    std::vector<long> out;
    for (const auto& key : keys) {
        const std::optional<std::uint64_t> held = limiter.admit(key);
        out.push_back(held ? static_cast<long>(*held) : -1);
    }
    return out;
}

TEST(LogRateLimiter, TheFirstIsWrittenThenOneAnIntervalWithTheCountHeldBack) {
    VirtualClock clock;
    LogRateLimiter limiter(10s, clock);
    // "a" has now been held back three times; the try at 9 s makes it the 4 reported at 10 s.
    EXPECT_EQ(answers(limiter, {"a", "a", "a", "b", "a"}), (std::vector<long>{0, -1, -1, 0, -1}))
        << "keys hold back only themselves";
    clock.advance(9s);
    EXPECT_EQ(answers(limiter, {"a"}), (std::vector<long>{-1}));
    clock.advance(1s);
    EXPECT_EQ(answers(limiter, {"a", "a", "b"}), (std::vector<long>{4, -1, 0}))
        << "an interval after its last line a key is written with what it held back";
    clock.advance(10s);
    EXPECT_EQ(answers(limiter, {"a", "a"}), (std::vector<long>{1, -1})) << "the count starts over after each line";
    clock.advance(1h);
    EXPECT_EQ(answers(limiter, {"a", "b"}), (std::vector<long>{1, 0}));
}

TEST(LogRateLimiter, ANewLogOutputSeesEveryKeyAfresh) {
    VirtualClock clock;
    LogRateLimiter limiter(10s, clock);
    EXPECT_EQ(answers(limiter, {"a", "a"}), (std::vector<long>{0, -1}));
    {
        LogCapture capture;
        // The clock has not moved, yet "a" is written again, and with 0: the one held back before
        // the capture is dropped from the count.
        EXPECT_EQ(answers(limiter, {"a", "a"}), (std::vector<long>{0, -1}));
    }
    EXPECT_EQ(answers(limiter, {"a"}), (std::vector<long>{0})) << "the capture's end is a change of outputs too";
}

TEST(LogRateLimiter, BeyondItsKeysItForgetsStaleOnesAndWritesNewOnesUntracked) {
    VirtualClock clock;
    // Room for two keys, which "a" and "b" fill at once.
    LogRateLimiter limiter(10s, clock, 2);
    EXPECT_EQ(answers(limiter, {"a", "b", "c", "c", "a"}), (std::vector<long>{0, 0, 0, 0, -1}))
        << "a third key while two are live: written every time, never held back";
    clock.advance(5s);
    EXPECT_EQ(answers(limiter, {"b"}), (std::vector<long>{-1}));
    clock.advance(5s);
    // Both keys are an interval old: "c" takes a place once they are forgotten.
    EXPECT_EQ(answers(limiter, {"c", "c", "a", "a"}), (std::vector<long>{0, -1, 0, -1}));
}

TEST(LogRateLimiter, TheNoteNamesWhatWasHeldBack) {
    // Empty for zero and otherwise led by a space, so the note can be appended directly to a
    // message.
    EXPECT_EQ(held_back_note(0), "");
    EXPECT_EQ(held_back_note(1), " (1 more like it held back)");
    EXPECT_EQ(held_back_note(114'998), " (114998 more like it held back)");
}

}  // namespace
}  // namespace vexarin::core
