// The scalar arithmetic of the block language, exact to the bit: the value
// conversions, Q31 fixed point (saturating and wrapping), wrapping 32-bit integers
// and the float rules that differ from plain C++ operators. Shared by the
// evaluator, the compiled programs and the code that checks them; the generated
// Rust source must compute the same results.
//
// Everything is done in 64-bit or unsigned arithmetic with explicit saturation,
// so no expression here has undefined behaviour for any input.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qv::arith {

inline constexpr std::int32_t kQ31Max = std::numeric_limits<std::int32_t>::max();  //  1 − 2⁻³¹
inline constexpr std::int32_t kQ31Min = std::numeric_limits<std::int32_t>::min();  // −1.0

constexpr std::int32_t saturate_i32(std::int64_t v) {
  return v > kQ31Max ? kQ31Max : v < kQ31Min ? kQ31Min : static_cast<std::int32_t>(v);
}

// ---- Conversions ----------------------------------------------------------------

// x · 2³¹ truncated toward zero, saturated; NaN gives 0. The product is exact in double.
inline std::int32_t float_to_q31(float x) {
  const double scaled = static_cast<double>(x) * 2147483648.0;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483647.0) return kQ31Max;
  if (scaled <= -2147483648.0) return kQ31Min;
  return static_cast<std::int32_t>(scaled);
}

// q · 2⁻³¹ rounded to the nearest float: the int-to-float rounding is the only one,
// the scaling by a power of two is exact.
inline float q31_to_float(std::int32_t q) { return static_cast<float>(q) * 0x1p-31f; }

// Truncated toward zero, saturated to the 32-bit range; NaN gives 0.
inline std::int32_t float_to_integer(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0f) return kQ31Max;
  if (x <= -2147483648.0f) return kQ31Min;
  return static_cast<std::int32_t>(x);
}

inline float integer_to_float(std::int32_t i) { return static_cast<float>(i); }

// ---- Q31 ------------------------------------------------------------------------

constexpr std::int32_t q31_add_sat(std::int32_t a, std::int32_t b) {
  return saturate_i32(std::int64_t{a} + std::int64_t{b});
}
constexpr std::int32_t q31_sub_sat(std::int32_t a, std::int32_t b) {
  return saturate_i32(std::int64_t{a} - std::int64_t{b});
}
constexpr std::int32_t q31_add_wrap(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t q31_sub_wrap(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// (a · b) >> 31 in 64 bits (rounding toward −∞), low 32 bits kept: (−1)·(−1) wraps to −1.
constexpr std::int32_t q31_mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>((std::int64_t{a} * std::int64_t{b}) >> 31);
}

// (a · 2³¹) / b truncated toward zero and clamped; a zero divisor gives the maximum.
constexpr std::int32_t q31_div(std::int32_t a, std::int32_t b) {
  if (b == 0) return kQ31Max;
  return saturate_i32((std::int64_t{a} * (std::int64_t{1} << 31)) / std::int64_t{b});
}

// ---- Integers (two's complement, wrapping) ----------------------------------------

constexpr std::int32_t integer_add(std::int32_t a, std::int32_t b) { return q31_add_wrap(a, b); }
constexpr std::int32_t integer_sub(std::int32_t a, std::int32_t b) { return q31_sub_wrap(a, b); }
constexpr std::int32_t integer_neg(std::int32_t a) {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
}

constexpr int shift_count(std::int32_t n) { return n < 0 ? 0 : n > 31 ? 31 : n; }
// Bits shifted out are dropped.
constexpr std::int32_t integer_shl(std::int32_t a, std::int32_t n) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << shift_count(n));
}
// Arithmetic: the sign bit is copied.
constexpr std::int32_t integer_shr(std::int32_t a, std::int32_t n) { return a >> shift_count(n); }

// ---- Floats -----------------------------------------------------------------------

// Sign bit flipped, also for zeros and NaN.
inline float float_neg(float x) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) ^ 0x80000000u); }

// IEEE minNum/maxNum: a NaN operand yields the other operand; −0 orders below +0,
// so the result never depends on the order of the operands.
inline float float_min(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
inline float float_max(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// Remainder of the division truncated toward zero; sign of the dividend; x % 0 is NaN.
inline float float_mod(float a, float b) { return std::fmod(a, b); }

// x to the power y. The exponents an optimising compiler turns into plain arithmetic
// (2 → x·x, −1 → 1/x, 0.5 → |√x| with −∞ giving +∞, ±0 → 1, 1 → x) take that form
// whatever the value of x, as the generated code writes them: the C library's powf is
// not correctly rounded where these are. Every other exponent goes to powf.
inline float float_pow(float x, float y) {
  if (y == 2.0f) return x * x;
  if (y == -1.0f) return 1.0f / x;
  if (y == 0.5f) return x == -std::numeric_limits<float>::infinity() ? std::numeric_limits<float>::infinity()
                                                                       : std::fabs(std::sqrt(x));
  if (y == 0.0f) return 1.0f;
  if (y == 1.0f) return x;
  return std::pow(x, y);
}

}  // namespace qv::arith
