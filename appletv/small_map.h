#pragma once

#include <array>
#include <cstddef>
#include <utility>

namespace quillon {

// A map of at most N entries in fixed storage, in insertion order, searched in place. For the
// small per-peer tables of the receive path: strangers flooding us cannot make it allocate.
// Not thread-safe; the owner guards it.
template <typename K, typename V, size_t N>
class SmallMap {
  public:
    size_t size() const { return size_; }
    bool full() const { return size_ == N; }
    void clear() { size_ = 0; }

    V* find(const K& key) {
        for (size_t i = 0; i < size_; ++i) {
            if (entries_[i].first == key) return &entries_[i].second;
        }
        return nullptr;
    }
    const V* find(const K& key) const { return const_cast<SmallMap*>(this)->find(key); }

    // Replaces the value of `key`, or appends it; false when it is new and the map is full.
    bool set(const K& key, const V& value) {
        if (V* existing = find(key)) {
            *existing = value;
            return true;
        }
        if (full()) return false;
        entries_[size_++] = {key, value};
        return true;
    }

    // Removes entry `at` (0 is the oldest), keeping the others in order.
    void eraseAt(size_t at) {
        for (size_t i = at + 1; i < size_; ++i) entries_[i - 1] = std::move(entries_[i]);
        entries_[--size_] = {};
    }

    std::pair<K, V>& operator[](size_t i) { return entries_[i]; }
    const std::pair<K, V>& operator[](size_t i) const { return entries_[i]; }

  private:
    std::array<std::pair<K, V>, N> entries_{};
    size_t size_ = 0;
};

}  // namespace quillon
