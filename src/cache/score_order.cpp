/*
 * Defines the comparison of two scores and applies it to whole records with a stable sort.
 */
#include "cache/score_order.hpp"

#include <algorithm>
#include <cmath>

namespace vexarin::cache {

bool ranks_before(double a, double b) noexcept {
    const bool a_nan = std::isnan(a);
    const bool b_nan = std::isnan(b);
    // Two NaNs give false both ways and so count as equal. With a plain a > b, NaN would tie with
    // every number, which breaks the ordering the sort requires.
    if (a_nan || b_nan) return !a_nan && b_nan;
    return a > b;
}

void sort_by_score(std::vector<model::LiveTokenData>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const model::LiveTokenData& a, const model::LiveTokenData& b) {
                         return ranks_before(a.comprehensive_score, b.comprehensive_score);
                     });
}

}  // namespace vexarin::cache
