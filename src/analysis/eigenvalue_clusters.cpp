#include "analysis/eigenvalue_clusters.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <type_traits>
#include <vector>

#include "analysis/cluster_arithmetic.h"
#include "analysis/cluster_bounds.h"
#include "analysis/cluster_form.h"
#include "analysis/eigenvalue_bounds.h"
#include "model/ids.h"

namespace qv::clusters {
namespace {

// Clusters are joined until each stands apart from the others; a cluster still meeting
// others after this many rounds is left unresolved.
constexpr int kJoiningRounds = 12;
// Each round joins the clusters that meet within this many times the distance of the
// nearest two that do: a cluster that eigenvalues far away meet only through the
// ill-conditioned vectors of a crowd near them may stand apart once that crowd is one.
constexpr double kNearestJoins = 1000;

// The eigenvalues of the triangular form, each with a bound from the region of its
// cluster: the distance to the farthest of the cluster's eigenvalues plus the radius of
// their discs, so that every eigenvalue the region holds lies within it. Clusters start
// as single eigenvalues; `coupling` bounds H for a partition.
template <typename S, typename Coupling>
std::vector<Pole> bounded_by_clusters(const TriangularForm<S>& form, Coupling& coupling) {
  const Index n = form.size();
  // Eigenvalues that the solve gives as one (to a few units of its last place) start as
  // one cluster: the recurrence for v would divide by nothing.
  std::vector<std::size_t> of(at(n));
  std::vector<S> sizes(at(n));
  for (Index i = 0; i < n; ++i) sizes[at(i)] = abs(form.u()(i, i));
  for (Index i = 0; i < n; ++i) {
    of[at(i)] = at(i);
    const std::complex<S> lambda = form.u()(i, i);
    for (Index j = 0; j < i; ++j) {
      const std::complex<S> other = form.u()(j, j);
      const S tolerance = S(16 * n) * kUnitRoundoff<S> * std::max(sizes[at(i)], sizes[at(j)]);
      if (abs(lambda.real() - other.real()) > tolerance || abs(lambda.imag() - other.imag()) > tolerance) continue;
      if (abs(lambda - other) <= tolerance) {
        of[at(i)] = of[at(j)];
        break;
      }
    }
  }
  Partition part(of);
  std::vector<bool> changed(at(n), true);
  Decoupling<S> dc(form);
  ClusterCoupling c;
  ClusterRegions regions;
  for (int round = 0;; ++round) {
    dc.update(part, changed);
    c = coupling(dc, part, changed);
    regions = cluster_regions(c);

    // Union–find over the clusters, each root its smallest.
    std::vector<std::size_t> root(part.count());
    for (std::size_t i = 0; i < root.size(); ++i) root[i] = i;
    const auto find = [&](std::size_t i) {
      while (root[i] != i) i = root[i] = root[root[i]];
      return i;
    };
    bool joined = false;
    const auto join = [&](std::size_t i, std::size_t j) {
      const std::size_t a = find(i), b = find(j);
      if (a != b) root[std::max(a, b)] = std::min(a, b), joined = true;
    };
    double nearest_meeting = std::numeric_limits<double>::infinity();
    for (const std::vector<ClusterRegions::Meeting>& meets : regions.meets)
      for (const ClusterRegions::Meeting& m : meets) nearest_meeting = std::min(nearest_meeting, m.distance);
    for (std::size_t i = 0; i < part.count(); ++i)
      for (const ClusterRegions::Meeting& m : regions.meets[i])
        if (!(m.distance > kNearestJoins * nearest_meeting)) join(i, m.other);
    // Clusters that fail only through others, with none of those joined: each joins the
    // nearest, so that every round joins some.
    if (!joined)
      for (std::size_t i = 0; i < part.count(); ++i) {
        if (!std::isinf(regions.radius[i])) continue;
        std::size_t nearest = i;
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t a : part.members[i])
          for (std::size_t b = 0; b < c.centres.size(); ++b)
            if (part.cluster[b] != i && std::abs(c.centres[a] - c.centres[b]) < least)
              least = std::abs(c.centres[a] - c.centres[b]), nearest = part.cluster[b];
        if (nearest != i) join(i, nearest);
      }
    if (!joined || round + 1 == kJoiningRounds) break;
    // The eigenvalues of the clusters that took in others change; the rest keep theirs.
    std::vector<std::size_t> parts(part.count(), 0);
    for (std::size_t i = 0; i < part.count(); ++i) ++parts[find(i)];
    for (std::size_t i = 0; i < of.size(); ++i) {
      of[i] = find(part.cluster[i]);
      changed[i] = parts[of[i]] > 1;
    }
    part = Partition(of);
    of = part.cluster;
  }

  std::vector<Pole> out;
  for (Index k = 0; k < n; ++k) {
    const std::size_t own = part.cluster[at(k)];
    const std::complex<double> centre = c.centres[at(k)];
    double spread = 0;
    for (std::size_t m : part.members[own]) spread = std::max(spread, std::abs(centre - c.centres[m]));
    double error = regions.radius[own] + spread + 2 * kUnitRoundoff<double> * std::abs(centre);
    if (std::isnan(error)) error = std::numeric_limits<double>::infinity();
    Pole pole{centre.real(), centre.imag(), error};
    // The exact eigenvalues come in conjugate pairs: a real one of the Schur form stays
    // real, and the second of a pair is the first's conjugate, each with the tighter of
    // the two bounds moved over.
    if (form.u()(k, k).imag() == S(0)) {
      pole.error += std::abs(pole.im);
      pole.im = 0;
    } else if (form.second_of_pair(k)) {
      Pole& first = out.back();
      const double moved = pole.error + std::abs(std::complex<double>(first.re, first.im) - std::conj(centre));
      first.error = std::min(first.error, moved);
      pole = {first.re, -first.im, first.error};
    }
    out.push_back(pole);
  }
  return out;
}

}  // namespace
}  // namespace qv::clusters

namespace qv {

using clusters::bounded_by_clusters;
using clusters::ComponentwiseBounds;
using clusters::NormwiseBounds;
using clusters::TriangularForm;

template <typename S>
std::vector<Pole> clustered_eigenvalues(const SchurMatrix<S>& block, const SchurMatrix<S>& t, const SchurMatrix<S>* q,
                                        double entry_error) {
  const TriangularForm<S> form(t, q);
  if constexpr (std::is_same_v<S, double>) {
    if (!q) {
      NormwiseBounds coupling(block, form, entry_error);
      return bounded_by_clusters(form, coupling);
    }
  }
  if (!q) invariant_failure("clustered_eigenvalues: a wide solve needs its Schur vectors");
  ComponentwiseBounds<S> coupling(block, form, entry_error);
  return bounded_by_clusters(form, coupling);
}

template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<double>&, const SchurMatrix<double>&,
                                                 const SchurMatrix<double>*, double);
template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<long double>&, const SchurMatrix<long double>&,
                                                 const SchurMatrix<long double>*, double);
template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<Quad>&, const SchurMatrix<Quad>&,
                                                 const SchurMatrix<Quad>*, double);
template std::vector<Pole> clustered_eigenvalues(const SchurMatrix<DoubleQuad>&, const SchurMatrix<DoubleQuad>&,
                                                 const SchurMatrix<DoubleQuad>*, double);

}  // namespace qv
