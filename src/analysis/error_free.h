// Error-free transformations: a sum or product of two floating-point numbers as its
// rounded value and the error of that rounding, exactly, on which the double-word types
// build (DoubleDouble of doubles, analysis/double_double.h; DoubleQuad of Quads,
// analysis/double_quad.h).
#pragma once

#include <cmath>

namespace qv::error_free {

template <class T>
struct Pair {
  T hi, lo;
};

// a + b exactly, as a rounded sum and its error (Knuth's two-sum).
template <class T>
Pair<T> two_sum(T a, T b) {
  const T s = a + b;
  const T bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// The same where |a| ≥ |b| (or a is 0).
template <class T>
Pair<T> fast_two_sum(T a, T b) {
  const T s = a + b;
  return {s, b - (s - a)};
}

// a·b exactly. Where a, b and their product lie below `limit` in magnitude, from
// Dekker's split of each into two halves by `splitter` (2^⌈p/2⌉ + 1 for p bits, its
// scaling finite below `limit`), whose products are exact; beyond, with the fused
// multiply-add.
template <class T>
Pair<T> two_product(T a, T b, T splitter, T limit) {
  using std::fabs;
  using std::fma;
  const T p = a * b;
  if (!(fabs(a) < limit && fabs(b) < limit && fabs(p) < limit)) return {p, fma(a, b, -p)};
  const auto split = [&](T v) {
    const T c = splitter * v;
    const T high = c - (c - v);
    return Pair<T>{high, v - high};
  };
  const Pair<T> x = split(a), y = split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

}  // namespace qv::error_free
