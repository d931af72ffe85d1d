// What this process sent to the chain, for telling its own swaps apart from
// anyone else's when they come back through the live feed: the signature of
// every swap the wallet signed (with its side and mint, and for a sale the
// trade it sold for), and the trades whose sale is under way.
//
// A feed message naming the wallet as trader proves nothing (anyone can send
// one); a signature the wallet made in this process does, once the chain
// confirms it. The registry is process-wide and bounded: it keeps the newest
// SENT_SIGNATURES_KEPT signatures, far more than the swaps whose echo can
// still be on its way.
//
//   note_sent_swap(signature, SwapSide::sell, mint, trade_id);
//   if (auto sent = sent_swap(signature)) ...   // ours: sent->side, sent->trade_id
//
//   SellUnderWay selling(trade_id);   // held while the sale runs and its close is written
//   if (sell_under_way(trade_id)) ... // the sell path's, not to be touched
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexarin::swap {

inline constexpr std::size_t SENT_SIGNATURES_KEPT = 4096;

enum class SwapSide { buy, sell };

struct SentSwap {
    SwapSide side = SwapSide::buy;
    std::string mint;
    // The trade a sale was made for; empty when the seller named none.
    std::string trade_id;
};

// Records a signature the wallet signed for sending (a sale with the trade
// it is for, when the seller named one). Noting it again changes nothing.
void note_sent_swap(std::string signature, SwapSide side, std::string mint, std::string trade_id = {});
// What was sent under the signature, or nothing when this process did not send it.
std::optional<SentSwap> sent_swap(std::string_view signature);

// Marks a trade's sale as under way for the guard's life (several guards of
// one trade may be held at once). An empty id marks nothing.
class SellUnderWay {
public:
    explicit SellUnderWay(std::string trade_id);
    ~SellUnderWay();
    SellUnderWay(SellUnderWay&& other) noexcept;
    SellUnderWay& operator=(SellUnderWay&&) = delete;
    SellUnderWay(const SellUnderWay&) = delete;
    SellUnderWay& operator=(const SellUnderWay&) = delete;

private:
    std::string trade_id_;
};

bool sell_under_way(std::string_view trade_id);

}  // namespace vexarin::swap
