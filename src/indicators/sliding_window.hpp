// Figures over the last N values of a stream (sum; mean and population
// variance), updated value by value in constant amortised time.
//
//   indicators::SlidingWindow<indicators::WindowSum> window(14);
//   window.push(x);                // the oldest value leaves once 14 are held
//   if (window.full()) use(window.figures().sum);
//
// A value that leaves the window is never subtracted from a running total:
// the window is a queue of two stacks whose entries carry the figures of
// themselves and of everything below them, so every figure is built by
// combining the values still inside. A huge value or a NaN passing through
// spoils only the figures of the windows that hold it, however long the
// stream runs (a running add-and-subtract sum would keep its rounding error,
// or its NaN, for ever).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexarin::indicators {

// Plain sum of the values.
struct WindowSum {
    double sum = 0.0;

    static WindowSum of(double value) { return {value}; }
    static WindowSum combine(const WindowSum& a, const WindowSum& b) { return {a.sum + b.sum}; }
};

// Count, mean and sum of squared differences from the mean, merged by the
// pairwise update (Chan et al.), which stays accurate when the spread is tiny
// next to the mean, as with memecoin prices around 1e-8.
struct WindowMoments {
    std::uint64_t count = 0;
    double mean = 0.0;
    double squared_deviations = 0.0;

    static WindowMoments of(double value) { return {1, value, 0.0}; }
    static WindowMoments combine(const WindowMoments& a, const WindowMoments& b) {
        if (a.count == 0) return b;
        if (b.count == 0) return a;
        const std::uint64_t n = a.count + b.count;
        const double na = static_cast<double>(a.count);
        const double nb = static_cast<double>(b.count);
        const double delta = b.mean - a.mean;
        const double share_b = nb / static_cast<double>(n);
        return {n, a.mean + delta * share_b, a.squared_deviations + b.squared_deviations + delta * delta * na * share_b};
    }
    // Divided by the count, not count - 1.
    double population_variance() const {
        return count == 0 ? 0.0 : squared_deviations / static_cast<double>(count);
    }
};

template <class Figures>
class SlidingWindow {
public:
    // A capacity of 0 holds nothing.
    explicit SlidingWindow(std::uint64_t capacity) : capacity_(capacity) {}

    void push(double value) {
        if (capacity_ == 0) return;
        if (size() == capacity_) pop_oldest();
        incoming_.push_back(value);
        incoming_figures_ = Figures::combine(incoming_figures_, Figures::of(value));
    }

    std::uint64_t capacity() const noexcept { return capacity_; }
    std::size_t size() const noexcept { return incoming_.size() + outgoing_.size(); }
    bool full() const noexcept { return capacity_ > 0 && size() == capacity_; }

    // The figures of the values held (the empty figures when none are).
    Figures figures() const {
        if (outgoing_.empty()) return incoming_figures_;
        return Figures::combine(outgoing_.back(), incoming_figures_);
    }

private:
    void pop_oldest() {
        if (outgoing_.empty()) {
            // Newest first, so the oldest ends on top with the figures of
            // all the moved values.
            Figures below{};
            for (auto it = incoming_.rbegin(); it != incoming_.rend(); ++it) {
                below = Figures::combine(Figures::of(*it), below);
                outgoing_.push_back(below);
            }
            incoming_.clear();
            incoming_figures_ = Figures{};
        }
        outgoing_.pop_back();
    }

    std::uint64_t capacity_;
    std::vector<double> incoming_;
    Figures incoming_figures_{};
    // The older values, oldest on top; each entry holds the figures of its
    // value and of every value below it.
    std::vector<Figures> outgoing_;
};

// sums[k] = term(k, 0) + term(k, 1) + ... + term(k, length - 1), added in
// that order from 0.0, for k below `windows`: the same double a plain loop
// per window gives. Eight windows are summed side by side, so their
// additions overlap instead of each waiting for the one before it.
template <class Term>
void sum_each_window(std::size_t windows, std::size_t length, Term term, double* sums) {
    constexpr std::size_t kLanes = 8;
    std::size_t k = 0;
    for (; k + kLanes <= windows; k += kLanes) {
        double lane[kLanes] = {};
        for (std::size_t i = 0; i < length; ++i) {
#pragma GCC unroll 8
            for (std::size_t l = 0; l < kLanes; ++l) lane[l] += term(k + l, i);
        }
#pragma GCC unroll 8
        for (std::size_t l = 0; l < kLanes; ++l) sums[k + l] = lane[l];
    }
    for (; k < windows; ++k) {
        double sum = 0.0;
        for (std::size_t i = 0; i < length; ++i) sum += term(k, i);
        sums[k] = sum;
    }
}

}  // namespace vexarin::indicators
