// The change in percent from a reference value to a new one,
// (value − reference) / reference × 100, in double arithmetic. Two spellings
// that differ only in what a reference that cannot be divided by gives:
//
//   percent_change_from_positive(2.0, 3.0)  →  50
//   percent_change_from_positive(0.0, 3.0)  →  0      (no change from nothing)
//   percent_change_unguarded(0.0, 3.0)      →  +inf   (shown as null)
//
// Money figures of a trade that must agree to the last digit with the
// ledger use core::calculate_percentage_change (core/precise_decimal.hpp)
// instead: exact decimal arithmetic, 0 for a zero reference.
#pragma once

namespace vexarin::core {

// 0 for a reference that is zero, negative or NaN: a price of nothing, or a
// missing one, has no change to report. A reference of +infinity passes and
// gives NaN, as does a NaN value.
inline double percent_change_from_positive(double reference, double value) {
    if (!(reference > 0.0)) return 0.0;
    return (value - reference) / reference * 100.0;
}

// Plain IEEE arithmetic: a zero reference gives ±infinity (NaN for 0 to 0),
// a negative one the signed quotient. For figures written as JSON, where a
// non-finite number becomes null and so says "no change can be given".
inline double percent_change_unguarded(double reference, double value) {
    return (value - reference) / reference * 100.0;
}

}  // namespace vexarin::core
