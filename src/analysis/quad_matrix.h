// Eigen's traits of Quad (analysis/quad.h), DoubleQuad (analysis/double_quad.h) and
// DoubleDouble (analysis/double_double.h), so that its matrices, decompositions and
// Schur form take them as scalars.
#pragma once

#include <Eigen/Core>

#include "analysis/double_double.h"
#include "analysis/double_quad.h"
#include "analysis/quad.h"

// The generic base takes epsilon and the largest and lowest values from
// std::numeric_limits<qv::Quad>. A specialisation must be visible before Eigen first instantiates
// a matrix of its scalar.
template <>
struct Eigen::NumTraits<qv::Quad> : Eigen::GenericNumTraits<qv::Quad> {
  enum {
    // Lets Eigen allocate entries without constructing them, so a new matrix holds indeterminate
    // values until it is written.
    RequireInitialization = 0,
    // Soft-float operations, each a call.
    ReadCost = 1,
    AddCost = 20,
    MulCost = 20
  };
  // Eigen's default tolerance in approximate comparisons such as isApprox: some 5000 times
  // epsilon, 2⁻¹¹² or about 1.9e-34.
  static inline qv::Quad dummy_precision() { return qv::Quad(1e-30L); }
  static inline int digits10() { return std::numeric_limits<qv::Quad>::digits10; }
  static inline int digits() { return std::numeric_limits<qv::Quad>::digits; }
};

template <>
struct Eigen::NumTraits<qv::DoubleQuad> : Eigen::GenericNumTraits<qv::DoubleQuad> {
  enum {
    RequireInitialization = 0,
    ReadCost = 2,
    // Twenty times Quad's costs: Eigen weighs these when choosing whether to store a subexpression
    // or compute it again.
    AddCost = 400,
    MulCost = 400
  };
  // 1e-60, the square of Quad's tolerance.
  static inline qv::DoubleQuad dummy_precision() { return qv::DoubleQuad(qv::Quad(1e-30L) * qv::Quad(1e-30L)); }
  static inline int digits10() { return std::numeric_limits<qv::DoubleQuad>::digits10; }
  static inline int digits() { return std::numeric_limits<qv::DoubleQuad>::digits; }
};

template <>
struct Eigen::NumTraits<qv::DoubleDouble> : Eigen::GenericNumTraits<qv::DoubleDouble> {
  enum {
    RequireInitialization = 0,
    ReadCost = 2,
    AddCost = 20,
    MulCost = 20
  };
  static inline qv::DoubleDouble dummy_precision() { return qv::DoubleDouble(1e-28); }
  static inline int digits10() { return std::numeric_limits<qv::DoubleDouble>::digits10; }
  static inline int digits() { return std::numeric_limits<qv::DoubleDouble>::digits; }
};
