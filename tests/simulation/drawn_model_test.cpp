// Models drawn on a sheet with wires between port positions, saved and loaded again,
// resolved by the topology pass (sources and execution order), then built and run:
// the inputs the engine reads are the ones the geometry gives.
#include <algorithm>

#include <gtest/gtest.h>

#include "model/drawn_sheet.h"
#include "simulation/sim_test_blocks.h"

namespace qv {
namespace {

using R = InputRef::Kind;

// Where the port `name` of a catalogue block placed at `at` (unturned) lies.
Vec2 port(std::string_view type, Vec2 at, std::string_view name) {
  for (const PrimitiveKind& p : test::catalogue_type(type).primitives) {
    if (const auto* in = std::get_if<InputPrimitive>(&p); in && in->name == name) return at + in->center_offset;
    if (const auto* out = std::get_if<OutputPrimitive>(&p); out && out->name == name) return at + out->center_offset;
  }
  ADD_FAILURE() << type << " has no port " << name;
  return at;
}

// The simulation of an analysed sheet: a generic block of every catalogue block with
// its non-text parameters, in the order the topology numbered, every output probed.
Simulation simulate_sheet(const Sheet& sheet, IntegrationMethod method, float dt) {
  SimBlocksById by_id;
  std::vector<std::pair<std::size_t, std::uint64_t>> numbered;
  for (const Block& b : sheet.blocks) {
    ParameterValues parameters;
    for (const auto& [name, value] : b.parameter_values)
      if (!value.is_string()) parameters[name] = test::parameter_as_value(value);
    Result<GenericBlock> g = test::generic_block_of(test::catalogue_type(b.block_type_id), {}, parameters);
    if (!g) ADD_FAILURE() << b.block_type_id << ": " << g.error();
    if (!g) continue;
    by_id.emplace(b.id.value, std::make_unique<GenericBlock>(std::move(*g)));
    if (b.execution_order) numbered.emplace_back(*b.execution_order, b.id.value);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::uint64_t> order;
  for (const auto& [position, id] : numbered) order.push_back(id);
  return build_simulation(sheet, std::move(by_id), order, method, std::nullopt, dt, 1.0f);
}

const TraceSeries& output_of(const Simulation& sim, const Sheet& sheet, std::size_t block) {
  return sim.traces.at(sheet.blocks[block].id.value).at("y0");
}

TEST(DrawnModel, FirstOrderLagRunsAsItsHandBuiltTwin) {
  test::DrawnSheet d;
  const Vec2 constant_at{0, 0}, lag_at{40, 0};
  d.block("Constant", constant_at);
  const std::size_t lag =
      d.block("FirstOrderLowPass", lag_at, {{"time_constant", ParameterValue::float_value(0.3f)}});
  d.wire({port("Constant", constant_at, "out"), port("FirstOrderLowPass", lag_at, "in")});
  const Sheet sheet = d.analysed();

  Simulation drawn = simulate_sheet(sheet, IntegrationMethod::RK4, 0.01f);
  ASSERT_EQ(drawn.layouts.size(), 2u);
  EXPECT_EQ(drawn.layouts[1].block_id, sheet.blocks[lag].id.value);
  EXPECT_EQ(drawn.layouts[1].inputs, (std::vector<InputRef>{InputRef::slot_ref(R::WorkFloat, 0)}));

  // The same model with its sources set by hand.
  std::vector<std::pair<std::uint64_t, std::unique_ptr<SimBlock>>> blocks;
  blocks.emplace_back(1, test::catalogue_block("Constant"));
  blocks.emplace_back(2, test::catalogue_block("FirstOrderLowPass", {{"time_constant", Value::float_value(0.3f)}}));
  Simulation by_hand = test::simulate(test::flat_sheet({{1, "", {}}, {2, "", {{"in", {1, "out"}}}}}),
                                      std::move(blocks), IntegrationMethod::RK4, 0.01f);

  drawn.initialize();
  by_hand.initialize();
  for (int k = 0; k < 100; ++k) {
    drawn.step();
    by_hand.step();
  }
  EXPECT_EQ(output_of(drawn, sheet, lag), by_hand.traces.at(2).at("y0"));
  EXPECT_GT(output_of(drawn, sheet, lag).back().value, 0.9);
}

// Constant → Adder → UnitDelay, the delay's output wired back to the Adder: the loop
// runs through a block without direct feedthrough, so it is no algebraic loop.
TEST(DrawnModel, ALoopThroughAUnitDelayCounts) {
  test::DrawnSheet d;
  const Vec2 constant_at{0, 0}, adder_at{40, 0}, delay_at{80, 0};
  d.block("Constant", constant_at);
  const std::size_t adder = d.block("Adder", adder_at);
  const std::size_t delay = d.block("UnitDelay", delay_at);
  const Vec2 adder_out = port("Adder", adder_at, "out"), delay_in = port("UnitDelay", delay_at, "in");
  const Vec2 delay_out = port("UnitDelay", delay_at, "out"), adder_b = port("Adder", adder_at, "b");
  d.wire({port("Constant", constant_at, "out"), port("Adder", adder_at, "a")});
  d.wire({adder_out, delay_in});
  d.wire({delay_out, {delay_out.x + 5, delay_out.y}, {delay_out.x + 5, 30}, {adder_b.x, 30}, adder_b});
  const Sheet sheet = d.analysed();
  ASSERT_TRUE(sheet.blocks[adder].execution_order && sheet.blocks[delay].execution_order);
  EXPECT_LT(*sheet.blocks[delay].execution_order, *sheet.blocks[adder].execution_order);

  Simulation sim = simulate_sheet(sheet, IntegrationMethod::Euler, 0.001f);
  ASSERT_EQ(sim.layouts.size(), 3u);
  // The delay runs before the adder: it reads the adder's committed output, the adder
  // its current one.
  const BlockLayout& delay_layout = sim.layouts[1];
  const BlockLayout& adder_layout = sim.layouts[2];
  ASSERT_EQ(delay_layout.block_id, sheet.blocks[delay].id.value);
  EXPECT_EQ(delay_layout.inputs, (std::vector<InputRef>{InputRef::slot_ref(R::CommitFloat, 2)}));
  EXPECT_EQ(adder_layout.inputs,
            (std::vector<InputRef>{InputRef::slot_ref(R::WorkFloat, 0), InputRef::slot_ref(R::WorkFloat, 1)}));

  sim.initialize();
  for (int k = 0; k < 4; ++k) sim.step();
  std::vector<double> counted;
  for (const TraceSample& s : output_of(sim, sheet, delay)) counted.push_back(s.value);
  EXPECT_EQ(counted, (std::vector<double>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace qv
