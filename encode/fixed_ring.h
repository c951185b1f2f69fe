#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace quillon {

// A first-in first-out queue of at most N items in fixed storage: nothing is allocated after
// construction. Not thread-safe; the owner guards it.
template <typename T, size_t N>
class FixedRing {
public:
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == N; }
    size_t size() const { return count_; }

    // False, and nothing stored, when the ring is full.
    bool push(T item) {
        if (full()) return false;
        items_[(head_ + count_) % N] = std::move(item);
        ++count_;
        return true;
    }

    T& front() { return items_[head_]; }
    // The i-th oldest item; i must be below size().
    const T& operator[](size_t i) const { return items_[(head_ + i) % N]; }

    // Moves the oldest item out; its slot is left default-constructed. The ring must not be empty.
    T pop() {
        T item = std::exchange(items_[head_], T{});
        head_ = (head_ + 1) % N;
        --count_;
        return item;
    }

private:
    std::array<T, N> items_{};
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace quillon
