// The ranking of tokens by comprehensive_score that every listing of the
// token cache uses: highest first, NaN after every number, ties in their
// original order.
#pragma once

#include <vector>

#include "model/live_token_data.hpp"

namespace vexarin::cache {

// Strict weak order on scores: a higher score comes first and every NaN
// comes after every number (NaNs are equivalent to each other).
bool ranks_before(double a, double b) noexcept;

// Stable sort of the records by ranks_before on comprehensive_score.
void sort_by_score(std::vector<model::LiveTokenData>& records);

}  // namespace vexarin::cache
