// Simulations of generated models for the engine benchmarks: catalogue blocks added
// in execution order, each input wired to the "out" port of an earlier or later block,
// and the chain of lags that several of them run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../tests/lang/catalogue_blocks.h"  // generic blocks from catalogue types
#include "simulation/engine/setup.h"

namespace qv::bench {

inline std::unique_ptr<SimBlock> catalogue_block(std::string_view type, const ParameterValues& changes = {}) {
  Result<GenericBlock> b = test::generic_block_of(test::catalogue_type(type), {}, changes);
  if (!b) {
    std::fprintf(stderr, "%s: %s\n", std::string(type).c_str(), b.error().c_str());
    std::abort();
  }
  return std::make_unique<GenericBlock>(std::move(*b));
}

class CatalogueModel {
 public:
  // Adds a block after the others and returns its id (1, 2, …); `inputs` are input
  // name → id of the block whose "out" drives it.
  std::uint64_t add(std::unique_ptr<SimBlock> block, const std::vector<std::pair<std::string, std::uint64_t>>& inputs) {
    const std::uint64_t id = next_id();
    Block flat;
    flat.id = ObjectId{id};
    for (const auto& [name, from] : inputs) flat.input_sources[name] = SignalSource::driven("out", ObjectId{from});
    sheet_.blocks.push_back(std::move(flat));
    blocks_.emplace(id, std::move(block));
    order_.push_back(id);
    return id;
  }
  std::uint64_t next_id() const { return order_.size() + 1; }

  Simulation build(IntegrationMethod method, const std::optional<std::set<std::uint64_t>>& probe_filter, float dt) {
    return build_simulation(sheet_, std::move(blocks_), order_, method, probe_filter, dt, 1.0f);
  }

 private:
  Sheet sheet_;
  SimBlocksById blocks_;
  std::vector<std::uint64_t> order_;
};

// The scope's stand-in until the native scope blocks exist: its output is its input.
inline std::unique_ptr<SimBlock> scope_block() {
  Result<GenericBlock> b = GenericBlock::create("Scope", {"in"}, {SignalType::Float}, {"out"}, {SignalType::Any}, {},
                                                {{"evaluate", "out = in;"}}, true);
  return std::make_unique<GenericBlock>(std::move(*b));
}

// A Constant, then `groups` groups of five blocks
//   Gain ×2 → Adder → FirstOrderLowPass (τ 0.05) → Integrator → Gain ×−2
// where the Adder's second input is the last Gain (read as committed, since that gain
// runs later), and each group feeds the next from its Integrator. A scope after every
// `groups_per_scope` groups samples that group's Integrator. Each group has a DC gain
// of 1 and two stable real poles, so values stay near 1. RK4, only the scopes probed.
inline Simulation lag_chain(int groups, int groups_per_scope, float dt) {
  CatalogueModel model;
  std::set<std::uint64_t> scopes;
  std::uint64_t previous = model.add(catalogue_block("Constant", {{"value", Value::float_value(1.0f)}}), {});
  for (int g = 0; g < groups; ++g) {
    const std::uint64_t a =
        model.add(catalogue_block("Gain", {{"gain", Value::float_value(2.0f)}}), {{"in", previous}});
    const std::uint64_t sum = model.add(catalogue_block("Adder"), {{"a", a}, {"b", model.next_id() + 3}});
    const std::uint64_t lag =
        model.add(catalogue_block("FirstOrderLowPass", {{"time_constant", Value::float_value(0.05f)}}), {{"in", sum}});
    previous = model.add(catalogue_block("Integrator"), {{"in", lag}});
    model.add(catalogue_block("Gain", {{"gain", Value::float_value(-2.0f)}}), {{"in", previous}});
    if ((g + 1) % groups_per_scope == 0) scopes.insert(model.add(scope_block(), {{"in", previous}}));
  }
  return model.build(IntegrationMethod::RK4, scopes, dt);
}

// A stiff loop of 32 states, 0.05·(s + 1)⁴/((T·s + 1)⁴·s·(0.5·s + 1)²⁷) with T = 1e-7:
// a Constant into a Subtractor, a Gain of 0.05 (a GainProbe of that gain, swept from its
// default 0.1 to 10, when `gain_probe`), two derivative filters, an Integrator and 27
// lags, the last lag fed back into the Subtractor (through a FrequencyProbe when
// `probe`). RK4, nothing probed. With `states`, as many lags as make that many states;
// with `t`, filters of that time constant.
inline Simulation stiff_chain(bool probe, bool gain_probe = false, std::uint64_t states = 32, float t = 1e-7f) {
  const std::uint64_t lags = states - 5;
  const auto f32 = [](float v) { return Value::float_value(v); };
  CatalogueModel model;
  const std::uint64_t constant = model.add(catalogue_block("Constant"), {});
  const std::uint64_t probe_id = constant + 1, subtractor = probe_id + (probe ? 1 : 0);
  const std::uint64_t gain = subtractor + 1, first = gain + 1, last = first + 2 + lags;
  if (probe) model.add(catalogue_block("FrequencyProbe"), {{"in", last}});
  model.add(catalogue_block("Subtractor"), {{"a", constant}, {"b", probe ? probe_id : last}});
  model.add(catalogue_block(gain_probe ? "GainProbe" : "Gain", {{"gain", f32(0.05f)}}), {{"in", subtractor}});
  for (std::uint64_t i = 0; i < 2; ++i)
    model.add(catalogue_block("SecondOrderTransferFunction", {{"b2", f32(1)}, {"b1", f32(2)}, {"b0", f32(1)},
                                                              {"a2", f32(t * t)}, {"a1", f32(2 * t)}, {"a0", f32(1)}}),
              {{"in", i == 0 ? gain : first}});
  model.add(catalogue_block("Integrator"), {{"in", first + 1}});
  for (std::uint64_t i = 0; i < lags; ++i)
    model.add(catalogue_block("FirstOrderLowPass", {{"time_constant", f32(0.5f)}}), {{"in", first + 2 + i}});
  if (model.next_id() != last + 1) std::abort();
  Simulation sim = model.build(IntegrationMethod::RK4, std::set<std::uint64_t>{}, 0.001f);
  sim.initialize();
  return sim;
}

}  // namespace qv::bench
