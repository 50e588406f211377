#include "analysis/double_quad.h"

#include "analysis/error_free.h"

namespace qv {
namespace {

thread_local std::size_t quad_calls = 0;

using Pair = error_free::Pair<Quad>;
using error_free::fast_two_sum;
using error_free::two_sum;

// Dekker's split into halves of at most 57 significant bits each, for magnitudes whose
// scaling by 2⁵⁷ stays finite: the library's fused multiply-add, which sets and restores
// the rounding mode at every call, is several times slower.
constexpr Quad kSplitter = Quad(0x1p57L) + Quad(1);
constexpr Quad kSplitLimit = Quad(0x1p16000L);
Pair two_product(Quad a, Quad b) { return error_free::two_product(a, b, kSplitter, kSplitLimit); }

}  // namespace

std::size_t DoubleQuad::quad_function_calls() { return quad_calls; }

DoubleQuad DoubleQuad::counted(Quad v) {
  ++quad_calls;
  return DoubleQuad(v);
}

DoubleQuad operator+(DoubleQuad a, DoubleQuad b) {
  const Pair s = two_sum(a.hi_, b.hi_);
  if (!isfinite(s.hi)) return DoubleQuad(s.hi);
  const Pair t = two_sum(a.lo_, b.lo_);
  Pair r = fast_two_sum(s.hi, s.lo + t.hi);
  r = fast_two_sum(r.hi, r.lo + t.lo);
  return DoubleQuad::of(r.hi, r.lo);
}

DoubleQuad operator*(DoubleQuad a, DoubleQuad b) {
  const Pair p = two_product(a.hi_, b.hi_);
  if (!isfinite(p.hi)) return DoubleQuad(p.hi);
  const Pair r = fast_two_sum(p.hi, p.lo + (a.hi_ * b.lo_ + a.lo_ * b.hi_));
  return DoubleQuad::of(r.hi, r.lo);
}

// Three quotients of the leading halves, each of the remainder the one before leaves.
DoubleQuad operator/(DoubleQuad a, DoubleQuad b) {
  const Quad q1 = a.hi_ / b.hi_;
  if (!isfinite(q1) || q1 == Quad(0)) return DoubleQuad(q1);
  DoubleQuad r = a - b * DoubleQuad(q1);
  const Quad q2 = r.hi_ / b.hi_;
  r = r - b * DoubleQuad(q2);
  const Quad q3 = r.hi_ / b.hi_;
  const Pair q = fast_two_sum(q1, q2);
  return DoubleQuad::of(q.hi, q.lo) + DoubleQuad(q3);
}

// One Newton step from the Quad root doubles its digits.
DoubleQuad sqrt(DoubleQuad x) {
  const Quad s = sqrt(x.hi_);
  if (!(x.hi_ > Quad(0)) || !isfinite(s)) return DoubleQuad(s);
  const Pair square = two_product(s, s);
  const DoubleQuad rest = x - DoubleQuad::of(square.hi, square.lo);
  const Pair r = fast_two_sum(s, rest.hi_ / (Quad(2) * s));
  return DoubleQuad::of(r.hi, r.lo);
}

DoubleQuad hypot(DoubleQuad x, DoubleQuad y) {
  x = fabs(x);
  y = fabs(y);
  if (isinf(x) || isinf(y)) return std::numeric_limits<DoubleQuad>::infinity();
  if (isnan(x) || isnan(y)) return std::numeric_limits<DoubleQuad>::quiet_NaN();
  const DoubleQuad big = x < y ? y : x, small = x < y ? x : y;
  if (big == DoubleQuad(0)) return big;
  const DoubleQuad ratio = small / big;
  return big * sqrt(DoubleQuad(1) + ratio * ratio);
}

// hi + lo can pass an integer only where hi is one: |lo| stays below half of hi's ulp.
DoubleQuad floor(DoubleQuad x) {
  const Quad f = floor(x.hi_);
  if (f != x.hi_) return DoubleQuad(f);
  const Pair r = fast_two_sum(f, floor(x.lo_));
  return DoubleQuad::of(r.hi, r.lo);
}

}  // namespace qv
