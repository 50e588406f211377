// The object identifiers a project has loaded or handed out, by their low 16 bits: the
// part that the project file and every display keep. New identifiers skip these, so a
// new object never shows or saves under an identifier already in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/ids.h"

namespace qv {

class ObjectIdsInUse {
 public:
  static constexpr std::size_t capacity = std::size_t{1} << 16;

  bool contains(ObjectId id) const {
    const std::uint64_t low = id.value & 0xFFFFu;
    return !bits_.empty() && (bits_[low >> 6] >> (low & 63) & 1u);
  }
  // False when the low 16 bits were in use already.
  bool insert(ObjectId id) {
    if (bits_.empty()) bits_.assign(capacity / 64, 0);
    const std::uint64_t low = id.value & 0xFFFFu;
    std::uint64_t& word = bits_[low >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (low & 63);
    if (word & bit) return false;
    word |= bit;
    ++count_;
    return true;
  }
  void clear() {
    bits_.clear();
    count_ = 0;
  }
  std::size_t size() const { return count_; }
  bool full() const { return count_ == capacity; }

  // A cache beside the project's value: two projects compare equal whatever their caches hold.
  friend bool operator==(const ObjectIdsInUse&, const ObjectIdsInUse&) { return true; }

 private:
  std::vector<std::uint64_t> bits_;  // empty until the first insertion
  std::size_t count_ = 0;
};

}  // namespace qv
