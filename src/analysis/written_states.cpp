// The write of states the step keeps a part of: its rates, and the poles of the flow
// it follows.
#include "analysis/written_states.h"

#include <cmath>
#include <complex>
#include <limits>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <unsupported/Eigen/MatrixFunctions>

#include "analysis/eigenvalues.h"
#include "analysis/step_map.h"

namespace qv {
namespace {

using Real = long double;
using LongComplex = std::complex<Real>;
using RealMatrix = Eigen::Matrix<Real, Eigen::Dynamic, Eigen::Dynamic>;
using ComplexMatrix = Eigen::Matrix<LongComplex, Eigen::Dynamic, Eigen::Dynamic>;

// Eigenvectors this far from independent (the condition of their matrix) carry ln(W)
// no longer.
constexpr Real kDependent = 1e8L;

// ln(μ) and ln(μ)/(μ − 1), the latter 1 at μ = 1, both to the digits of μ − 1 near 1.
std::pair<LongComplex, LongComplex> rates_of(LongComplex mu) {
  const LongComplex u = mu - LongComplex(1);
  if (std::abs(u) < Real(1e-4)) {
    // ln(1 + u)/u = 1 − u/2 + u²/3 − u³/4 + u⁴/5, good to u⁵ ≈ 1e-20.
    const LongComplex ratio = Real(1) - u * (Real(0.5) - u * (Real(1) / 3 - u * (Real(0.25) - u / Real(5))));
    return {u * ratio, ratio};
  }
  const LongComplex log = std::log(mu);
  return {log, log / u};
}

// A flow over a step whose matrix norm (T·‖J₀‖₁) passes this is a stiff loop's, beyond
// what the exponential keeps to long double.
constexpr Real kWidestFlow = 1e3L;

}  // namespace

template <class S>
bool write_rates(const BasicWideMatrix<S>& w, BasicWideMatrix<S>& log_w, BasicWideMatrix<S>& phi) {
  const Eigen::Index k = w.rows();
  RealMatrix real(k, k);
  for (Eigen::Index r = 0; r < k; ++r)
    for (Eigen::Index c = 0; c < k; ++c) real(r, c) = static_cast<Real>(w(r, c));
  if (!real.allFinite()) return false;
  log_w.resize(k, k);
  phi.resize(k, k);
  if (k == 1) {
    if (!(real(0, 0) > 0)) return false;
    const auto [log, ratio] = rates_of(LongComplex(real(0, 0)));
    log_w(0, 0) = S(log.real());
    phi(0, 0) = S(ratio.real());
    return true;
  }
  const Eigen::EigenSolver<RealMatrix> solver(real);
  if (solver.info() != Eigen::Success) return false;
  const ComplexMatrix v = solver.eigenvectors();
  const Eigen::FullPivLU<ComplexMatrix> lu(v);
  if (!lu.isInvertible()) return false;
  const ComplexMatrix inverse = lu.inverse();
  if (!(v.cwiseAbs().colwise().sum().maxCoeff() * inverse.cwiseAbs().colwise().sum().maxCoeff() < kDependent))
    return false;
  ComplexMatrix logs = ComplexMatrix::Zero(k, k), ratios = ComplexMatrix::Zero(k, k);
  for (Eigen::Index i = 0; i < k; ++i) {
    const LongComplex mu = solver.eigenvalues()(i);
    if (!(mu.real() > 0)) return false;
    std::tie(logs(i, i), ratios(i, i)) = rates_of(mu);
  }
  const ComplexMatrix l = v * logs * inverse, p = v * ratios * inverse;
  for (Eigen::Index r = 0; r < k; ++r)
    for (Eigen::Index c = 0; c < k; ++c) {
      log_w(r, c) = S(l(r, c).real());
      phi(r, c) = S(p(r, c).real());
    }
  return true;
}

Result<std::vector<Pole>> written_state_poles(const LinearModel& m, std::span<const Pole> model, double step) {
  const auto nx = m.a.rows(), nz = m.d.rows(), n = nx + nz;
  if (m.rewritten.empty() || !(step > 0) || static_cast<std::size_t>(n * n) != m.unwritten.size())
    return fail("no state the step writes");
  RealMatrix flow(n, n);
  for (Eigen::Index r = 0; r < n; ++r)
    for (Eigen::Index c = 0; c < n; ++c) flow(r, c) = m.unwritten[static_cast<std::size_t>(r * n + c)] * Real(step);
  if (!flow.allFinite() || !(flow.cwiseAbs().colwise().sum().maxCoeff() <= kWidestFlow))
    return fail("the flow over a step is beyond long double");
  const RealMatrix e = flow.exp();
  // The carried values as the step begins, from the state: y = M·(4w − c·x).
  RealMatrix y = RealMatrix::Zero(nz, n);
  y.leftCols(nx) = -m.delay_inverse * m.c;
  y.rightCols(nz) = Real(4) * m.delay_inverse;
  RealMatrix psi = e;
  const auto k = static_cast<Eigen::Index>(m.rewritten.size());
  for (Eigen::Index i = 0; i < k; ++i) {
    const auto row = static_cast<Eigen::Index>(m.rewritten[static_cast<std::size_t>(i)]);
    psi.row(row).setZero();
    for (Eigen::Index j = 0; j < k; ++j)
      psi.row(row) += m.write(i, j) * e.row(static_cast<Eigen::Index>(m.rewritten[static_cast<std::size_t>(j)]));
    psi.row(row).head(nx) += m.write_x.row(i);
    if (nz > 0) psi.row(row) += m.write_z.row(i) * y;
  }
  std::vector<Wide> data(static_cast<std::size_t>(n * n));
  for (Eigen::Index r = 0; r < n; ++r)
    for (Eigen::Index c = 0; c < n; ++c) data[static_cast<std::size_t>(r * n + c)] = psi(r, c);
  Result<std::vector<Pole>> steps = bounded_eigenvalues(data, static_cast<std::size_t>(n));
  if (!steps) return steps.failure();

  std::vector<std::complex<double>> mapped, mu;
  for (const Pole& p : model) mapped.push_back(std::exp(std::complex<double>(p.re, p.im) * step));
  for (const Pole& p : *steps) mu.emplace_back(p.re, p.im);
  if (mapped.size() != mu.size()) return fail("the step's modes do not match the model's");
  const std::vector<std::size_t> with = pair_by_steps(mapped, mu);
  // The exponential's own rounding, beside the solve's: some units in the last place of ‖Ψ‖.
  const double rounding = 64 * static_cast<double>(std::numeric_limits<Real>::epsilon()) *
                          static_cast<double>(psi.cwiseAbs().colwise().sum().maxCoeff());
  std::vector<Pole> poles;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const std::size_t j = with[i];
    const double size = std::abs(mu[j]), error = (*steps)[j].error + rounding;
    // A mode gone within a step, below what Ψ holds of it: the model's pole stands.
    if (!(error < size / 2)) {
      if (size > std::exp(-1.0)) return fail("a lasting mode of the step is not held");
      poles.push_back(model[i]);
      continue;
    }
    const std::complex<double> s = step_pole(mu[j], step, {model[i].re, model[i].im});
    poles.push_back({s.real(), s.imag(), error / (size * step)});
  }
  return poles;
}

template bool write_rates(const BasicWideMatrix<Wide>&, BasicWideMatrix<Wide>&, BasicWideMatrix<Wide>&);
template bool write_rates(const BasicWideMatrix<Quad>&, BasicWideMatrix<Quad>&, BasicWideMatrix<Quad>&);
template bool write_rates(const BasicWideMatrix<DoubleQuad>&, BasicWideMatrix<DoubleQuad>&,
                          BasicWideMatrix<DoubleQuad>&);

}  // namespace qv
