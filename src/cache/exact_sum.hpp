// A sum of doubles that takes values out again exactly: the figures a token
// keeps over its sliding trade window (volumes, price totals, balances) must
// come out the same whether the trades were added one by one while older
// ones left, or summed at once from the store's list. A floating-point
// running sum cannot promise that (the rounding depends on the order and on
// what was taken out), so each value is held as a whole number of 2^-110
// steps in 192 bits and the total is rounded once, to the nearest double
// (ties to even), when read.
//
// The values a trade carries fit with room to spare: every double from
// 2^-58 up to 2^68 in magnitude is held exactly, and 8,192 of the largest
// still sum without overflow. Below that a value is rounded to the nearest
// step; from 2^68 on it counts as an infinity of its
// sign. NaN and infinities are counted apart, so the total follows the
// rules of IEEE addition for them (up to 65,535 of each kind at once, more
// than a window holds): NaN with any NaN or with both infinities,
// else the infinity present.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexarin::cache {

class ExactSum {
public:
    void add(double value) { apply(value, false); }
    // Takes out a value added earlier.
    void remove(double value) { apply(value, true); }
    void clear() { *this = ExactSum{}; }
    // The total, rounded once.
    double value() const;
    bool operator==(const ExactSum&) const = default;

private:
    void apply(double value, bool take_out);

    std::uint64_t limbs_[3] = {0, 0, 0};  // two's complement, least significant first
    std::uint16_t nan_ = 0;
    std::uint16_t plus_infinite_ = 0;
    std::uint16_t minus_infinite_ = 0;
};

}  // namespace vexarin::cache
