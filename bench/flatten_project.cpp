// Flattening a project of 20 sheets × 200 blocks, whose main sheet expands the other 19
// through Subsystem blocks, followed by the topology pass with execution order over the
// flat sheet (what every simulation and export runs), against loading that project from
// its file text.
#include <string>

#include "base/json.h"
#include "hardware/hardware_registry.h"
#include "model/flattener/flatten.h"
#include "model/ports.h"
#include "model/project_file.h"
#include "model/topology/nets.h"
#include "ratio.h"

namespace {

using namespace qv;

constexpr int k_sheets = 20;
constexpr int k_columns = 20;
constexpr int k_rows = 10;  // 200 blocks per sheet
constexpr float k_pitch_x = 50;
constexpr float k_pitch_y = 30;

const BlockRegistry& catalogue() {
  static const BlockRegistry r = load_block_registry();
  return r;
}

std::optional<Vec2> first_port(const Block& block, PortKind kind) {
  std::optional<Vec2> found;
  for_each_port(block, catalogue(), [&](const PortHit& port) {
    if (!found && port.kind == kind) found = port.position;
  });
  return found;
}

// One sheet of the grid: an import at the start and an export at the end of the chain,
// the blocks between them each feeding their right-hand neighbour; on the main sheet
// every tenth block is a Subsystem standing for the next subsystem sheet.
Sheet generated_sheet(Project& project, int index) {
  static constexpr std::array<std::string_view, 8> k_types = {"Gain", "Adder",    "Integrator", "UnitDelay",
                                                              "Max",  "Subtractor", "RateLimiter", "SampleHold"};
  Sheet sheet = index == 0 ? Sheet{} : Sheet::new_subsystem("Sheet_" + std::to_string(index));
  sheet.area = {{0, 0}, {k_columns * k_pitch_x + 40, k_rows * k_pitch_y + 30}};
  int next_subsystem = 1;
  for (int n = 0; n < k_columns * k_rows; ++n) {
    const float x = 20 + static_cast<float>(n % k_columns) * k_pitch_x;
    const float y = 20 + static_cast<float>(n / k_columns) * k_pitch_y;
    std::string_view type = k_types[static_cast<std::size_t>(n) % k_types.size()];
    if (index > 0 && n == 0) type = "InputPort";
    if (index > 0 && n == k_columns * k_rows - 1) type = "OutputPort";
    const bool subsystem = index == 0 && n % 10 == 5 && next_subsystem < k_sheets;
    if (subsystem) type = "Subsystem";
    Block block = Block::new_block(project.next_object_id(), catalogue().block_types,
                                   *catalogue().find_block_type(type), x, y);
    if (subsystem) {
      block.parameter_values["definition_sheet"] = ParameterValue::string_value("Sheet_" + std::to_string(next_subsystem++));
      InputPrimitive in;
      in.name = "import";
      in.center_offset = {-20, 0};
      OutputPrimitive out;
      out.name = "export";
      out.center_offset = {20, 0};
      block.custom_primitives = std::vector<PrimitiveKind>{in, out};
    }
    sheet.blocks.push_back(std::move(block));
  }
  for (std::size_t n = 0; n + 1 < sheet.blocks.size(); ++n) {
    if ((n + 1) % k_columns == 0) continue;  // rows are not joined
    const std::optional<Vec2> from = first_port(sheet.blocks[n], PortKind::Output);
    const std::optional<Vec2> to = first_port(sheet.blocks[n + 1], PortKind::Input);
    if (!from || !to) continue;
    Connection wire;
    wire.id = project.next_object_id();
    const float mid = (from->x + to->x) / 2;
    wire.points = {*from, {mid, from->y}, {mid, to->y}, *to};
    sheet.connections.push_back(std::move(wire));
  }
  return sheet;
}

Project generated_project() {
  Project p;
  p.main_sheet() = generated_sheet(p, 0);
  for (int s = 1; s < k_sheets; ++s) p.add_sheet(generated_sheet(p, s));
  return p;
}

const Project& project() {
  static const Project p = generated_project();
  return p;
}

const std::string& text() {
  static const std::string t = project_file_text(project());
  return t;
}

const HardwareRegistry& hardware() {
  static const HardwareRegistry h = HardwareRegistry::from_embedded();
  return h;
}

// Made before any benchmark runs, not inside the first one.
const bool k_made = (hardware(), !text().empty());

void BM_FlattenAndAnalyse(benchmark::State& state) {
  std::size_t blocks = 0;
  for (auto _ : state) {
    Result<FlattenedProject, FlattenError> flat = flatten_project(project(), catalogue());
    if (!flat) {
      state.SkipWithError(flat.error().c_str());
      break;
    }
    analyze_sheet_topology(flat->sheet, catalogue());
    blocks = flat->sheet.blocks.size();
    benchmark::DoNotOptimize(flat->sheet.blocks.data());
  }
  state.counters["flat_blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_FlattenAndAnalyse)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_LoadProject(benchmark::State& state) {
  for (auto _ : state) {
    Result<json::Value> root = json::parse(text());
    Result<Project> p = load_project_json(catalogue(), std::move(*root), hardware());
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->MinTime(2);

QV_RATIO("BM_FlattenAndAnalyse/min_time:2.000", "BM_LoadProject/min_time:2.000", 1.0);

}  // namespace

QV_BENCH_MAIN()
