// Eigenvalues of a linearised model, each with a bound on how far it may lie from the
// model's own.
//
// The model's matrix comes from wide runs (analysis/wide_evaluation.h), its entries
// good to a few units in the last place of their precision. A stiff loop makes its slow
// poles sensitive to that last place: a derivative filter (s + 1)²/(Ts + 1)² written
// as a second-order block has entries of 1/T⁴ whose rounding moves the dominant poles
// by about u/T², so rounding the matrix to double (u = 1.1e-16) moves them further than
// the loop's own figures allow once T is below 1e-5, and long double (u = 5.4e-20)
// leaves them short of six digits from T = 1e-6 down. So every eigenvalue carries a
// bound, and the Poles pane shows the digits the bound leaves.
//
// The solve runs in double, which is fast, and bounds the eigenvalues by norms: the
// Schur form is exact for a matrix within about n·u·‖A‖ of the given one. Where that
// leaves an eigenvalue fewer digits than kHeldRelative asks, and the matrix is small
// enough (kWideSolveLimit states), the solve runs again in long double with the Schur
// vectors, bounding entry by entry: the residual of the computed invariant subspaces,
// summed in quadruple precision, measures the solve's own error (and corrects a single
// eigenvalue by its two-sided Rayleigh quotient), and the entries' errors count as they
// lie, which a norm overstates by orders of magnitude on a stiff loop's graded matrix.
// Where even that falls short, the entries themselves are the limit: poles_at_snapshot
// then measures the model again in quadruple precision (u = 9.6e-35, up to
// kQuadSolveLimit states) and solves it the same way in that precision, which holds one
// filter 1e8 times faster than the loop to far more digits than the pane shows. Two
// such filters in cascade make entries of 1e40 in a rank-one pattern whose rounding in
// quadruple precision still moves the slow poles by up to 1e-5; such a model is
// measured and solved once more in double-quadruple precision (u ≈ 2⁻²²¹, up to
// kDoubleQuadSolveLimit states), unless its runs met a function that precision does not
// compute (analysis/double_quad.h).
//
// Each bound is that of the eigenvalue's cluster (analysis/eigenvalue_clusters.h): a
// single eigenvalue apart from the others is bounded to the first order and the second,
// eigenvalues that coincide or crowd (a critically damped loop's double pole, identical
// filters in cascade, a chain of like lags) together, moving with the k-th root of the
// perturbation as a Jordan block of k does. The bound holds for each of them: the
// cluster's eigenvalues lie within it. Only a cluster that no join sets apart has an
// infinite bound.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "analysis/poles.h"
#include "analysis/wide_evaluation.h"
#include "base/result.h"

namespace qv {

// The eigenvalues `bounded_eigenvalues` tries to hold to this fraction of their size
// (of 1 for those below 1 in size), solving in long double when double does not.
inline constexpr double kHeldRelative = 1e-6;
// Matrices of up to this many states are solved in long double where double falls
// short; the long double solve is about ten times slower, and a root locus solves once
// per gain.
inline constexpr std::size_t kWideSolveLimit = 64;
// Models of up to this many states are measured and solved in quadruple precision where
// long double does not hold their eigenvalues: a
// soft-float solve, about five times slower than the long double one (some 40 ms at 32
// states), which the Poles pane and each gain of a root locus then pay.
inline constexpr std::size_t kQuadSolveLimit = 64;
// Models of up to this many states are measured and solved in double-quadruple
// precision where quadruple does not hold their eigenvalues: some thirty times slower
// again (some 0.6 s at 32 states).
inline constexpr std::size_t kDoubleQuadSolveLimit = 32;

// Whether every eigenvalue's bound is within kHeldRelative of its size (of 1 below 1).
bool all_held(std::span<const Pole> poles);

// The eigenvalues of the real n×n matrix `data` (row-major), as `eigenvalues` gives
// them, each with its error bound. Fails as `eigenvalues` fails. Without `wide_solve`,
// from the double solve alone, however far its bounds fall short.
Result<std::vector<Pole>> bounded_eigenvalues(std::span<const Wide> data, std::size_t n, bool wide_solve = true);
// The same from entries measured in quadruple precision, solved in it.
Result<std::vector<Pole>> bounded_eigenvalues(std::span<const Quad> data, std::size_t n);
// The eigenvalues alone from entries measured in quadruple precision, solved in it,
// without the bounds (each infinite, but for those the balancing isolates): for the root
// locus, which draws its gains' poles and shows no bound, at a fraction of the cost.
Result<std::vector<Pole>> unbounded_eigenvalues(std::span<const Quad> data, std::size_t n);
// The same from the long double entries, solved in long double.
Result<std::vector<Pole>> unbounded_eigenvalues(std::span<const Wide> data, std::size_t n);
// The eigenvalues alone from entries measured in quadruple precision, rounded to
// double-double (analysis/double_double.h) and solved in it: some five times faster
// than `unbounded_eigenvalues`, for the root locus's gains once one of them has shown
// that the two agree. Fails on entries beyond double's range.
Result<std::vector<Pole>> double_double_eigenvalues(std::span<const Quad> data, std::size_t n);
// The same from entries measured in double-quadruple precision, solved in it.
Result<std::vector<Pole>> bounded_eigenvalues(std::span<const DoubleQuad> data, std::size_t n);
// The eigenvalues alone from them: for the root locus's check of its quadruple solve.
Result<std::vector<Pole>> unbounded_eigenvalues(std::span<const DoubleQuad> data, std::size_t n);

}  // namespace qv
