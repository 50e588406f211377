// The eigenvalues of a matrix from its real Schur form, each bounded by the inclusion
// region of its cluster (analysis/eigenvalue_bounds.h).
//
// The Schur form is made triangular and block-diagonalised by clusters of eigenvalues,
// starting from single ones: X⁻¹·A·X = D + H. What the solve and the entries leave out, H,
// is bounded by norms in double (the Schur form is exact for a matrix within about
// n·u·‖A‖ of the given one) and, with the Schur vectors, entry by entry in wider
// precisions, from the residual A·X − X·D summed in quadruple precision: a stiff loop's
// graded matrix keeps its slow poles to the digits its entries hold. Clusters that no
// scaling sets apart are joined, the nearest first, until each stands apart; a single
// eigenvalue is then bounded to the first order, a cluster of k with the k-th root of
// its perturbation, as a Jordan block moves.
#pragma once

#include <limits>
#include <vector>

#include <Eigen/Core>

#include "analysis/poles.h"
#include "analysis/quad_matrix.h"

namespace qv {

template <typename S>
using SchurMatrix = Eigen::Matrix<S, Eigen::Dynamic, Eigen::Dynamic>;

// The rounding of one operation in S: half the distance from 1 to the next number.
template <typename S>
inline constexpr S kUnitRoundoff = std::numeric_limits<S>::epsilon() / 2;
template <>
inline constexpr DoubleQuad kUnitRoundoff<DoubleQuad> = DoubleQuad(Quad(0x1p-111L) * Quad(0x1p-110L));

// The eigenvalues of `block` from its real Schur form `t` in S, with `q` its Schur
// vectors (bounded entry by entry) or none (by norms, double only), `entry_error` the
// relative accuracy of the block's entries: in the order of t's diagonal, a complex pair
// as two entries, positive imaginary part first; each bound holds for the eigenvalues
// of its cluster, or is infinite.
template <typename S>
std::vector<Pole> clustered_eigenvalues(const SchurMatrix<S>& block, const SchurMatrix<S>& t, const SchurMatrix<S>* q,
                                        double entry_error);

extern template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<double>&, const SchurMatrix<double>&,
                                                        const SchurMatrix<double>*, double);
extern template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<long double>&,
                                                        const SchurMatrix<long double>&,
                                                        const SchurMatrix<long double>*, double);
extern template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<Quad>&, const SchurMatrix<Quad>&,
                                                        const SchurMatrix<Quad>*, double);
extern template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<DoubleQuad>&, const SchurMatrix<DoubleQuad>&,
                                                        const SchurMatrix<DoubleQuad>*, double);

}  // namespace qv
