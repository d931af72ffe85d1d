// The newest few entries of a series and its total length: what a cached
// record keeps of a per-candle series whose readers look only at its end.
// Entries are addressed by their position in the whole series (0 is the
// oldest), so a reader indexes the tail exactly as it would the full series,
// as long as it stays within the newest kKept positions. No heap: the entries
// live inside the value.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <vector>

namespace vexarin::model {

template <typename T, std::size_t N>
class SeriesTail {
public:
    static constexpr std::size_t kKept = N;

    SeriesTail() = default;
    // The newest entries of `whole` (oldest first) and its length.
    SeriesTail(const std::vector<T>& whole) : total_(whole.size()) {  // NOLINT: a series converts to its tail
        std::copy(whole.end() - static_cast<std::ptrdiff_t>(kept()), whole.end(), entries_.begin());
    }

    // The whole series' length.
    std::size_t size() const { return total_; }
    bool empty() const { return total_ == 0; }
    // How many entries are held: the newest min(size(), kKept).
    std::size_t kept() const { return std::min(total_, N); }
    // The first position held.
    std::size_t first_kept() const { return total_ - kept(); }

    // The entry at `position` of the whole series; first_kept() <= position < size().
    const T& operator[](std::size_t position) const {
        assert(position >= first_kept() && position < total_);
        return entries_[position - first_kept()];
    }
    const T& back() const { return (*this)[total_ - 1]; }

    bool operator==(const SeriesTail&) const = default;

private:
    std::size_t total_ = 0;
    std::array<T, N> entries_{};  // oldest held first; unused slots stay default
};

}  // namespace vexarin::model
