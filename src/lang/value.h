// Value: the runtime value of the block language, and its four conversions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/arithmetic.h"

namespace qv {

// A small copyable tagged value: Float (32-bit IEEE), Bool, Q31 (raw signed 32-bit
// fixed point, value raw · 2⁻³¹) or Integer (signed 32-bit). The kinds keep the
// language's tag order. A default Value (all zero bits) is Float(0.0).
//
// It is one 64-bit word, the payload in the low half and the kind above it, so that
// storing a Value is a single store: a later load of the whole Value (as compiled
// programs make) is then forwarded from it instead of waiting for two partial stores.
// A Float is then its payload zero-extended: making one from a float takes no shift.
class Value {
 public:
  enum class Kind : std::uint8_t { Float, Bool, Q31, Integer };

  constexpr Value() = default;
  static constexpr Value float_value(float f) { return Value(Kind::Float, std::bit_cast<std::uint32_t>(f)); }
  static constexpr Value bool_value(bool b) { return Value(Kind::Bool, b ? 1u : 0u); }
  static constexpr Value q31_value(std::int32_t raw) { return Value(Kind::Q31, static_cast<std::uint32_t>(raw)); }
  static constexpr Value integer_value(std::int32_t i) {
    return Value(Kind::Integer, static_cast<std::uint32_t>(i));
  }

  constexpr Kind kind() const { return static_cast<Kind>(word_ >> 32); }
  constexpr bool is_float() const { return kind() == Kind::Float; }
  constexpr bool is_bool() const { return kind() == Kind::Bool; }
  constexpr bool is_q31() const { return kind() == Kind::Q31; }
  constexpr bool is_integer() const { return kind() == Kind::Integer; }

  // Payloads; meaningful for the matching kind only.
  constexpr float as_float() const { return std::bit_cast<float>(bits()); }
  constexpr bool as_bool() const { return bits() != 0; }
  constexpr std::int32_t as_q31() const { return static_cast<std::int32_t>(bits()); }
  constexpr std::int32_t as_integer() const { return static_cast<std::int32_t>(bits()); }
  constexpr std::uint32_t bits() const { return static_cast<std::uint32_t>(word_); }
  // Where the payload lies within a Value: compiled programs read the payload of a
  // Value of known kind as a plain 32-bit cell.
  static constexpr std::size_t payload_offset();

  // To float: Bool 1.0/0.0, Q31 q·2⁻³¹ and Integer rounded to the nearest float.
  float to_float() const {
    switch (kind()) {
      case Kind::Float: return as_float();
      case Kind::Bool: return bits() ? 1.0f : 0.0f;
      case Kind::Q31: return arith::q31_to_float(as_q31());
      case Kind::Integer: return arith::integer_to_float(as_integer());
    }
    return 0.0f;
  }
  // To Q31: Integer i is the raw value i (not i · 1.0); Float scaled by 2³¹, truncated
  // and saturated (NaN 0); Bool true is the largest Q31.
  std::int32_t to_q31() const {
    switch (kind()) {
      case Kind::Float: return arith::float_to_q31(as_float());
      case Kind::Bool: return bits() ? arith::kQ31Max : 0;
      case Kind::Q31:
      case Kind::Integer: return as_integer();
    }
    return 0;
  }
  // To integer: raw values as they are; Float truncated and saturated (NaN 0); Bool 1/0.
  std::int32_t to_integer() const {
    switch (kind()) {
      case Kind::Float: return arith::float_to_integer(as_float());
      case Kind::Bool: return bits() ? 1 : 0;
      case Kind::Q31:
      case Kind::Integer: return as_integer();
    }
    return 0;
  }
  // Truth: Float false only for ±0.0 (NaN is true); the others true when non-zero.
  bool truth() const {
    if (kind() == Kind::Float) return (bits() & 0x7FFFFFFFu) != 0;
    return bits() != 0;
  }

  // The text form used in messages: Float(1.5), Bool(true), Q31(1073741824), Integer(-3).
  std::string text() const;

  // Identity: same kind and the same payload bits (an identical NaN is equal to itself).
  // This is not the language's `==`, which the evaluator implements.
  friend constexpr bool operator==(Value a, Value b) { return a.word_ == b.word_; }

 private:
  constexpr Value(Kind k, std::uint32_t bits)
      : word_(std::uint64_t{static_cast<std::uint8_t>(k)} << 32 | bits) {}
  std::uint64_t word_ = 0;
};

static_assert(std::endian::native == std::endian::little, "the payload is the word's low half");
constexpr std::size_t Value::payload_offset() { return 0; }

std::string_view kind_name(Value::Kind k);  // "Float", "Bool", "Q31", "Integer"

// Shortest decimal text that reads back as the same number, with at least one
// fractional digit (1.0, -0.0), in exponent form when the magnitude is at least 1e16
// or non-zero and below 1e-4 (1e-5, 1.5e16); "NaN", "inf", "-inf".
std::string float_text(float value);
std::string float_text(double value);

// The block-language parameters of a block, by exact name. The same map type as
// the evaluator's VariableEnv, so set_variable works on both.
using ParameterValues = std::map<std::string, Value, std::less<>>;

}  // namespace qv
