// The frequency response with its margins (sweep, refinement around resonances and
// sharp turns, every crossover solved for on L(jω)) against one plain sweep of the same
// loop: its linearisation and one complex LU solve per grid frequency over the same
// span, with nothing refined and nothing solved for.
//
// Three loops: twenty first-order lags in series (τ log-spaced from 1e-3 to 1e2 s) closed
// through a gain of 1.2, whose phase crosses −180° nine times; 0.5·100/(s·(s² + 0.2·s
// + 100)), whose light resonance crosses 0 dB three times; and a stiff loop of 32
// states, 0.05·(s + 1)⁴/((1e-7·s + 1)⁴·s·(0.5·s + 1)²⁷), two derivative filters 1e7 times
// faster than the plant, whose response long double cannot hold: it is measured again
// in quadruple and double-quadruple precision, and each frequency is solved in the
// narrowest of them whose bound holds it.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "analysis/frequency_response.h"
#include "analysis/poles.h"
#include "catalogue_model.h"
#include "ratio.h"

namespace {

using namespace qv;
using bench::catalogue_block;

Value f32(float v) { return Value::float_value(v); }

// Constant 0 − probe → gain → the chain → FrequencyProbe; the probe runs first, reading
// the chain's last block, a lag or an integrator whose output is its state.
Simulation twenty_lags() {
  bench::CatalogueModel model;
  const std::uint64_t constant = model.add(catalogue_block("Constant"), {});
  const std::uint64_t probe = constant + 1, subtractor = probe + 1, gain = subtractor + 1, first = gain + 1;
  model.add(catalogue_block("FrequencyProbe"), {{"in", first + 19}});
  model.add(catalogue_block("Subtractor"), {{"a", constant}, {"b", probe}});
  model.add(catalogue_block("Gain", {{"gain", f32(1.2f)}}), {{"in", subtractor}});
  for (int i = 0; i < 20; ++i) {
    const float tau = std::pow(10.0f, -3.0f + 5.0f * static_cast<float>(i) / 19);
    model.add(catalogue_block("FirstOrderLowPass", {{"time_constant", f32(tau)}}),
              {{"in", i == 0 ? gain : first + static_cast<std::uint64_t>(i) - 1}});
  }
  Simulation sim = model.build(IntegrationMethod::RK4, std::set<std::uint64_t>{}, 0.001f);
  sim.initialize();
  return sim;
}

Simulation three_crossovers() {
  bench::CatalogueModel model;
  const std::uint64_t constant = model.add(catalogue_block("Constant"), {});
  const std::uint64_t plant = constant + 1, probe = plant + 1, subtractor = probe + 1, gain = subtractor + 1,
                      integrator = gain + 1;
  model.add(catalogue_block("SecondOrderTransferFunction",
                            {{"b2", f32(0)}, {"b1", f32(0)}, {"b0", f32(100)}, {"a2", f32(1)}, {"a1", f32(0.2f)},
                             {"a0", f32(100)}}),
            {{"in", integrator}});
  model.add(catalogue_block("FrequencyProbe"), {{"in", plant}});
  model.add(catalogue_block("Subtractor"), {{"a", constant}, {"b", probe}});
  model.add(catalogue_block("Gain", {{"gain", f32(0.5f)}}), {{"in", subtractor}});
  model.add(catalogue_block("Integrator"), {{"in", gain}});
  Simulation sim = model.build(IntegrationMethod::RK4, std::set<std::uint64_t>{}, 0.001f);
  sim.initialize();
  return sim;
}

Simulation loop(int which) {
  return which == 0 ? twenty_lags() : which == 1 ? three_crossovers() : bench::stiff_chain(true);
}

Result<BodeResponse> analyse(Simulation& sim, const SimulationSnapshot& snapshot) {
  return compute_frequency_response(sim, snapshot, std::nullopt, std::nullopt, 40, true, true, 0.01);
}

void BM_Analysis(benchmark::State& state) {
  bench::stay_on_this_core();
  Simulation sim = loop(static_cast<int>(state.range(0)));
  const SimulationSnapshot snapshot = sim.snapshot();
  for (auto _ : state) {
    Result<BodeResponse> r = analyse(sim, snapshot);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Analysis)->Arg(0)->Arg(1)->Arg(2)->Apply(bench::warm_runs)->Unit(benchmark::kMicrosecond);

// x = m⁻¹·x for a complex n×n m (row-major, overwritten) by the textbook in-place LU
// with partial pivoting on |re| + |im|, passing over rows that have nothing to
// eliminate (a chain of blocks gives a sparse matrix): a plain solve at its cheapest.
void solve(std::vector<std::complex<double>>& m, std::vector<std::complex<double>>& x, std::size_t n) {
  const auto size = [](std::complex<double> v) { return std::abs(v.real()) + std::abs(v.imag()); };
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t r = k + 1; r < n; ++r)
      if (size(m[r * n + k]) > size(m[p * n + k])) p = r;
    if (p != k) {
      for (std::size_t c = 0; c < n; ++c) std::swap(m[k * n + c], m[p * n + c]);
      std::swap(x[k], x[p]);
    }
    for (std::size_t r = k + 1; r < n; ++r) {
      if (m[r * n + k] == 0.0) continue;
      const std::complex<double> f = m[r * n + k] / m[k * n + k];
      for (std::size_t c = k + 1; c < n; ++c) m[r * n + c] -= f * m[k * n + c];
      x[r] -= f * x[k];
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t c = i + 1; c < n; ++c) x[i] -= m[i * n + c] * x[c];
    x[i] /= m[i * n + i];
  }
}

// The linearisation, then L at each frequency of the grid the analysis starts from
// (its span, 40 per decade): (jωI − J)⁻¹ applied to a column and read by a row.
void BM_PlainSweep(benchmark::State& state) {
  bench::stay_on_this_core();
  Simulation sim = loop(static_cast<int>(state.range(0)));
  const SimulationSnapshot snapshot = sim.snapshot();
  const Result<BodeResponse> r = analyse(sim, snapshot);
  if (!r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  const double lo = r->samples.front().omega, hi = r->samples.back().omega;
  const auto count = static_cast<int>(std::ceil(std::log10(hi / lo) * 40)) + 1;
  for (auto _ : state) {
    const Result<Jacobian> j = compute_jacobian(sim, snapshot, true, 0.01);
    if (!j) state.SkipWithError(j.error().c_str());
    const std::size_t n = j->n;
    std::vector<std::complex<double>> m(n * n), x(n);
    std::complex<double> sum = 0;
    for (int k = 0; k < count; ++k) {
      const double omega = lo * std::pow(hi / lo, static_cast<double>(k) / (count - 1));
      for (std::size_t i = 0; i < n * n; ++i) m[i] = -j->data[i];
      for (std::size_t i = 0; i < n; ++i) m[i * n + i] += std::complex<double>(0, omega), x[i] = 1.0;
      solve(m, x, n);
      for (std::size_t i = 0; i < n; ++i) sum += x[i];
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainSweep)->Arg(0)->Arg(1)->Arg(2)->Apply(bench::warm_runs)->Unit(benchmark::kMicrosecond);

QV_RATIO(bench::warm("BM_Analysis/0"), bench::warm("BM_PlainSweep/0"), 3.0);
QV_RATIO(bench::warm("BM_Analysis/1"), bench::warm("BM_PlainSweep/1"), 3.0);
// The stiff loop pays for its wider precisions: soft-float linearisations and a checked
// LU solve per frequency in up to three precisions, against the plain sweep's in double.
QV_RATIO(bench::warm("BM_Analysis/2"), bench::warm("BM_PlainSweep/2"), 50.0);

}  // namespace

int main(int argc, char** argv) { return bench::run_with_ratios(argc, argv); }
