/*
 * Pins the stored spellings of trade status, trade mode and step status by running literal tables
 * through the parsers, the text and JSON writers, and the predicates built on them. Accepted texts
 * go the whole way round, from text to value and back, while refused texts are checked against the
 * full error message. The cases share no state, so a new enum value needs a row in its table and a
 * place in the matching "expected one of" list.
 */
#include "model/trade_state.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace vexarin::model {
namespace {

// The stored texts, written out independently of the code: each reads to its
// value, writes back to the same text (as text, as JSON and in a log line),
// and any other spelling is refused with an error naming it.
TEST(TradeStateTest, StatusTextsReadExactlyAndWriteBack) {
    struct Case {
        std::string_view text;
        TradeStatus status;
        bool open;
        bool closed;
    };
    for (const Case& c : {
             // A partial trade still counts as open, and `stemps` counts as closed, so in these
             // rows exactly one of the two predicates holds.
             Case{"open", TradeStatus::open, true, false},
             Case{"partial", TradeStatus::partial, true, false},
             Case{"closed", TradeStatus::closed, false, true},
             Case{"stemps", TradeStatus::stemps, false, true},
         }) {
        SCOPED_TRACE(std::string(c.text));
        auto parsed = parse_trade_status(c.text);
        // The check must come before the dereference below, and a failure here leaves the whole
        // test, so later rows do not run.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, c.status);
        EXPECT_EQ(to_string(c.status), c.text);
        EXPECT_EQ(core::Json(c.status), core::Json(std::string(c.text)));
        EXPECT_EQ(fmt::format("{}", c.status), c.text);
        EXPECT_EQ(is_open(c.status), c.open);
        EXPECT_EQ(counts_as_closed(c.status), c.closed);
    }
}

TEST(TradeStateTest, ModeAndStepTextsReadExactlyAndWriteBack) {
    // Only the first pair spells out its type; the braced one after it takes that type from the
    // deduced list.
    for (const auto& [text, mode] : {std::pair<std::string_view, TradeMode>{"simulation", TradeMode::simulation},
                                     {"real", TradeMode::real}}) {
        SCOPED_TRACE(std::string(text));
        auto parsed = parse_trade_mode(text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, mode);
        EXPECT_EQ(to_string(mode), text);
        EXPECT_EQ(core::OrderedJson(mode), core::OrderedJson(std::string(text)));
        EXPECT_TRUE(names_mode(text, mode));
    }
    for (const auto& [text, status] : {std::pair<std::string_view, StepStatus>{"pending", StepStatus::pending},
                                       {"executed", StepStatus::executed},
                                       {"cancelled", StepStatus::cancelled}}) {
        SCOPED_TRACE(std::string(text));
        auto parsed = parse_step_status(text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, status);
        EXPECT_EQ(to_string(status), text);
        EXPECT_EQ(core::Json(status), core::Json(std::string(text)));
    }
}

// Matching is exact: case, surrounding spaces and shortened words are not forgiven. `pending` is a
// valid step and `open` a valid status, yet each is refused by the other parser, so the
// vocabularies do not mix.
TEST(TradeStateTest, AnyOtherTextIsRefusedByName) {
    struct Case {
        std::string_view what;
        std::string_view text;
        std::string error;  // empty: accepted
    };
    const std::string statuses = "expected one of `open`, `partial`, `closed`, `stemps`";
    const std::string modes = "expected one of `simulation`, `real`";
    const std::string steps = "expected one of `pending`, `executed`, `cancelled`";
    for (const Case& c : {
             Case{"status", "Open", "unknown variant `Open`, " + statuses},
             Case{"status", "CLOSED", "unknown variant `CLOSED`, " + statuses},
             Case{"status", "closed ", "unknown variant `closed `, " + statuses},
             Case{"status", "", "unknown variant ``, " + statuses},
             Case{"status", "pending", "unknown variant `pending`, " + statuses},
             Case{"mode", "REAL", "unknown variant `REAL`, " + modes},
             Case{"mode", " real", "unknown variant ` real`, " + modes},
             Case{"mode", "sim", "unknown variant `sim`, " + modes},
             Case{"step", "Executed", "unknown variant `Executed`, " + steps},
             Case{"step", "open", "unknown variant `open`, " + steps},
         }) {
        SCOPED_TRACE(std::string(c.what) + " " + std::string(c.text));
        // Anything other than "status" or "mode" goes to the step parser, so a new kind of row
        // needs its own branch here.
        const std::string error = c.what == "status" ? parse_trade_status(c.text).error()
                                  : c.what == "mode" ? parse_trade_mode(c.text).error()
                                                     : parse_step_status(c.text).error();
        EXPECT_EQ(error, c.error);
    }
}

TEST(TradeStateTest, AModeTextThatNamesNoModeNamesNeither) {
    // An unknown text answers false for both modes, so "not real" must not be taken to mean
    // simulation.
    for (const std::string_view text : {"REAL", "Simulation", "", "local"}) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(names_mode(text, TradeMode::real));
        EXPECT_FALSE(names_mode(text, TradeMode::simulation));
    }
    EXPECT_FALSE(names_mode("real", TradeMode::simulation));
    EXPECT_FALSE(names_mode("simulation", TradeMode::real));
}

}  // namespace
}  // namespace vexarin::model
