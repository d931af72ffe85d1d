#include "model/trade_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/trade_record.hpp"

namespace vexarin::model {
namespace {

// The stored texts, written out independently of the code.
TEST(TradeStateTest, StatusTextsReadExactlyAndOthersReadAsUnknown) {
    struct Case {
        std::string_view text;
        TradeStatus status;
        bool open;
        bool closed;
    };
    for (const Case& c : {
             Case{"open", TradeStatus::open, true, false},
             Case{"partial", TradeStatus::partial, true, false},
             Case{"closed", TradeStatus::closed, false, true},
             Case{"stemps", TradeStatus::stemps, false, true},
             Case{"Open", TradeStatus::unknown, false, false},
             Case{"CLOSED", TradeStatus::unknown, false, false},
             Case{"closed ", TradeStatus::unknown, false, false},
             Case{"", TradeStatus::unknown, false, false},
             Case{"pending", TradeStatus::unknown, false, false},
         }) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(trade_status_from_text(c.text), c.status);
        EXPECT_EQ(is_open(c.status), c.open);
        EXPECT_EQ(counts_as_closed(c.status), c.closed);
        // A known status writes back the text it was read from; unknown has none.
        const std::optional<std::string_view> back = trade_status_text(c.status);
        if (c.status == TradeStatus::unknown) {
            EXPECT_FALSE(back);
        } else {
            EXPECT_EQ(back, c.text);
        }
    }
}

TEST(TradeStateTest, ModeTextsReadExactlyAndOthersReadAsUnknown) {
    for (const auto& [text, mode] : {
             std::pair<std::string_view, TradeMode>{"simulation", TradeMode::simulation},
             {"real", TradeMode::real},
             {"REAL", TradeMode::unknown},
             {"Simulation", TradeMode::unknown},
             {" real", TradeMode::unknown},
             {"", TradeMode::unknown},
             {"sim", TradeMode::unknown},
         }) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(trade_mode_from_text(text), mode);
        const std::optional<std::string_view> back = trade_mode_text(mode);
        if (mode == TradeMode::unknown) {
            EXPECT_FALSE(back);
        } else {
            EXPECT_EQ(back, text);
        }
    }
}

TEST(TradeStateTest, RecordStatusAndModeReadFromItsTexts) {
    TradeRecord t;
    t.status = "partial";
    t.mode = "real";
    EXPECT_EQ(trade_status_of(t), TradeStatus::partial);
    EXPECT_EQ(trade_mode_of(t), TradeMode::real);
    t.status = "Closed";
    t.mode = "Real";
    EXPECT_EQ(trade_status_of(t), TradeStatus::unknown);
    EXPECT_EQ(trade_mode_of(t), TradeMode::unknown);
}

TEST(TradeStateTest, ATradeOrAModeOfUnknownTextMatchesNoMode) {
    struct Case {
        std::string_view trade_mode;
        TradeMode asked;
        bool matches;
    };
    for (const Case& c : {
             Case{"real", TradeMode::real, true},
             Case{"simulation", TradeMode::simulation, true},
             Case{"real", TradeMode::simulation, false},
             Case{"Real", TradeMode::real, false},
             Case{"Real", TradeMode::unknown, false},
             Case{"", TradeMode::unknown, false},
         }) {
        SCOPED_TRACE(std::string(c.trade_mode));
        TradeRecord t;
        t.mode = std::string(c.trade_mode);
        EXPECT_EQ(is_of_mode(t, c.asked), c.matches);
    }
}

}  // namespace
}  // namespace vexarin::model
