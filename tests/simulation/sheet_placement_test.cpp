// Where the contents of a sheet lie in the plane changes nothing of the model: random
// projects with nested subsystems, a sheet expanded twice, a mode selector and a state
// machine are drawn, then drawn again with one sheet's contents shifted or one block
// that stands for a sheet moved (its wires follow it), and must flatten to the same
// nets and simulate to the same samples. QV_PLACEMENT_CASES sets the number of
// projects (300 by default).
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/drawn_sheet.h"
#include "model/flattener/project_builder.h"
#include "model/port_sync/port_sync.h"
#include "model/ports.h"
#include "simulation/model_preparation.h"
#include "simulation/simulation_run.h"

namespace qv {
namespace {

using test::ProjectBuilder;
using test::shipped_catalogue;
using test::text;

// ---- Plans: what a project holds, apart from where things lie ----------------------

struct Node {
  std::string type;
  ParameterMap parameters;
  bool flipped = false;
};

// From an output of an earlier node to an input of a later one: a wire routed around
// the blocks between, or a short stub under a data label with a label of the same name
// on the input (which may then lie anywhere, earlier nodes included).
struct Edge {
  std::size_t from;
  std::string output;
  std::size_t to;
  std::string input;
  bool by_label = false;
};

struct SheetPlan {
  std::string name;
  SheetType type = SheetType::Subsystem;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
};

using Plan = std::vector<SheetPlan>;  // the main sheet first

// Where things lie: an offset per sheet, and the moves of single blocks.
struct Layout {
  std::map<std::size_t, Vec2> sheet_offsets;
  std::map<std::pair<std::size_t, std::size_t>, Vec2> block_moves;  // (sheet, node)
};

// Nodes stand on a diagonal 120 mm apart, so that no two share a row or a column of
// ports even when a block is moved by up to 20 mm.
Vec2 node_position(std::size_t n) { return {60.0f + 120.0f * static_cast<float>(n), 60.0f + 120.0f * static_cast<float>(n)}; }

Vec2 port_at(const Block& block, PortKind kind, const std::string& name) {
  const std::optional<Vec2> at = find_named_port(block, shipped_catalogue(), kind, name);
  EXPECT_TRUE(at) << block.block_type_id << " has no port " << name;
  return at.value_or(Vec2{});
}

Project draw(const Plan& plan, const Layout& layout) {
  ProjectBuilder p;
  std::vector<SheetId> sheets;
  for (std::size_t s = 0; s < plan.size(); ++s) sheets.push_back(s == 0 ? p.main() : p.sheet(plan[s].name, plan[s].type));
  std::uint64_t next_id = 1;
  for (std::size_t s = 0; s < plan.size(); ++s) {
    const auto offset = layout.sheet_offsets.find(s);
    for (std::size_t n = 0; n < plan[s].nodes.size(); ++n) {
      const Node& node = plan[s].nodes[n];
      Vec2 at = node_position(n) + (offset == layout.sheet_offsets.end() ? Vec2{} : offset->second);
      if (auto move = layout.block_moves.find({s, n}); move != layout.block_moves.end()) at = at + move->second;
      p.block(sheets[s], node.type, next_id++, at, node.parameters).transform.flip_horizontally = node.flipped;
    }
  }
  sync_all_ports(p.project, shipped_catalogue(), k_run_symbol_color, PortSyncForm::AllAnalysed);

  for (std::size_t s = 0; s < plan.size(); ++s) {
    const std::vector<Block>& blocks = p.project.sheet(sheets[s]).blocks;
    std::map<std::size_t, int> inputs_routed;  // per target node
    for (std::size_t e = 0; e < plan[s].edges.size(); ++e) {
      const Edge& edge = plan[s].edges[e];
      const Vec2 out = port_at(blocks[edge.from], PortKind::Output, edge.output);
      const Vec2 in = port_at(blocks[edge.to], PortKind::Input, edge.input);
      if (edge.by_label) {
        const std::string name = "x" + std::to_string(e);
        const Vec2 stub = out + Vec2{0, -2.5f};
        p.wire(sheets[s], next_id++, {out, stub});
        p.label(sheets[s], next_id++, name, stub);
        p.label(sheets[s], next_id++, name, in);
        continue;
      }
      // Across to a column of its own left of the target, down, and into the input.
      const float lane = in.x - 30.0f - 5.0f * static_cast<float>(inputs_routed[edge.to]++);
      p.wire(sheets[s], next_id++, {out, {lane, out.y}, {lane, in.y}, in});
    }
  }
  return p.project;
}

// ---- Random plans -----------------------------------------------------------------------

ParameterValue number(float v) { return ParameterValue::float_value(v); }

class Planner {
 public:
  explicit Planner(std::uint32_t seed) : rng_(seed) {}

  Plan plan() {
    Plan plan(6);
    plan[1] = chain("Leaf", true);
    plan[2] = {"Mid", SheetType::Subsystem, {port(true, "in_1"), subsystem("Leaf"), siso(), port(false, "out_1")},
               {{0, "out", 1, "in_1"}, {1, "out_1", 2, "in"}, {2, "out", 3, "in"}}};
    plan[3] = chain("ModeA", false);
    plan[4] = chain("ModeB", false);
    plan[5] = machine();
    plan[0] = {"Main",
               SheetType::Main,
               {{"ProjectSettings",
                 {{"solver", text("RK4")},
                  {"timestep", number(0.01f)},
                  {"duration", number(0.2f)}}},
                sine(),
                subsystem("Mid"),
                subsystem("Leaf"),
                subsystem("Leaf"),
                {"ConstantInteger", {{"value", ParameterValue::int_value(pick(2))}}},
                {"ModeSelector", {{"subsystem_sheets", text("ModeA, ModeB")}}},
                {"Scope", {}},
                sine(),
                {"Constant", {{"value", number(uniform(-0.5f, 0.5f))}}},
                {"Comparator", {}},
                {"StateMachine", {{"definition_sheet", text("Machine")}}},
                {"Scope", {}}},
               {{1, "out", 2, "in_1"},
                {2, "out_1", 3, "in_1"},
                {3, "out_1", 4, "in_1"},
                {4, "out_1", 6, "in_1"},
                {5, "out", 6, "select"},
                {6, "out_1", 7, "in"},
                {8, "out", 10, "positive"},
                {9, "out", 10, "negative"},
                {10, "out", 11, "go"},
                {11, "state", 12, "in"}}};
    return plan;
  }

  // The sheets a block of the main sheet can stand for, and the blocks that do.
  static std::vector<std::pair<std::size_t, std::size_t>> sheet_blocks() {
    return {{0, 2}, {0, 3}, {0, 4}, {0, 6}, {0, 11}, {2, 1}};
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng_); }
  // A multiple of 2.5 mm up to `reach` either way: on the grid, where wires meet wires.
  float grid_step(int reach) {
    return 2.5f * static_cast<float>(std::uniform_int_distribution<int>(-reach, reach)(rng_));
  }

 private:
  Node port(bool input, std::string name) {
    return {input ? "InputPort" : "OutputPort", {{"port_name", text(std::move(name))}, {"signal_type", text("Float")}}};
  }
  Node subsystem(std::string sheet) { return {"Subsystem", {{"definition_sheet", text(std::move(sheet))}}}; }
  Node sine() {
    return {"SineSource", {{"frequency", number(uniform(0.5f, 5))}, {"amplitude", number(uniform(0.5f, 2))}}};
  }
  Node siso() {
    switch (pick(5)) {
      case 0: return {"Gain", {{"gain", number(uniform(-2, 2))}}};
      case 1: return {"Integrator", {}};
      case 2: return {"FirstOrderLowPass", {}};
      case 3: return {"UnitDelay", {}};
      default: return {"Saturation", {}};
    }
  }

  // in_1 → one to three blocks → out_1; some links through data labels.
  SheetPlan chain(std::string name, bool labels) {
    SheetPlan sheet{std::move(name), SheetType::Subsystem, {port(true, "in_1")}, {}};
    const int count = 1 + pick(3);
    for (int k = 0; k < count; ++k) sheet.nodes.push_back(siso());
    sheet.nodes.push_back(port(false, "out_1"));
    for (std::size_t n = 0; n + 1 < sheet.nodes.size(); ++n)
      sheet.edges.push_back({n, "out", n + 1, "in", labels && n > 0 && pick(2) == 0});
    return sheet;
  }

  // Start → Idle → Transition on "go" → Run; the import "go" feeds the condition.
  SheetPlan machine() {
    return {"Machine",
            SheetType::StateDiagram,
            {{"Start", {}},
             {"State", {{"state_id", ParameterValue::int_value(0)}, {"state_name", text("Idle")}}},
             {"Transition", {{"conditions", text(R"([{"type": "Logic", "signal": "go"}])")}}},
             {"State", {{"state_id", ParameterValue::int_value(1)}, {"state_name", text("Run")}}},
             {"InputPort", {{"port_name", text("go")}, {"signal_type", text("Logic")}}}},
            {{0, "out", 1, "enter"}, {1, "active", 2, "in"}, {2, "out", 3, "enter"}}};
  }

  std::mt19937 rng_;
};

// ---- What the model comes to --------------------------------------------------------------

struct Outcome {
  std::vector<std::string> refusal;
  std::map<std::uint64_t, std::pair<SignalSource, SignalType>> wires;  // by flat id
  std::map<std::uint64_t, std::map<std::string, SignalSource>> inputs;
  ScopeTraces samples;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcome(Project project) {
  Outcome o;
  Result<PreparedModel, PreparationFailure> model = prepare_model(project, shipped_catalogue());
  if (!model) {
    o.refusal = model.failure().diagram_errors;
    if (o.refusal.empty()) o.refusal.push_back(model.error());
    return o;
  }
  for (const Connection& wire : model->flat.sheet.connections)
    o.wires[wire.id.value] = {wire.source, wire.signal.signal_type};
  for (const Block& block : model->flat.sheet.blocks) o.inputs[block.id.value] = block.input_sources;
  Simulation& sim = model->simulation;
  run_simulation(sim, run_steps(model->settings.duration, model->settings.dt), std::nullopt);
  o.samples = std::move(sim.traces);
  return o;
}

std::string refusal_text(const Outcome& o) {
  std::string text;
  for (const std::string& line : o.refusal) text += line + "\n";
  return text;
}

int case_count() {
  const char* value = std::getenv("QV_PLACEMENT_CASES");
  const int count = value ? std::atoi(value) : 0;
  return count > 0 ? count : 300;
}

TEST(SheetPlacement, ShiftingASheetOrMovingItsBlockChangesNeitherNetsNorSamples) {
  const int cases = case_count();
  for (int c = 0; c < cases; ++c) {
    Planner planner(static_cast<std::uint32_t>(1050 + c));
    const Plan plan = planner.plan();
    const Outcome reference = outcome(draw(plan, {}));
    ASSERT_TRUE(reference.refusal.empty()) << "case " << c << ":\n" << refusal_text(reference);
    ASSERT_FALSE(reference.samples.empty()) << "case " << c;

    Layout shifted;
    const std::size_t sheet = static_cast<std::size_t>(planner.pick(static_cast<int>(plan.size())));
    shifted.sheet_offsets[sheet] = {planner.grid_step(60), planner.grid_step(60)};
    const Outcome after_shift = outcome(draw(plan, shifted));
    EXPECT_TRUE(after_shift == reference) << "case " << c << ": sheet " << plan[sheet].name << " shifted by ("
                                          << shifted.sheet_offsets[sheet].x << ", " << shifted.sheet_offsets[sheet].y
                                          << ")\n" << refusal_text(after_shift);

    Layout moved;
    const auto blocks = Planner::sheet_blocks();
    const auto block = blocks[static_cast<std::size_t>(planner.pick(static_cast<int>(blocks.size())))];
    moved.block_moves[block] = {planner.grid_step(8), planner.grid_step(8)};
    const Outcome after_move = outcome(draw(plan, moved));
    EXPECT_TRUE(after_move == reference) << "case " << c << ": block " << block.second << " of sheet "
                                         << plan[block.first].name << " moved by (" << moved.block_moves[block].x
                                         << ", " << moved.block_moves[block].y << ")\n" << refusal_text(after_move);
    if (HasFailure()) break;
  }
}

// The loop a user drew: Step → Subtractor → (Gain ‖ Integrator) → Adder → second-order
// transfer function → Scope, fed back through a flipped Unit Delay, with Gain,
// Integrator and Adder inside a Subsystem. Its sheet's contents are shifted until one
// of its wires lies on a wire of the main sheet: the model still simulates, sample for
// sample as before.
TEST(SheetPlacement, TheUsersLoopSimulatesWhereverItsSubsystemsWiresLie) {
  const Plan plan{
      {"Main",
       SheetType::Main,
       {{"ProjectSettings", {{"solver", text("RK4")}, {"timestep", number(0.01f)}, {"duration", number(3.0f)}}},
        {"StepSource", {{"step_time", number(0.1f)}}},
        {"Subtractor", {}},
        {"Subsystem", {{"definition_sheet", text("PI")}}},
        {"SecondOrderTransferFunction", {}},
        {"Scope", {}},
        {"UnitDelay", {}, true}},
       {{1, "out", 2, "a"}, {2, "out", 3, "in_1"}, {3, "out_1", 4, "in"}, {4, "out", 5, "in"}, {4, "out", 6, "in"},
        {6, "out", 2, "b", true}}},
      {"PI",
       SheetType::Subsystem,
       {{"InputPort", {{"port_name", text("in_1")}, {"signal_type", text("Float")}}},
        {"Gain", {}},
        {"Integrator", {}},
        {"Adder", {}},
        {"OutputPort", {{"port_name", text("out_1")}, {"signal_type", text("Float")}}}},
       {{0, "out", 1, "in"}, {0, "out", 2, "in"}, {1, "out", 3, "a"}, {2, "out", 3, "b"}, {3, "out", 4, "in"}}}};

  const Outcome reference = outcome(draw(plan, {}));
  ASSERT_TRUE(reference.refusal.empty()) << refusal_text(reference);
  ASSERT_FALSE(reference.samples.empty());

  // Shift the subsystem's sheet so that its first wire's first segment lies on the
  // first segment of the main sheet's wire into the Subsystem block.
  const Project drawn = draw(plan, {});
  const Sheet& main = drawn.main_sheet();
  const Sheet& pi = find_sheet_by_name(drawn, "PI")->sheet;
  const Vec2 subsystem_at = main.blocks[3].pos_mm;
  const Connection& outer = main.connections[1];
  const Connection& inner = pi.connections[0];
  ASSERT_EQ(outer.points[0].y, outer.points[1].y);
  ASSERT_EQ(inner.points[0].y, inner.points[1].y);
  Layout overlapping;
  overlapping.sheet_offsets[1] = outer.points[0] - (inner.points[0] + subsystem_at);
  const Outcome shifted = outcome(draw(plan, overlapping));
  EXPECT_TRUE(shifted.refusal.empty()) << refusal_text(shifted);
  EXPECT_TRUE(shifted == reference);
}

}  // namespace
}  // namespace qv
