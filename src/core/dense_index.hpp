// Keys → dense numbers (0, 1, 2, … in order of first sight), open addressing.
// A generation stamp marks live slots, so starting over costs nothing however
// large an earlier use made the table: hot loops keep one per thread and
// reuse it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexarin::core {

// Hash: a callable of Key giving std::size_t; Key: equality-comparable.
template <typename Key, typename Hash>
class DenseIndex {
public:
    // Forgets every key; the next new key takes number 0.
    void start_over() {
        size_ = 0;
        if (++generation_ == 0) {  // stamps wrapped: forget them for real
            for (Slot& s : slots_) s.generation = 0;
            generation_ = 1;
        }
        if (slots_.empty()) grow(64);
    }

    // The key's number; a new key takes the next one.
    std::uint32_t index_of(const Key& key) {
        if ((size_ + 1) * 2 > slots_.size()) grow(slots_.size() * 2);
        const std::size_t h = Hash{}(key);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.generation != generation_) {
                s = Slot{key, h, size_, generation_};
                return size_++;
            }
            if (s.hash == h && s.key == key) return s.index;
        }
    }

    std::uint32_t size() const { return size_; }

private:
    struct Slot {
        Key key{};
        std::size_t hash = 0;
        std::uint32_t index = 0;
        std::uint32_t generation = 0;
    };

    void grow(std::size_t capacity) {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (const Slot& s : old) {
            if (s.generation != generation_) continue;
            for (std::size_t i = s.hash & mask_;; i = (i + 1) & mask_) {
                if (slots_[i].generation != generation_) {
                    slots_[i] = s;
                    break;
                }
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::uint32_t size_ = 0;
    std::uint32_t generation_ = 0;
};

// splitmix64's finaliser: spreads any 64-bit key over every bit.
inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

}  // namespace vexarin::core
