// The samples of one traced signal, in one of two layouts:
//   - (time, value) pairs, for series built sample by sample (live streams, copies);
//   - recorded: four bytes a value on a time axis that every series of a run shares.
// A run's probes give values that fit 32 bits exactly (an f32 widened, an integer, a
// Q31 number, a logic 0 or 1) at f32 times, so a recorded series reads back the very
// doubles the pairs would hold, at a quarter of their size.
//
// TraceSpan is a view of either layout; readers take one and never see the difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <compare>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace qv {

struct TraceSample {
  double time = 0;
  double value = 0;
  friend bool operator==(const TraceSample&, const TraceSample&) = default;
};

// How a recorded value sits in its 32 bits.
enum class SampleCoding : std::uint8_t {
  Float32,  // the bits of an f32
  Int32,    // a signed integer
  Q31,      // a signed integer q, read as q·2⁻³¹
};

inline double decode_sample(SampleCoding coding, std::uint32_t cell) {
  switch (coding) {
    case SampleCoding::Int32: return static_cast<double>(static_cast<std::int32_t>(cell));
    case SampleCoding::Q31: return static_cast<double>(static_cast<std::int32_t>(cell)) * 0x1p-31;
    case SampleCoding::Float32: break;
  }
  float f;
  std::memcpy(&f, &cell, sizeof f);
  return static_cast<double>(f);
}

inline std::uint32_t float_cell(float f) {
  std::uint32_t cell;
  std::memcpy(&cell, &f, sizeof cell);
  return cell;
}

// The times of a run's samples, one per step, shared by its recorded series.
using TimeAxis = std::vector<float>;

// Random access to the samples of a TraceSpan or TraceSeries, by value.
template <class Store>
class SampleIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = TraceSample;
  using difference_type = std::ptrdiff_t;
  using reference = TraceSample;
  using pointer = void;
  SampleIterator() = default;
  SampleIterator(const Store* store, std::size_t i) : store_(store), i_(static_cast<difference_type>(i)) {}
  TraceSample operator*() const { return (*store_)[static_cast<std::size_t>(i_)]; }
  struct Arrow {
    TraceSample sample;
    const TraceSample* operator->() const { return &sample; }
  };
  Arrow operator->() const { return {**this}; }
  TraceSample operator[](difference_type n) const { return (*store_)[static_cast<std::size_t>(i_ + n)]; }
  SampleIterator& operator++() { return ++i_, *this; }
  SampleIterator operator++(int) { return {store_, static_cast<std::size_t>(i_++)}; }
  SampleIterator& operator--() { return --i_, *this; }
  SampleIterator operator--(int) { return {store_, static_cast<std::size_t>(i_--)}; }
  SampleIterator& operator+=(difference_type n) { return i_ += n, *this; }
  SampleIterator& operator-=(difference_type n) { return i_ -= n, *this; }
  friend SampleIterator operator+(SampleIterator a, difference_type n) { return a += n; }
  friend SampleIterator operator+(difference_type n, SampleIterator a) { return a += n; }
  friend SampleIterator operator-(SampleIterator a, difference_type n) { return a -= n; }
  friend difference_type operator-(const SampleIterator& a, const SampleIterator& b) { return a.i_ - b.i_; }
  friend bool operator==(const SampleIterator& a, const SampleIterator& b) { return a.i_ == b.i_; }
  friend auto operator<=>(const SampleIterator& a, const SampleIterator& b) { return a.i_ <=> b.i_; }
  std::size_t index() const { return static_cast<std::size_t>(i_); }

 private:
  const Store* store_ = nullptr;
  difference_type i_ = 0;
};

// A read-only view of a series' samples (of either layout), valid while the store is
// not changed.
class TraceSpan {
 public:
  using iterator = SampleIterator<TraceSpan>;
  using value_type = TraceSample;

  TraceSpan() = default;
  TraceSpan(std::span<const TraceSample> samples) : samples_(samples.data()), size_(samples.size()) {}
  TraceSpan(const std::vector<TraceSample>& samples) : TraceSpan(std::span<const TraceSample>(samples)) {}
  TraceSpan(const float* times, const std::uint32_t* cells, std::size_t size, SampleCoding coding)
      : times_(times), cells_(cells), size_(size), coding_(coding) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double time(std::size_t i) const { return samples_ ? samples_[i].time : static_cast<double>(times_[i]); }
  double value(std::size_t i) const { return samples_ ? samples_[i].value : decode_sample(coding_, cells_[i]); }
  TraceSample operator[](std::size_t i) const { return {time(i), value(i)}; }
  TraceSample front() const { return (*this)[0]; }
  TraceSample back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }
  // Samples [begin, begin + count).
  TraceSpan subspan(std::size_t begin, std::size_t count) const {
    TraceSpan s = *this;
    if (s.samples_) s.samples_ += begin;
    if (s.times_) s.times_ += begin, s.cells_ += begin;
    s.size_ = count;
    return s;
  }

  // The pairs, for a span of that layout; null for a recorded one.
  const TraceSample* pairs() const { return samples_; }
  // Recorded layout: its times, value cells and coding.
  const float* times() const { return times_; }
  const std::uint32_t* cells() const { return cells_; }
  SampleCoding coding() const { return coding_; }
  // Where the samples live: spans of the same store at the same place agree.
  const void* data() const { return samples_ ? static_cast<const void*>(samples_) : cells_; }

  // The same samples (compared as pairs), whatever the layouts.
  friend bool operator==(const TraceSpan& a, const TraceSpan& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  }

 private:
  const TraceSample* samples_ = nullptr;
  const float* times_ = nullptr;
  const std::uint32_t* cells_ = nullptr;
  std::size_t size_ = 0;
  SampleCoding coding_ = SampleCoding::Float32;
};

class TraceSeries {
 public:
  using iterator = SampleIterator<TraceSeries>;
  using const_iterator = iterator;
  using value_type = TraceSample;

  TraceSeries() = default;
  TraceSeries(std::vector<TraceSample> samples) : samples_(std::move(samples)) {}
  TraceSeries(std::initializer_list<TraceSample> samples) : samples_(samples) {}
  // An empty recorded series on `axis`: its sample i is at axis[i].
  static TraceSeries on_axis(std::shared_ptr<const TimeAxis> axis, SampleCoding coding) {
    TraceSeries s;
    s.axis_ = std::move(axis);
    s.coding_ = coding;
    return s;
  }

  std::size_t size() const { return axis_ ? cells_.size() : samples_.size(); }
  bool empty() const { return size() == 0; }
  // Samples the series has room for before its storage grows.
  std::size_t capacity() const { return axis_ ? cells_.capacity() : samples_.capacity(); }
  TraceSample operator[](std::size_t i) const {
    return axis_ ? TraceSample{static_cast<double>((*axis_)[i]), decode_sample(coding_, cells_[i])} : samples_[i];
  }
  TraceSample at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("TraceSeries::at");
    return (*this)[i];
  }
  TraceSample front() const { return (*this)[0]; }
  TraceSample back() const { return (*this)[size() - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }
  TraceSpan span() const {
    return axis_ ? TraceSpan(axis_->data(), cells_.data(), cells_.size(), coding_) : TraceSpan(samples_);
  }
  operator TraceSpan() const { return span(); }
  const void* data() const { return span().data(); }

  // Recorded layout: the shared axis (null for pairs), and appending one value whose
  // time the axis already holds.
  const TimeAxis* axis() const { return axis_.get(); }
  SampleCoding coding() const { return coding_; }
  void append_cell(std::uint32_t cell) { cells_.push_back(cell); }

  // Appends a pair; a recorded series becomes one of pairs first.
  void push_back(const TraceSample& sample) { pairs().push_back(sample); }
  void reserve(std::size_t n) {
    if (axis_) cells_.reserve(n);
    else samples_.reserve(n);
  }
  // Empty, of pairs.
  void clear() { *this = TraceSeries(); }
  // Keeps the first n samples.
  void truncate(std::size_t n) {
    if (axis_) cells_.resize(std::min(n, cells_.size()));
    else samples_.resize(std::min(n, samples_.size()));
  }
  // The pairs, a recorded series turned into pairs first.
  std::vector<TraceSample>& pairs() {
    if (axis_) {
      std::vector<TraceSample> samples(begin(), end());
      *this = TraceSeries(std::move(samples));
    }
    return samples_;
  }
  // Bytes the series holds of its own (the shared axis not counted).
  std::size_t own_bytes() const {
    return samples_.capacity() * sizeof(TraceSample) + cells_.capacity() * sizeof(std::uint32_t);
  }

  // Removes the samples `remove` holds true for; a recorded series stays recorded when
  // only its tail goes.
  template <class Pred>
  friend std::size_t erase_if(TraceSeries& s, Pred remove) {
    const std::size_t n = s.size();
    std::size_t first = 0;
    while (first < n && !remove(s[first])) ++first;
    std::size_t rest = first;
    while (rest < n && remove(s[rest])) ++rest;
    if (rest == n) {
      s.truncate(first);
      return n - first;
    }
    return std::erase_if(s.pairs(), remove);
  }

  // The same samples, whatever the layouts.
  friend bool operator==(const TraceSeries& a, const TraceSeries& b) { return a.span() == b.span(); }
  friend bool operator==(const TraceSeries& a, const std::vector<TraceSample>& b) {
    return a.span() == TraceSpan(b);
  }

 private:
  std::vector<TraceSample> samples_;
  std::shared_ptr<const TimeAxis> axis_;
  std::vector<std::uint32_t> cells_;
  SampleCoding coding_ = SampleCoding::Float32;
};

}  // namespace qv
