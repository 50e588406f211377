// Parameter values for test fixtures, one helper per kind.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "model/parameter.h"

namespace qv::test {

inline ParameterValue text(std::string s) { return ParameterValue::string_value(std::move(s)); }
inline ParameterValue real(float f) { return ParameterValue::float_value(f); }
inline ParameterValue integer(std::int32_t i) { return ParameterValue::int_value(i); }

}  // namespace qv::test

namespace qv {
// How failed expectations print a parameter value.
inline void PrintTo(const ParameterValue& v, std::ostream* os) { *os << v.fmt(); }
}  // namespace qv
