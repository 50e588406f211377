// Double-double precision: a value held as the unevaluated sum hi + lo of two doubles
// with |lo| ≤ ½ulp(hi), some 106 bits of significand (u ≈ 2⁻¹⁰⁴ counting the rounding of
// its operations) in double's exponent range. Its operations are a handful of hardware
// ones, inlined, where a Quad operation is a soft-float call: the root locus solves its
// gains' matrices in it, each some five times faster than in quadruple precision, once
// a gain has shown that the two agree (analysis/root_locus.cpp).
//
// Sums and products are exact transformations of doubles (analysis/error_free.h), as
// DoubleQuad's are of Quads; quotients and square roots are corrected by a Newton step.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

#include "analysis/error_free.h"
#include "analysis/quad.h"

namespace qv {

class DoubleDouble {
 public:
  // Uninitialised, as a double is; DoubleDouble() and DoubleDouble{} are 0.
  DoubleDouble() = default;
  // Exact for every built-in type (long double's 64 bits split into two doubles).
  template <class T>
    requires std::is_arithmetic_v<T>
  constexpr DoubleDouble(T v)
      : hi_(static_cast<double>(static_cast<long double>(v))),
        lo_(static_cast<double>(static_cast<long double>(v) - static_cast<long double>(hi_))) {}
  // Rounded to 106 bits (of Quad's 113); beyond double's range, infinite.
  explicit DoubleDouble(Quad v) : hi_(static_cast<double>(v)), lo_(0) {
    if (std::isfinite(hi_)) lo_ = static_cast<double>(v - Quad(hi_));
  }

  template <class T>
    requires std::is_arithmetic_v<T>
  explicit constexpr operator T() const {
    return static_cast<T>(static_cast<long double>(hi_) + static_cast<long double>(lo_));
  }
  explicit operator Quad() const { return Quad(hi_) + Quad(lo_); }

  double hi() const { return hi_; }
  double lo() const { return lo_; }

  DoubleDouble& operator+=(DoubleDouble o) { return *this = *this + o; }
  DoubleDouble& operator-=(DoubleDouble o) { return *this = *this - o; }
  DoubleDouble& operator*=(DoubleDouble o) { return *this = *this * o; }
  DoubleDouble& operator/=(DoubleDouble o) { return *this = *this / o; }

  // Sums and products inlined wherever they stand: a solve's inner loops are little else.
  [[gnu::always_inline]] friend DoubleDouble operator+(DoubleDouble a, DoubleDouble b) {
    const Pair s = two_sum(a.hi_, b.hi_);
    if (!std::isfinite(s.hi)) return DoubleDouble(s.hi);
    const Pair t = two_sum(a.lo_, b.lo_);
    Pair r = fast_two_sum(s.hi, s.lo + t.hi);
    r = fast_two_sum(r.hi, r.lo + t.lo);
    return of(r.hi, r.lo);
  }
  [[gnu::always_inline]] friend DoubleDouble operator-(DoubleDouble a, DoubleDouble b) { return a + (-b); }
  [[gnu::always_inline]] friend DoubleDouble operator*(DoubleDouble a, DoubleDouble b) {
    const Pair p = two_product(a.hi_, b.hi_);
    if (!std::isfinite(p.hi)) return DoubleDouble(p.hi);
    const Pair r = fast_two_sum(p.hi, p.lo + (a.hi_ * b.lo_ + a.lo_ * b.hi_));
    return of(r.hi, r.lo);
  }
  // Three quotients of the leading halves, each of the remainder the one before leaves.
  friend DoubleDouble operator/(DoubleDouble a, DoubleDouble b) {
    const double q1 = a.hi_ / b.hi_;
    if (!std::isfinite(q1) || q1 == 0) return DoubleDouble(q1);
    DoubleDouble r = a - b * DoubleDouble(q1);
    const double q2 = r.hi_ / b.hi_;
    r = r - b * DoubleDouble(q2);
    const double q3 = r.hi_ / b.hi_;
    const Pair q = fast_two_sum(q1, q2);
    return of(q.hi, q.lo) + DoubleDouble(q3);
  }
  friend constexpr DoubleDouble operator-(DoubleDouble a) { return of(-a.hi_, -a.lo_); }
  friend DoubleDouble operator+(DoubleDouble a) { return a; }
  friend bool operator==(DoubleDouble a, DoubleDouble b) { return a.hi_ == b.hi_ && a.lo_ == b.lo_; }
  friend bool operator!=(DoubleDouble a, DoubleDouble b) { return !(a == b); }
  friend bool operator<(DoubleDouble a, DoubleDouble b) { return a.hi_ < b.hi_ || (a.hi_ == b.hi_ && a.lo_ < b.lo_); }
  friend bool operator>(DoubleDouble a, DoubleDouble b) { return b < a; }
  friend bool operator<=(DoubleDouble a, DoubleDouble b) { return a < b || a == b; }
  friend bool operator>=(DoubleDouble a, DoubleDouble b) { return b < a || a == b; }

  // The functions of <cmath> that the eigenvalue solve uses, found by argument-dependent
  // lookup as Quad's are.
  // One Newton step from the double root doubles its digits.
  friend DoubleDouble sqrt(DoubleDouble x) {
    const double s = std::sqrt(x.hi_);
    if (!(x.hi_ > 0) || !std::isfinite(s)) return DoubleDouble(s);
    const Pair square = two_product(s, s);
    const DoubleDouble rest = x - of(square.hi, square.lo);
    const Pair r = fast_two_sum(s, rest.hi_ / (2 * s));
    return of(r.hi, r.lo);
  }
  friend DoubleDouble hypot(DoubleDouble x, DoubleDouble y) {
    x = fabs(x);
    y = fabs(y);
    if (isinf(x) || isinf(y)) return DoubleDouble(std::numeric_limits<double>::infinity());
    if (isnan(x) || isnan(y)) return DoubleDouble(std::numeric_limits<double>::quiet_NaN());
    const DoubleDouble big = x < y ? y : x, small = x < y ? x : y;
    if (big == DoubleDouble(0)) return big;
    const DoubleDouble ratio = small / big;
    return big * sqrt(DoubleDouble(1) + ratio * ratio);
  }
  friend bool signbit(DoubleDouble x) { return std::signbit(x.hi_); }
  friend bool isnan(DoubleDouble x) { return std::isnan(x.hi_); }
  friend bool isinf(DoubleDouble x) { return std::isinf(x.hi_); }
  friend bool isfinite(DoubleDouble x) { return std::isfinite(x.hi_); }
  friend DoubleDouble fabs(DoubleDouble x) { return signbit(x) ? -x : x; }
  friend DoubleDouble abs(DoubleDouble x) { return fabs(x); }

 private:
  using Pair = error_free::Pair<double>;

  static constexpr DoubleDouble of(double hi, double lo) {
    DoubleDouble d{};
    d.hi_ = hi;
    d.lo_ = lo;
    return d;
  }

  static Pair two_sum(double a, double b) { return error_free::two_sum(a, b); }
  static Pair fast_two_sum(double a, double b) { return error_free::fast_two_sum(a, b); }
  // Dekker's split into halves of at most 26 significant bits, where its scaling by 2²⁷
  // stays finite; the library's fused multiply-add beyond.
  static Pair two_product(double a, double b) { return error_free::two_product(a, b, 0x1.000002p27, 0x1p995); }

  double hi_, lo_;
};

}  // namespace qv

template <>
class std::numeric_limits<qv::DoubleDouble> {
  using D = std::numeric_limits<double>;

 public:
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = false;
  static constexpr bool is_exact = false;
  static constexpr bool has_infinity = true;
  static constexpr bool has_quiet_NaN = true;
  static constexpr bool has_signaling_NaN = false;
  static constexpr float_denorm_style has_denorm = denorm_present;
  static constexpr bool has_denorm_loss = false;
  static constexpr float_round_style round_style = round_to_nearest;
  static constexpr bool is_iec559 = false;
  static constexpr bool is_bounded = true;
  static constexpr bool is_modulo = false;
  // What the operations keep, not the 106 bits the pair can hold.
  static constexpr int digits = 104;
  static constexpr int digits10 = 31;
  static constexpr int max_digits10 = 33;
  static constexpr int radix = 2;
  static constexpr int min_exponent = D::min_exponent + 53;
  static constexpr int min_exponent10 = D::min_exponent10 + 16;
  static constexpr int max_exponent = D::max_exponent;
  static constexpr int max_exponent10 = D::max_exponent10;
  static constexpr bool traps = false;
  static constexpr bool tinyness_before = false;

  static constexpr qv::DoubleDouble epsilon() noexcept { return qv::DoubleDouble(0x1p-103); }
  static constexpr qv::DoubleDouble round_error() noexcept { return qv::DoubleDouble(0.5); }
  // Small enough numbers keep their low half normal.
  static constexpr qv::DoubleDouble min() noexcept { return qv::DoubleDouble(D::min() * 0x1p53); }
  static constexpr qv::DoubleDouble denorm_min() noexcept { return min(); }
  static constexpr qv::DoubleDouble max() noexcept { return qv::DoubleDouble(D::max()); }
  static constexpr qv::DoubleDouble lowest() noexcept { return -max(); }
  static constexpr qv::DoubleDouble infinity() noexcept { return qv::DoubleDouble(D::infinity()); }
  static constexpr qv::DoubleDouble quiet_NaN() noexcept { return qv::DoubleDouble(D::quiet_NaN()); }
  static constexpr qv::DoubleDouble signaling_NaN() noexcept { return quiet_NaN(); }
};
