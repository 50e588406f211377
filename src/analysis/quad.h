// Quadruple precision (IEEE binary128: a 113-bit significand, u = 9.6e-35), for the
// linearisation and poles of loops whose entries long double leaves too few digits.
//
// A value type over the compiler's __float128: arithmetic is the compiler's (soft
// float, some fifty times slower than double), the functions below come from
// libquadmath, and std::numeric_limits, std::complex and Eigen (simulation/
// quad_matrix.h) take it as they take a built-in floating type. Conversions from the
// built-in arithmetic types are implicit and exact; conversions back are explicit.
#pragma once

#include <limits>
#include <type_traits>

namespace qv {

class Quad {
 public:
  __extension__ typedef __float128 Raw;

  // Uninitialised, as a double is; Quad() and Quad{} are 0.
  Quad() = default;
  template <class T>
    requires std::is_arithmetic_v<T>
  constexpr Quad(T v) : v_(static_cast<Raw>(v)) {}

  template <class T>
    requires std::is_arithmetic_v<T>
  explicit constexpr operator T() const {
    return static_cast<T>(v_);
  }

  constexpr Quad& operator+=(Quad o) { return v_ += o.v_, *this; }
  constexpr Quad& operator-=(Quad o) { return v_ -= o.v_, *this; }
  constexpr Quad& operator*=(Quad o) { return v_ *= o.v_, *this; }
  constexpr Quad& operator/=(Quad o) { return v_ /= o.v_, *this; }
  friend constexpr Quad operator+(Quad a, Quad b) { return of(a.v_ + b.v_); }
  friend constexpr Quad operator-(Quad a, Quad b) { return of(a.v_ - b.v_); }
  friend constexpr Quad operator*(Quad a, Quad b) { return of(a.v_ * b.v_); }
  friend constexpr Quad operator/(Quad a, Quad b) { return of(a.v_ / b.v_); }
  friend constexpr Quad operator-(Quad a) { return of(-a.v_); }
  friend constexpr Quad operator+(Quad a) { return a; }
  friend constexpr bool operator==(Quad a, Quad b) { return a.v_ == b.v_; }
  friend constexpr bool operator!=(Quad a, Quad b) { return a.v_ != b.v_; }
  friend constexpr bool operator<(Quad a, Quad b) { return a.v_ < b.v_; }
  friend constexpr bool operator>(Quad a, Quad b) { return a.v_ > b.v_; }
  friend constexpr bool operator<=(Quad a, Quad b) { return a.v_ <= b.v_; }
  friend constexpr bool operator>=(Quad a, Quad b) { return a.v_ >= b.v_; }

  // The functions of <cmath> that the linearisation and the eigenvalue solve use, found
  // by argument-dependent lookup beside the std ones (and only for a Quad argument).
  friend Quad sqrt(Quad x) { return of(library_sqrt(x.v_)); }
  friend Quad sin(Quad x) { return of(library_sin(x.v_)); }
  friend Quad cos(Quad x) { return of(library_cos(x.v_)); }
  friend Quad log(Quad x) { return of(library_log(x.v_)); }
  friend Quad pow(Quad x, Quad y) { return of(library_pow(x.v_, y.v_)); }
  friend Quad floor(Quad x) { return of(library_floor(x.v_)); }
  friend Quad trunc(Quad x) { return of(library_trunc(x.v_)); }
  friend Quad fmod(Quad x, Quad y) { return of(library_fmod(x.v_, y.v_)); }
  friend Quad hypot(Quad x, Quad y) { return of(library_hypot(x.v_, y.v_)); }
  // x·y + z rounded once.
  friend Quad fma(Quad x, Quad y, Quad z) { return of(library_fma(x.v_, y.v_, z.v_)); }
  friend bool signbit(Quad x) { return library_signbit(x.v_); }
  friend constexpr bool isnan(Quad x) { return x.v_ != x.v_; }
  friend constexpr bool isinf(Quad x) { return !isnan(x) && isnan(x - x); }
  friend constexpr bool isfinite(Quad x) { return !isnan(x - x); }
  friend Quad fabs(Quad x) { return signbit(x) ? -x : x; }
  friend Quad abs(Quad x) { return fabs(x); }

 private:
  static constexpr Quad of(Raw v) {
    Quad q{};
    q.v_ = v;
    return q;
  }

  // libquadmath's (analysis/quad.cpp).
  static Raw library_sqrt(Raw x);
  static Raw library_sin(Raw x);
  static Raw library_cos(Raw x);
  static Raw library_log(Raw x);
  static Raw library_pow(Raw x, Raw y);
  static Raw library_floor(Raw x);
  static Raw library_trunc(Raw x);
  static Raw library_fmod(Raw x, Raw y);
  static Raw library_hypot(Raw x, Raw y);
  static Raw library_fma(Raw x, Raw y, Raw z);
  static bool library_signbit(Raw x);

  Raw v_;
};

}  // namespace qv

template <>
class std::numeric_limits<qv::Quad> {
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
  static constexpr bool is_iec559 = true;
  static constexpr bool is_bounded = true;
  static constexpr bool is_modulo = false;
  static constexpr int digits = 113;
  static constexpr int digits10 = 33;
  static constexpr int max_digits10 = 36;
  static constexpr int radix = 2;
  static constexpr int min_exponent = -16381;
  static constexpr int min_exponent10 = -4931;
  static constexpr int max_exponent = 16384;
  static constexpr int max_exponent10 = 4932;
  static constexpr bool traps = false;
  static constexpr bool tinyness_before = false;

  // long double shares binary128's exponent range, so its powers of two carry over.
  static constexpr qv::Quad epsilon() noexcept { return qv::Quad(0x1p-112L); }
  static constexpr qv::Quad round_error() noexcept { return qv::Quad(0.5L); }
  static constexpr qv::Quad min() noexcept { return qv::Quad(std::numeric_limits<long double>::min()); }
  static constexpr qv::Quad denorm_min() noexcept { return min() * epsilon(); }
  // (2 − 2⁻¹¹²)·2¹⁶³⁸³, from long double's (2 − 2⁻⁶³)·2¹⁶³⁸³ in two exact steps.
  static constexpr qv::Quad max() noexcept {
    return qv::Quad(std::numeric_limits<long double>::max()) - qv::Quad(0x1p16271L) + qv::Quad(0x1p16320L);
  }
  static constexpr qv::Quad lowest() noexcept { return -max(); }
  static constexpr qv::Quad infinity() noexcept { return qv::Quad(std::numeric_limits<long double>::infinity()); }
  static constexpr qv::Quad quiet_NaN() noexcept { return qv::Quad(std::numeric_limits<long double>::quiet_NaN()); }
  static constexpr qv::Quad signaling_NaN() noexcept { return quiet_NaN(); }
};
