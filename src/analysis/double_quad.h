// Double-quadruple precision: a value held as the unevaluated sum hi + lo of two Quads
// with |lo| ≤ ½ulp(hi), some 226 bits of significand (u ≈ 2⁻²²⁰ counting the rounding
// of its operations), for the poles of loops whose entries quadruple precision leaves too
// few digits: two derivative filters of T = 1e-7 make entries of 1e40 whose rounding in
// quadruple precision still moves the dominant poles by 1e-5.
//
// Sums and products are exact transformations of Quads (Knuth's two-sum, a fused
// multiply-add for the product's low half); quotients and square roots are corrected by
// a Newton step. sin, cos, log, pow and fmod have no such form here: they are the Quad
// functions of hi, good to quadruple precision only, and each call is counted
// (`quad_function_calls`), so that a linearisation that met one knows its entries are
// no better than quadruple precision and keeps the Quad ones.
#pragma once

#include <cstddef>
#include <limits>
#include <type_traits>

#include "analysis/quad.h"

namespace qv {

class DoubleQuad {
 public:
  // Uninitialised, as a double is; DoubleQuad() and DoubleQuad{} are 0.
  DoubleQuad() = default;
  template <class T>
    requires std::is_arithmetic_v<T>
  constexpr DoubleQuad(T v) : hi_(v), lo_(0) {}
  constexpr DoubleQuad(Quad v) : hi_(v), lo_(0) {}

  template <class T>
    requires std::is_arithmetic_v<T>
  explicit constexpr operator T() const {
    return static_cast<T>(hi_ + lo_);
  }
  explicit constexpr operator Quad() const { return hi_ + lo_; }

  Quad hi() const { return hi_; }
  Quad lo() const { return lo_; }

  DoubleQuad& operator+=(DoubleQuad o) { return *this = *this + o; }
  DoubleQuad& operator-=(DoubleQuad o) { return *this = *this - o; }
  DoubleQuad& operator*=(DoubleQuad o) { return *this = *this * o; }
  DoubleQuad& operator/=(DoubleQuad o) { return *this = *this / o; }
  friend DoubleQuad operator+(DoubleQuad a, DoubleQuad b);
  friend DoubleQuad operator-(DoubleQuad a, DoubleQuad b) { return a + (-b); }
  friend DoubleQuad operator*(DoubleQuad a, DoubleQuad b);
  friend DoubleQuad operator/(DoubleQuad a, DoubleQuad b);
  friend DoubleQuad operator-(DoubleQuad a) { return of(-a.hi_, -a.lo_); }
  friend DoubleQuad operator+(DoubleQuad a) { return a; }
  friend bool operator==(DoubleQuad a, DoubleQuad b) { return a.hi_ == b.hi_ && a.lo_ == b.lo_; }
  friend bool operator!=(DoubleQuad a, DoubleQuad b) { return !(a == b); }
  friend bool operator<(DoubleQuad a, DoubleQuad b) { return a.hi_ < b.hi_ || (a.hi_ == b.hi_ && a.lo_ < b.lo_); }
  friend bool operator>(DoubleQuad a, DoubleQuad b) { return b < a; }
  friend bool operator<=(DoubleQuad a, DoubleQuad b) { return a < b || a == b; }
  friend bool operator>=(DoubleQuad a, DoubleQuad b) { return b < a || a == b; }

  // The functions of <cmath> that the linearisation and the eigenvalue solve use, found
  // by argument-dependent lookup as Quad's are.
  friend DoubleQuad sqrt(DoubleQuad x);
  friend DoubleQuad hypot(DoubleQuad x, DoubleQuad y);
  friend DoubleQuad floor(DoubleQuad x);
  friend DoubleQuad trunc(DoubleQuad x) { return signbit(x) ? -floor(-x) : floor(x); }
  friend bool signbit(DoubleQuad x) { return signbit(x.hi_); }
  friend bool isnan(DoubleQuad x) { return isnan(x.hi_); }
  friend bool isinf(DoubleQuad x) { return isinf(x.hi_); }
  friend bool isfinite(DoubleQuad x) { return isfinite(x.hi_); }
  friend DoubleQuad fabs(DoubleQuad x) { return signbit(x) ? -x : x; }
  friend DoubleQuad abs(DoubleQuad x) { return fabs(x); }
  // Quadruple precision only (counted).
  friend DoubleQuad sin(DoubleQuad x) { return counted(sin(x.hi_)); }
  friend DoubleQuad cos(DoubleQuad x) { return counted(cos(x.hi_)); }
  friend DoubleQuad log(DoubleQuad x) { return counted(log(x.hi_)); }
  friend DoubleQuad pow(DoubleQuad x, DoubleQuad y) { return counted(pow(x.hi_, y.hi_)); }
  friend DoubleQuad fmod(DoubleQuad x, DoubleQuad y) { return counted(fmod(Quad(x), Quad(y))); }

  // Calls on this thread of the functions above that are good to quadruple precision only.
  static std::size_t quad_function_calls();

 private:
  static constexpr DoubleQuad of(Quad hi, Quad lo) {
    DoubleQuad d{};
    d.hi_ = hi;
    d.lo_ = lo;
    return d;
  }
  static DoubleQuad counted(Quad v);

  Quad hi_, lo_;
};

}  // namespace qv

template <>
class std::numeric_limits<qv::DoubleQuad> {
  using Q = std::numeric_limits<qv::Quad>;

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
  // What the operations keep, not the 226 bits the pair can hold.
  static constexpr int digits = 220;
  static constexpr int digits10 = 66;
  static constexpr int max_digits10 = 68;
  static constexpr int radix = 2;
  static constexpr int min_exponent = Q::min_exponent + 113;
  static constexpr int min_exponent10 = Q::min_exponent10 + 34;
  static constexpr int max_exponent = Q::max_exponent;
  static constexpr int max_exponent10 = Q::max_exponent10;
  static constexpr bool traps = false;
  static constexpr bool tinyness_before = false;

  static constexpr qv::DoubleQuad epsilon() noexcept { return qv::DoubleQuad(qv::Quad(0x1p-110L) * qv::Quad(0x1p-110L)); }
  static qv::DoubleQuad round_error() noexcept { return qv::DoubleQuad(0.5L); }
  // Small enough numbers keep their low half normal.
  static qv::DoubleQuad min() noexcept { return qv::DoubleQuad(Q::min() * qv::Quad(0x1p113L)); }
  static qv::DoubleQuad denorm_min() noexcept { return min(); }
  static qv::DoubleQuad max() noexcept { return qv::DoubleQuad(Q::max()); }
  static qv::DoubleQuad lowest() noexcept { return -max(); }
  static qv::DoubleQuad infinity() noexcept { return qv::DoubleQuad(Q::infinity()); }
  static qv::DoubleQuad quiet_NaN() noexcept { return qv::DoubleQuad(Q::quiet_NaN()); }
  static qv::DoubleQuad signaling_NaN() noexcept { return quiet_NaN(); }
};
