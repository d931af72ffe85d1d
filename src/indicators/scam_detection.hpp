// Screens one token's trades for the patterns of manipulated tokens: wash
// trading by one wallet, single trades of very large SOL size, many distinct
// wallets trading inside one short window, and many trades of the same token
// amount. One score per pattern, one reason text per finding, a suspicion
// level and a scam flag. Keeps no state, logs nothing, never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexarin::indicators {

enum class SuspicionLevel { Clean, Low, Medium, High, Critical };

// "Clean", "Low", "Medium", "High", "Critical".
std::string_view suspicion_level_name(SuspicionLevel level);

// The level of a weighted total: Critical from 80, High from 60, Medium from
// 40, Low from 20, else Clean.
SuspicionLevel suspicion_level_for(double total);

// One trade of the token.
struct Trade {
    std::string wallet;
    std::string tx_type;  // "buy" or "sell"; compared exactly
    double token_amount = 0.0;
    double sol_amount = 0.0;
    std::int64_t timestamp = 0;  // Unix ms
};

// The same trade borrowing its texts from records that outlive the analysis:
// what the score stage builds for every rebuild, without copying wallets.
struct TradeView {
    std::string_view wallet;
    std::string_view tx_type;
    double token_amount = 0.0;
    double sol_amount = 0.0;
    std::int64_t timestamp = 0;
};

// One field of an array of records: the value of record i lies `stride`
// bytes after that of record i − 1. Lets the analysis read a caller's own
// records in place instead of a list built for it.
template <typename T>
struct StridedColumn {
    const std::byte* first = nullptr;
    std::size_t stride = sizeof(T);

    // The field `member` of every record of `records`.
    template <typename Record>
    static StridedColumn of(std::span<const Record> records, const T Record::*member) {
        if (records.empty()) return {};
        return {reinterpret_cast<const std::byte*>(&(records.front().*member)), sizeof(Record)};
    }
    T operator[](std::size_t i) const {
        T value;
        std::memcpy(&value, first + i * stride, sizeof(T));
        return value;
    }
};

// A token's trades as columns, without texts: what scoring needs. A trade's
// kind is a set of bits; `buy_bits` and `sell_bits` are the bits set exactly
// when its kind text is "buy", respectively "sell".
struct TradeColumns {
    std::size_t size = 0;
    StridedColumn<std::int64_t> timestamp;  // Unix ms
    StridedColumn<double> token_amount;
    StridedColumn<double> sol_amount;
    StridedColumn<std::uint8_t> kind;
    std::uint8_t buy_bits = 0;
    std::uint8_t sell_bits = 0;
};

struct ScamDetectionResult {
    std::vector<std::string> reasons;     // in the order of the four tests
    double wash_trading_score = 0.0;      // 0 to 100
    double volume_spike_score = 0.0;      // 0 to 100
    double coordinated_score = 0.0;       // 0 to 100
    double identical_amount_score = 0.0;  // 0 to 100
    bool is_scam = false;                 // weighted total of 85 or more
    SuspicionLevel suspicion_level = SuspicionLevel::Clean;
};

// 0.5 × wash + 0.25 × volume spike + 0.15 × coordinated + 0.1 × identical.
double scam_weighted_total(const ScamDetectionResult& result);

// What three of the four tests count, for a caller that keeps the counts
// itself as trades come and go (a token's trade window): wash pairs (each
// wallet's trades in time order, equal times in list order), spikes and the
// trades of each rounded token amount.
struct ScamCounts {
    std::size_t wash_pairs = 0;
    std::size_t wash_pairs_in_busiest_wallet = 0;
    std::size_t spikes = 0;
    double largest_spike = 0.0;  // of the spikes; unread without any
    std::size_t identical_patterns = 0;  // rounded amounts (NaN one of them) traded more than 9 times
    std::size_t identical_highest = 0;   // trades of the most traded rounded amount
};

// The identity of a token amount in the identical-amount test: thousandths of
// a token rounded half away from zero, -0 joining 0; NaN for every NaN.
double identical_amount_unit(double token_amount);

// The settings of one analysis; the defaults are the values the token score
// uses.
struct ScamDetector {
    std::int64_t wash_window_ms = 20'000;  // widest gap between the two trades of a wash pair
    double volume_spike_sol = 2000.0;      // SOL size from which one trade is a spike
    std::int64_t coordination_window_ms = 1'000;
    double amount_tolerance = 0.1;  // relative token-amount difference of a wash pair
    // Without reasons the analysis only scores: the same scores, level and
    // flag, no texts (a busy token's wash pairs would each format one).
    bool with_reasons = true;

    // The trades in any order; the list is not changed.
    ScamDetectionResult analyze_trades(std::span<const Trade> trades) const;
    ScamDetectionResult analyze_trades(std::span<const TradeView> trades) const;

    // The same for a caller that has already numbered the wallets: trade i
    // was made by wallet wallet_ids[i], numbers run from 0 to wallet_count − 1
    // and equal wallets have equal numbers. Spares grouping by wallet text,
    // the costly part on a token's thousands of trades.
    ScamDetectionResult analyze_trades(std::span<const TradeView> trades, std::span<const std::uint32_t> wallet_ids,
                                       std::uint32_t wallet_count) const;

    // The scores, level and flag of the same trades read as columns, the
    // wallets numbered as above (numbers that do not fit score nothing but
    // the patterns that need no wallet). Columns carry no texts: no reasons,
    // whatever `with_reasons` says.
    ScamDetectionResult score_trades(const TradeColumns& trades, std::span<const std::uint32_t> wallet_ids,
                                     std::uint32_t wallet_count) const;

    // The same scores from the counts of the trades (the coordination test
    // still walks them: its windows depend on every time in the list).
    ScamDetectionResult score_counts(const ScamCounts& counts, const TradeColumns& trades,
                                     std::span<const std::uint32_t> wallet_ids, std::uint32_t wallet_count) const;

    // Whether a wallet's trade `a` and its next trade `b` in time order make
    // a wash pair: opposite kinds ("buy" then "sell" or back), at most
    // wash_window_ms apart, token amounts within amount_tolerance of a's.
    bool is_wash_pair(std::int64_t a_time, bool a_buy, bool a_sell, double a_tokens, std::int64_t b_time, bool b_buy,
                      bool b_sell, double b_tokens) const;
};

}  // namespace vexarin::indicators
