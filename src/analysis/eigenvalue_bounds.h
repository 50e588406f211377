// Inclusion regions of the eigenvalues of a matrix block-diagonalised by clusters.
//
// A similarity X⁻¹AX = D + H with D = diag(D_1, …, D_p), each D_I upper triangular
// (its diagonal the computed eigenvalues of a cluster I, its strictly upper part N_I),
// and H what the computation leaves out (the rounding of the matrix's entries and of
// the solve). By the block Gershgorin theorem every eigenvalue λ of A has, for some I,
//   σ_min(D_I − λ) ≤ ε_I = Σ_J ‖H_IJ‖·s_J/s_I
// for any positive scales s (a diagonal similarity by blocks). For a triangular block,
// σ_min(D_I − λ) ≤ ε puts λ within r of one of its diagonal entries, r the root of
//   Σ_{m<k} ε·ν_m / r^(m+1) = 1,  ν_m = ‖|N_I|^m‖    (k the cluster's size)
// as (D_I − λ)⁻¹ = Σ_m ((Λ − λ)⁻¹·N_I)^m·(Λ − λ)⁻¹ entry by entry (Henrici's theorem),
// so that a cluster of k eigenvalues that coincide moves with the k-th root of ε, as a
// Jordan block does, and a single eigenvalue by ε. Where the discs of a cluster meet
// those of no other, they hold exactly its k eigenvalues (the regions of tH for t from 0
// to 1 lie within those of H, and the eigenvalues move continuously). The scales trade
// the cluster's own region against the others': with s_I = 1 and each other s_J as small
// as keeps J's discs clear of I's, I's bound is ‖H_II‖ and a term of the second order in
// H, Σ_J ‖H_IJ‖·‖H_JI‖ over J's room, while the other discs grow as far as they may.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace qv {

// The r of Henrici's theorem for a triangular block whose strictly upper part N has
// ‖|N|^m‖ = powers[m − 1] (m = 1 … k − 1, k the block's size), perturbed by up to
// `epsilon` in norm: rounded up.
double henrici_radius(double epsilon, const std::vector<double>& powers);

struct ClusterCoupling {
  std::vector<std::complex<double>> centres;  // per eigenvalue: the diagonal of D
  std::vector<std::size_t> cluster;           // per eigenvalue: its cluster, 0 … p − 1
  std::vector<std::vector<double>> powers;    // per cluster: bounds on ‖|N_I|^m‖₂, m = 1 … k − 1
  std::vector<double> coupling;               // p × p, row-major: a bound on ‖H_IJ‖₂
  // Where `coupling` is empty, the bound is of rank one: ‖H_IJ‖₂ ≤ rows[I]·columns[J].
  std::vector<double> rows, columns;
};

struct ClusterRegions {
  // Per cluster: the radius of the discs about its eigenvalues that hold it alone, or
  // infinity where no scale sets them apart from the others.
  std::vector<double> radius;
  // Per cluster without a radius: the clusters it cannot be set apart from even with the
  // others left out, through its own discs or their coupling, and how far they lie;
  // joined to them, it may stand apart. Not those whose own discs alone reach it: they
  // join their neighbours.
  struct Meeting {
    std::size_t other;
    double distance;
  };
  std::vector<std::vector<Meeting>> meets;
};

ClusterRegions cluster_regions(const ClusterCoupling& c);

}  // namespace qv
