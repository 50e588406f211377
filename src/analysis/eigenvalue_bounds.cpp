#include "analysis/eigenvalue_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Core>

namespace qv {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Each other cluster is given this fraction less than the room its discs have, so that
// scales found to a few digits still keep them clear.
constexpr double kSlack = 1e-3;
// The cluster's own radius is guessed, the others given the room it leaves, and the
// guess raised by this factor while the radius that follows exceeds it.
constexpr double kGuessGrowth = 2;
constexpr int kGuesses = 4;

// Σ_j ε·ν_j/r^(j+1) over j = 0 … k − 1 (ν_0 = 1), summed in logarithms.
double resolvent_sum(double epsilon, const std::vector<double>& powers, double r) {
  const double log_epsilon = std::log(epsilon), log_r = std::log(r);
  double sum = std::exp(log_epsilon - log_r);
  for (std::size_t j = 0; j < powers.size(); ++j)
    if (powers[j] > 0) sum += std::exp(log_epsilon + std::log(powers[j]) - static_cast<double>(j + 2) * log_r);
  return sum;
}

// The largest ε whose radius is r: 1/Σ_j ν_j/r^(j+1).
double henrici_epsilon(double r, const std::vector<double>& powers) {
  if (!(r > 0)) return 0;
  if (powers.empty()) return r;
  return 1 / resolvent_sum(1, powers, r);
}

// Solves (I − K)·s = g in place (`a` = I − K, `g` becomes s) for K ≥ 0 and g ≥ 0 by
// elimination without pivoting. On such a matrix every step adds terms of one sign but
// on the diagonal, so couplings that span a hundred orders of magnitude (a loop's lags
// beside filters 1e6 times faster, whose entries of 1/T² reach the lags' vectors) keep
// each entry of s to the digits of its largest term, where partial pivoting takes the
// pivots by size and cancels the small entries into negative ones. False where a pivot
// is not positive: K's spectral radius is not below 1, and s ≥ g + K·s has no solution.
bool m_matrix_solve(Eigen::MatrixXd& a, Eigen::VectorXd& g) {
  const Eigen::Index m = a.rows();
  for (Eigen::Index k = 0; k < m; ++k) {
    const double pivot = a(k, k);
    if (!(pivot > 0) || !std::isfinite(pivot)) return false;
    for (Eigen::Index i = k + 1; i < m; ++i) {
      const double factor = a(i, k) / pivot;  // at most 0
      if (factor == 0) continue;
      for (Eigen::Index j = k + 1; j < m; ++j) a(i, j) -= factor * a(k, j);
      g(i) -= factor * g(k);
    }
  }
  for (Eigen::Index i = m; i-- > 0;) {
    double sum = g(i);
    for (Eigen::Index j = i + 1; j < m; ++j) sum -= a(i, j) * g(j);
    g(i) = sum / a(i, i);
    if (!(g(i) >= 0) || !std::isfinite(g(i))) return false;
  }
  return true;
}

}  // namespace

double henrici_radius(double epsilon, const std::vector<double>& powers) {
  if (std::isnan(epsilon)) return kInfinity;
  if (epsilon <= 0) return 0;
  if (std::isinf(epsilon)) return kInfinity;
  if (powers.empty()) return epsilon;
  // In x = ln r the sum f(x) = Σ_j ε·ν_j·e^(−(j+1)·x) is convex and falling: Newton's
  // steps from a point left of the root (f > 1) rise to it without passing it.
  std::vector<double> logs{std::log(epsilon)};
  for (double nu : powers) {
    if (std::isnan(nu) || std::isinf(nu)) return kInfinity;
    logs.push_back(nu > 0 ? std::log(epsilon) + std::log(nu) : -kInfinity);
  }
  const auto sum = [&](double x, double* slope) {
    double f = 0, df = 0;
    for (std::size_t j = 0; j < logs.size(); ++j) {
      const double term = std::exp(logs[j] - static_cast<double>(j + 1) * x);
      f += term;
      df -= static_cast<double>(j + 1) * term;
    }
    if (slope) *slope = df;
    return f;
  };
  // Between x = ln ε, where the first term alone is 1, and the x where each term is at
  // most 1/k, halved to within a factor of 2, then Newton's steps from its left end.
  const double k = static_cast<double>(logs.size());
  double lo = logs[0], hi = std::log(k) + logs[0];
  for (std::size_t j = 1; j < logs.size(); ++j)
    hi = std::max(hi, (std::log(k) + logs[j]) / static_cast<double>(j + 1));
  for (int i = 0; i < 200 && hi - lo > std::log(2.0); ++i) {
    const double mid = (lo + hi) / 2;
    (sum(mid, nullptr) > 1 ? lo : hi) = mid;
  }
  double x = lo;
  for (int i = 0; i < 100; ++i) {
    double slope = 0;
    const double f = sum(x, &slope);
    if (!(f > 1)) break;
    const double step = (f - 1) / -slope;
    if (!(step > 1e-14 * std::max(1.0, std::abs(x)))) break;
    x = std::min(x + step, hi);
  }
  // x lies at or just below the root: raised until the sum is at most 1, hi at most.
  double r = std::exp(x) * (1 + 1e-12);
  for (int i = 0; i < 40 && sum(std::log(r), nullptr) > 1; ++i) r *= 1 + 1e-9 * std::ldexp(1.0, i);
  return std::min(r, std::exp(hi));
}

ClusterRegions cluster_regions(const ClusterCoupling& c) {
  const std::size_t n = c.centres.size(), p = c.powers.size();
  const auto at = [p](std::size_t i, std::size_t j) { return i * p + j; };
  const bool rank_one = c.coupling.empty();
  const auto coupling = [&](std::size_t i, std::size_t j) {
    return rank_one ? c.rows[i] * c.columns[j] : c.coupling[at(i, j)];
  };
  // How far apart two clusters' eigenvalues lie, at the closest.
  std::vector<std::vector<std::size_t>> members(p);
  for (std::size_t i = 0; i < n; ++i) members[c.cluster[i]].push_back(i);
  const auto distance = [&](std::size_t i, std::size_t j) {
    const double dx = std::abs(c.centres[i].real() - c.centres[j].real());
    const double dy = std::abs(c.centres[i].imag() - c.centres[j].imag());
    const double d = dx < 1e150 && dy < 1e150 ? std::sqrt(dx * dx + dy * dy) : std::hypot(dx, dy);
    return std::isnan(d) ? 0.0 : d;
  };
  const auto apart = [&](std::size_t a, std::size_t b) {
    double least = kInfinity;
    for (std::size_t i : members[a])
      for (std::size_t j : members[b]) least = std::min(least, distance(i, j));
    return least;
  };

  // Whether two clusters alone can be set apart: some scale s of the second leaves the
  // discs of both, with ε_a = c_aa + c_ab·s and ε_b = c_bb + c_ba/s, clear of each other.
  const auto pair_apart = [&](std::size_t a, std::size_t b) {
    const double d = apart(a, b), ab = coupling(a, b), ba = coupling(b, a);
    const auto clear = [&](double s) {
      return henrici_radius(coupling(a, a) + ab * s, c.powers[a]) +
                 henrici_radius(coupling(b, b) + ba / s, c.powers[b]) <
             d;
    };
    if (!(ab > 0 && ba > 0)) return clear(ab > 0 ? 1e-300 : 1e300);
    // Two single eigenvalues: ε_a + ε_b is least at s = √(c_ba/c_ab).
    if (c.powers[a].empty() && c.powers[b].empty())
      return coupling(a, a) + coupling(b, b) + 2 * std::sqrt(ab) * std::sqrt(ba) < d;
    // About the geometric balance of the two couplings, where singletons do best.
    const double middle = std::sqrt(ba) / std::sqrt(ab);
    if (clear(middle)) return true;
    for (int step = -40; step <= 40; ++step)
      if (clear(middle * std::pow(10.0, step / 2.0))) return true;
    return false;
  };

  ClusterRegions out{std::vector<double>(p, kInfinity), std::vector<std::vector<ClusterRegions::Meeting>>(p)};
  std::vector<double> allowed(p), scale(p);
  for (std::size_t own = 0; own < p; ++own) {
    const double diagonal = coupling(own, own);
    const double least = henrici_radius(diagonal, c.powers[own]);
    // A pair that no scale sets apart keeps the cluster from standing apart whatever the
    // others do: it joins them, unless only the other's own discs reach it (that one
    // joins its neighbours).
    for (std::size_t j = 0; j < p; ++j) {
      if (j == own || pair_apart(own, j)) continue;
      const double d = apart(own, j);
      if (henrici_radius(coupling(j, j), c.powers[j]) >= d / 2 && least < d / 2) continue;
      out.meets[own].push_back({j, d});
    }
    if (!out.meets[own].empty()) continue;

    // Σ_{L ≠ own, J} ‖H_JL‖·s_L, the others' coupling into J at their scales.
    const auto others_into = [&](std::size_t j, double weighted_columns) {
      if (rank_one) return c.rows[j] * std::max(weighted_columns - c.columns[j] * scale[j], 0.0);
      double sum = 0;
      for (std::size_t l = 0; l < p; ++l)
        if (l != own && l != j && scale[l] != 0) sum += coupling(j, l) * scale[l];
      return sum;
    };
    // The guess of the cluster's own radius, raised while the radius that follows exceeds it.
    double guess = kGuessGrowth * least, nearest = kInfinity;
    for (std::size_t j = 0; j < p; ++j)
      if (j != own) nearest = std::min(nearest, apart(own, j));
    for (int attempt = 0; attempt < kGuesses; ++attempt) {
      // The most ε each other cluster may have for its discs to keep clear of the guess.
      bool room = true;
      for (std::size_t j = 0; j < p && room; ++j) {
        if (j == own) continue;
        const double gap = apart(own, j) - guess;
        allowed[j] = gap > 0 ? henrici_epsilon(gap * (1 - kSlack), c.powers[j]) : 0;
        room = allowed[j] > coupling(j, j);
      }
      if (!room) break;
      // The least scales s_J (s_own = 1) with c_JJ + (c_J,own + Σ c_JL·s_L)/s_J ≤ allowed_J.
      std::fill(scale.begin(), scale.end(), 0.0);
      scale[own] = 1;
      bool solved = true;
      if (rank_one) {
        // s_J = r_J·c_own/(allowed_J·(1 − σ)) with σ = Σ c_JJ/allowed_J.
        double sigma = 0;
        for (std::size_t j = 0; j < p; ++j)
          if (j != own) sigma += coupling(j, j) / allowed[j];
        solved = sigma < 1;
        for (std::size_t j = 0; j < p && solved; ++j)
          if (j != own) scale[j] = c.rows[j] * c.columns[own] / (allowed[j] * (1 - sigma)) * (1 + kSlack / 10);
      } else {
        // s = (I − K)⁻¹·g over the others, K_JL = c_JL/(allowed_J − c_JJ) and
        // g_J = c_J,own/(allowed_J − c_JJ): the least solution, where K's spectral radius
        // is below 1 (the check of the regions below catches any other).
        std::vector<std::size_t> others;
        for (std::size_t j = 0; j < p; ++j)
          if (j != own) others.push_back(j);
        const auto m = static_cast<Eigen::Index>(others.size());
        Eigen::MatrixXd system(m, m);
        Eigen::VectorXd driven(m);
        for (Eigen::Index a = 0; a < m; ++a) {
          const std::size_t j = others[static_cast<std::size_t>(a)];
          const double gap = allowed[j] - coupling(j, j);
          driven(a) = coupling(j, own) / gap;
          for (Eigen::Index b = 0; b < m; ++b)
            system(a, b) = a == b ? 1.0 : -coupling(j, others[static_cast<std::size_t>(b)]) / gap;
        }
        solved = system.allFinite() && driven.allFinite() && m_matrix_solve(system, driven);
        for (Eigen::Index a = 0; a < m && solved; ++a)
          scale[others[static_cast<std::size_t>(a)]] = driven(a) * (1 + kSlack / 10);
      }
      if (!solved) break;
      // The regions these scales give: the cluster's own and each other's, apart or not.
      double epsilon = diagonal, columns = 0;
      for (std::size_t j = 0; j < p; ++j)
        if (j != own && scale[j] != 0) {
          epsilon += coupling(own, j) * scale[j];
          if (rank_one) columns += c.columns[j] * scale[j];
        }
      const double radius = henrici_radius(epsilon, c.powers[own]);
      bool clear = true;
      for (std::size_t j = 0; j < p && clear; ++j) {
        if (j == own) continue;
        const double into = scale[j] == 0 ? 0 : (coupling(j, own) + others_into(j, columns)) / scale[j];
        clear = radius + henrici_radius(coupling(j, j) + into, c.powers[j]) < apart(own, j);
      }
      if (clear) {
        out.radius[own] = radius;
        break;
      }
      if (!(radius > guess) || !(radius < nearest)) break;
      guess = kGuessGrowth * radius;
    }
    // Otherwise it fails through the others alone, and waits for them to be joined.
  }
  return out;
}

}  // namespace qv
