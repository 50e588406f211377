// Phase programs run with every float carried in extended precision together with its
// derivative, for linearisation.
//
// The step loop computes in f32, as the generated programs do. Differences of f32 rates
// lose what the rounding of the signals swallows: a signal of 1e5 leaves a nudge of 1e3
// five digits, and a filter written with coefficients of 1e10 that cancel to 1 leaves
// none; differences of double rates still lose what coefficients of 1e18 swallow. Here
// the same statements run on copies of the areas whose float cells are wide, each
// with its derivatives with respect to chosen values (forward-mode differentiation):
// a slope then comes from the operations themselves and cancels against nothing. The
// parameters are the blocks' f32 values, widened. Branches, limits and min/max follow
// the values, so a slope is that of the branch the model is in. Logic, Q31 and integer
// values, and every operator that is not on floats, follow the language's rules
// unchanged (float operands rounded to f32 where such an operator reads them); a
// derivative cannot pass them, and a run notes when one would have had to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lang/memory.h"
#include "lang/statement.h"
#include "lang/value.h"
#include "analysis/double_quad.h"
#include "analysis/quad.h"

namespace qv {

// The precision of wide runs: long double (64-bit significand on x86-64), so that a
// filter whose coefficients of 1e24 cancel to 1 still keeps its slopes to 1e-7. A loop
// whose poles need more runs again in quadruple precision (analysis/quad.h), and one
// whose poles need more still in double-quadruple (analysis/double_quad.h): every type
// below is a template over the precision S, long double, Quad or DoubleQuad, with the
// long double ones named plainly.
using Wide = long double;

// Derivatives with respect to up to kLanes values at once: one run seeds each lane with
// one value, so that a linearisation walks the programs n / kLanes times, not n.
inline constexpr std::size_t kLanes = 8;

template <class S>
struct BasicLanes {
  std::array<S, kLanes> v{};
  bool any() const {
    for (const S& x : v)
      if (x != S(0)) return true;
    return false;
  }
  friend BasicLanes operator+(const BasicLanes& a, const BasicLanes& b) {
    BasicLanes r;
    for (std::size_t i = 0; i < kLanes; ++i) r.v[i] = a.v[i] + b.v[i];
    return r;
  }
  friend BasicLanes operator-(const BasicLanes& a, const BasicLanes& b) {
    BasicLanes r;
    for (std::size_t i = 0; i < kLanes; ++i) r.v[i] = a.v[i] - b.v[i];
    return r;
  }
  friend BasicLanes operator-(const BasicLanes& a) {
    BasicLanes r;
    for (std::size_t i = 0; i < kLanes; ++i) r.v[i] = -a.v[i];
    return r;
  }
  friend BasicLanes operator*(S k, const BasicLanes& a) {
    BasicLanes r;
    for (std::size_t i = 0; i < kLanes; ++i) r.v[i] = k * a.v[i];
    return r;
  }
  friend BasicLanes operator/(const BasicLanes& a, S k) {
    BasicLanes r;
    for (std::size_t i = 0; i < kLanes; ++i) r.v[i] = a.v[i] / k;
    return r;
  }
};

template <class S>
struct BasicWideValue {
  Value::Kind kind = Value::Kind::Float;
  S f = 0;                  // Float: the value
  BasicLanes<S> d;          // Float: its derivatives
  std::uint32_t bits = 0;   // the payload of the other kinds
  static BasicWideValue of(S v, const BasicLanes<S>& dv = {}) { return {Value::Kind::Float, v, dv, 0}; }
};

// The memory areas with wide float cells. `plain` holds the logic, Q31 and integer
// areas; its float areas stay empty.
template <class S>
struct BasicWideAreas {
  std::vector<BasicWideValue<S>> state_float, memory_float, work_float, commit_float;
  MemoryAreas plain;
};

using Lanes = BasicLanes<Wide>;
using WideValue = BasicWideValue<Wide>;
using WideAreas = BasicWideAreas<Wide>;

// Float(as the double, derivative 0) for a Float; the value itself otherwise.
template <class S = Wide>
BasicWideValue<S> widen(Value v);
// Float rounded to f32 for a Float; the value itself otherwise.
template <class S>
Value narrow(const BasicWideValue<S>& v);
// The value as a float: Bool 1 or 0, Q31 q·2⁻³¹, Integer exactly.
template <class S>
S wide_float(const BasicWideValue<S>& v);

// The contents of `areas`, widened, every derivative 0.
template <class S = Wide>
BasicWideAreas<S> widen(const MemoryAreas& areas);

// One run of `program` (a phase program or a part of one) at phase time t and step dt;
// float-state derivatives land in `d_state` (sized as the float states), the Q31 ones in
// `d_plain`. With `override_slot`
// the work-float slot it names takes the memory-float value instead of its expression,
// as the opened loop of the frequency response needs. `quantized` is set when a float
// with a non-zero derivative reaches an operation that cannot carry it (a conversion to
// Q31 or integer, floor, a store into a logic, Q31 or integer slot). Stops at the first
// strict type error, as the f32 runners do.
template <class S>
RunStatus execute_wide(std::span<const Statement> program, BasicWideAreas<S>& areas,
                       std::vector<BasicWideValue<S>>& d_state, DerivativeAreas& d_plain,
                       const std::optional<WorkFloatOverride>& override_slot, float t, float dt, bool& quantized);

}  // namespace qv
