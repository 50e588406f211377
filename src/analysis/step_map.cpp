// The one-step map, measured by whole steps in extended precision.
#include "analysis/step_map.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace qv {
namespace {

// A value the step carries, as the runs see it: the cells it is, in the areas or in the
// rates of the step before.
struct StepValue {
  enum class Kind : std::uint8_t { State, Carried, Previous };
  Kind kind = Kind::State;
  std::size_t index = 0;  // a state_float slot, a carried value, a float state
};

// The reference returned points into the areas passed in, so a write through it changes that run's
// input. State leaves the switch and shares the final return, and a slot out of range throws
// through at().
WideValue& cell(WideAreas& a, const CarriedSlot& c) {
  switch (c.area) {
    case CarriedSlot::Area::Memory: return a.memory_float.at(c.slot);
    case CarriedSlot::Area::Output: return a.work_float.at(c.slot);
    case CarriedSlot::Area::Commit: return a.commit_float.at(c.slot);
    case CarriedSlot::Area::State: break;
  }
  return a.state_float.at(c.slot);
}

}  // namespace

StepMap measure_step_map(Simulation& sim, const SimulationSnapshot& snapshot,
                         const std::vector<std::vector<CarriedSlot>>& carried, double delta) {
  const std::size_t nx = sim.sizes.state_float;
  std::vector<std::vector<CarriedSlot>> groups;
  // A group whose first slot is a state is already among the nx states; listing it again would
  // give the map two columns for one value. Only the first slot's area is tested.
  for (const std::vector<CarriedSlot>& g : carried)
    if (!g.empty() && g.front().area != CarriedSlot::Area::State) groups.push_back(g);
  // This order fixes both the rows and the columns of the map. With two states, one group and
  // Tustin, n is 5 and the previous rate of state 1 has index 4.
  std::vector<StepValue> values;
  for (std::size_t j = 0; j < nx; ++j) values.push_back({StepValue::Kind::State, j});
  for (std::size_t l = 0; l < groups.size(); ++l) values.push_back({StepValue::Kind::Carried, l});
  if (sim.method == IntegrationMethod::Tustin)
    for (std::size_t j = 0; j < nx; ++j) values.push_back({StepValue::Kind::Previous, j});
  const std::size_t n = values.size();
  StepMap map{std::vector<Wide>(n * n, 0), n};
  if (n == 0) return map;

  WideRuns runs(sim, snapshot);
  // Without a stored rate for every state, the previous rates keep their default values, but the
  // vector still has nx entries for the runs to index.
  std::vector<WideValue> previous(nx);
  if (sim.prev_d_state_float.size() == nx)
    for (std::size_t j = 0; j < nx; ++j) previous[j] = WideValue::of(sim.prev_d_state_float[j]);

  // The value's cells in a run's areas and rates.
  const auto each_cell = [&](const StepValue& v, WideAreas& a, std::vector<WideValue>& rates,
                             const std::function<void(WideValue&)>& f) {
    // A carried value may sit in several slots, and all of them must change together, or the step
    // would read the old value from one of them.
    switch (v.kind) {
      case StepValue::Kind::State: f(a.state_float.at(v.index)); break;
      case StepValue::Kind::Carried:
        for (const CarriedSlot& c : groups[v.index]) f(cell(a, c));
        break;
      case StepValue::Kind::Previous: f(rates.at(v.index)); break;
    }
  };
  // Its value after the step: its first cell.
  const auto after = [&](const StepValue& v, WideAreas& a, std::vector<WideValue>& rates) -> const WideValue& {
    switch (v.kind) {
      case StepValue::Kind::State: return a.state_float.at(v.index);
      case StepValue::Kind::Carried: return cell(a, groups[v.index].front());
      case StepValue::Kind::Previous: break;
    }
    return rates.at(v.index);
  };
  const auto number = [](const WideValue& v) { return v.kind == Value::Kind::Float ? v.f : wide_float(v); };

  for (std::size_t first = 0; first < n; first += kLanes) {
    const std::size_t count = std::min(kLanes, n - first);
    // Each batch needs fresh copies, because simulate_step leaves its results in the areas and
    // rates it is given.
    WideAreas at = runs.base();
    std::vector<WideValue> rates = previous;
    // Lane k is seeded with a derivative of 1 in value first + k alone, so after the step that
    // lane holds one whole column of the map.
    for (std::size_t lane = 0; lane < count; ++lane)
      each_cell(values[first + lane], at, rates, [&](WideValue& c) { c.d.v[lane] = 1; });
    // One flag serves the whole batch: if it is set, every column in the batch is measured again
    // by differences.
    bool quantized = false;
    runs.simulate_step(at, rates, quantized);
    for (std::size_t lane = 0; lane < count; ++lane) {
      const std::size_t column = first + lane;
      if (!quantized) {
        for (std::size_t r = 0; r < n; ++r) {
          // A result that is not a float carries no derivative, so its entry is zero.
          const WideValue& v = after(values[r], at, rates);
          map.data[r * n + column] = v.kind == Value::Kind::Float ? v.d.v[lane] : Wide(0);
        }
        continue;
      }
      // A quantizer stopped the derivatives: differences of runs nudged both ways.
      WideAreas up = runs.base(), down = runs.base(), base = runs.base();
      std::vector<WideValue> up_rates = previous, down_rates = previous, base_rates = previous;
      Wide x = 0;
      each_cell(values[column], up, up_rates, [&](WideValue& c) { x = c.f; });
      // The nudge grows with the value but never falls below delta: with delta 1e-6, x = 200 gives
      // 2e-4 and x = 0.01 gives 1e-6. A delta of zero would make the slopes divide by zero.
      const Wide h = Wide(delta) * std::max(Wide(1), std::fabs(x));
      each_cell(values[column], up, up_rates, [&](WideValue& c) { c.f += h; });
      each_cell(values[column], down, down_rates, [&](WideValue& c) { c.f -= h; });
      bool ignored = false;
      runs.simulate_step(up, up_rates, ignored);
      runs.simulate_step(down, down_rates, ignored);
      runs.simulate_step(base, base_rates, ignored);
      for (std::size_t r = 0; r < n; ++r) {
        const Wide p = number(after(values[r], up, up_rates)), b = number(after(values[r], base, base_rates)),
                   q = number(after(values[r], down, down_rates));
        // The slopes on the two sides can differ at a kink: p = 3, b = 2, q = 2 and h = 1 give 1
        // and 0, and one_slope makes a single entry of them.
        map.data[r * n + column] = one_slope((p - b) / h, (b - q) / h);
      }
    }
  }
  // The runs worked on copies; the simulation holds the snapshot, as every call leaves it.
  sim.restore_snapshot(snapshot);
  return map;
}

std::complex<double> step_pole(std::complex<double> mu, double step, std::complex<double> near) {
  constexpr double kTwoPi = 6.283185307179586;
  const std::complex<double> s = std::log(mu) / step;
  // The logarithm fixes the imaginary part only up to whole turns of 2π/step. With step 0.1, μ =
  // e^(7j) gives about 7.17, and near 70 adds one turn of 62.83 to reach 70. A μ of zero has no
  // finite logarithm, so simulated_loop skips it before calling.
  const double turns = std::round((near.imag() - s.imag()) * step / kTwoPi);
  return {s.real(), s.imag() + turns * kTwoPi / step};
}

std::vector<std::size_t> pair_by_steps(const std::vector<std::complex<double>>& mapped,
                                       const std::vector<std::complex<double>>& mu) {
  const std::size_t n = mapped.size(), none = mu.size();
  std::vector<std::size_t> order(n), with(n, none);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // When eigenvalues run out, the fastest decaying poles are the ones left without a partner.
  // Equal magnitudes, such as a conjugate pair's, keep the model's order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return std::abs(mapped[a]) > std::abs(mapped[b]); });
  std::vector<bool> taken(mu.size(), false);
  for (std::size_t i : order) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < mu.size(); ++j)
      if (!taken[j] && std::abs(mu[j] - mapped[i]) < best) best = std::abs(mu[j] - mapped[i]), with[i] = j;
    if (with[i] != none) taken[with[i]] = true;
  }
  const auto distance = [&](std::size_t i, std::size_t j) {
    // An infinite distance keeps an unpaired pole out of the exchanges, since infinity is never
    // less than infinity.
    return j == none ? std::numeric_limits<double>::infinity() : std::abs(mu[j] - mapped[i]);
  };
  // The greedy pass can strand a later pole. For mapped 1.0 and 0.9 with mu 0.94 and 1.2, 1.0
  // takes 0.94 and the distances total 0.36; exchanging brings them to 0.24. Passes repeat until
  // no pair gains, as one exchange can open another.
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b)
        if (distance(a, with[b]) + distance(b, with[a]) < distance(a, with[a]) + distance(b, with[b])) {
          std::swap(with[a], with[b]);
          exchanged = true;
        }
  }
  return with;
}

}  // namespace qv
