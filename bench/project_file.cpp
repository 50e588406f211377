// Loading and saving a project of 20 sheets × 200 blocks × 300 wires, against
// nlohmann::json's bare parse and dump of the same text. Load is parse + records +
// repairs; save is the JSON object + the pretty text (in memory: the disk is not timed).
#include <random>
#include <string>

#include "base/json.h"
#include "model/project_file.h"
#include "ratio.h"

namespace {

using namespace qv;

// Fills in just the name and the parameters with their defaults; the other fields of the type and
// of each parameter keep their default-constructed values.
BlockType type_with(std::string name, std::vector<std::pair<std::string, ParameterValue>> params) {
  BlockType t;
  t.name = std::move(name);
  for (auto& [n, v] : params) {
    Parameter p;
    p.name = n;
    p.default_value = v;
    t.parameters.push_back(std::move(p));
  }
  return t;
}

// Built on the first call and shared from then on, so project generation and every load work
// against the same types.
const BlockRegistry& catalogue() {
  static const BlockRegistry r = [] {
    BlockRegistry reg;
    // Between them the four types have float, bool, string, int and q31 parameters, so the file
    // text holds a value of each kind.
    reg.block_types = {
        type_with("Gain", {{"gain", ParameterValue::float_value(1)}, {"enabled", ParameterValue::bool_value(true)}}),
        type_with("Sum", {{"signs", ParameterValue::string_value("+-")}, {"inputs", ParameterValue::int_value(2)}}),
        type_with("Integrator", {{"initial_value", ParameterValue::float_value(0)},
                                 {"upper_limit", ParameterValue::float_value(1)},
                                 {"lower_limit", ParameterValue::float_value(-1)},
                                 {"enabled", ParameterValue::bool_value(true)}}),
        type_with("Constant", {{"value", ParameterValue::float_value(0.5f)}, {"q", ParameterValue::q31_value(7)}}),
    };
    // The index maps a name to its position in block_types, so it is filled once the list is
    // complete; reordering the list afterwards would leave it stale.
    for (std::size_t i = 0; i < reg.block_types.size(); ++i) reg.type_index[reg.block_types[i].name] = i;
    return reg;
  }();
  return r;
}

// The seed is fixed, so repeated runs of one build generate the same project and their timings
// stay comparable. Each sheet draws 510 object ids from the project's one counter: 200 blocks, 300
// wires and 10 labels.
Project generated_project() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coord(0, 400);
  std::uniform_real_distribution<float> value(-100, 100);
  const auto& types = catalogue().block_types;
  Project p;
  for (int s = 0; s < 20; ++s) {
    Sheet sheet = s == 0 ? Sheet{} : Sheet::new_subsystem("Sheet_" + std::to_string(s));
    sheet.iso_data.date_of_issue = "2026-06-17";
    for (int b = 0; b < 200; ++b) {
      // Cycles through the catalogue: with four types, each sheet gets 50 blocks of each.
      const std::size_t t = static_cast<std::size_t>(b) % types.size();
      Block block = Block::new_block(p.next_object_id(), types, t, coord(rng), coord(rng));
      // Random floats give the number parser and writer digits of varied length; values of other
      // kinds stay as new_block set them.
      for (auto& [name, v] : block.parameter_values)
        if (v.is_float()) v = ParameterValue::float_value(value(rng));
      sheet.blocks.push_back(std::move(block));
    }
    for (int w = 0; w < 300; ++w) {
      Connection c;
      c.id = p.next_object_id();
      // Snaps the start down to a 2.5 grid: 13.7 / 2.5 = 5.48, cut to 5, gives 12.5. The cast
      // rounds down because coord is never negative. The offsets below are multiples of 2.5 too,
      // so every corner stays on the grid.
      const float x0 = 2.5f * static_cast<float>(static_cast<int>(coord(rng) / 2.5f));
      const float y0 = 2.5f * static_cast<float>(static_cast<int>(coord(rng) / 2.5f));
      c.points = {{x0, y0}, {x0 + 12.5f, y0}, {x0 + 12.5f, y0 + 7.5f}, {x0 + 30, y0 + 7.5f}};
      // Runs through the enum values 0 to 4, 60 wires of each per sheet.
      c.signal.signal_type = static_cast<SignalType>(w % 5);
      sheet.connections.push_back(std::move(c));
    }
    for (int l = 0; l < 10; ++l) {
      DataLabel label;
      label.id = p.next_object_id();
      label.name = "signal_" + std::to_string(l);
      label.pos_mm = {coord(rng), coord(rng)};
      sheet.data_labels.push_back(std::move(label));
    }
    // The first sheet takes the place of the project's main sheet, so the total is 20, not 21.
    if (s == 0)
      p.main_sheet() = std::move(sheet);
    else
      p.add_sheet(std::move(sheet));
  }
  return p;
}

const Project& project() {
  static const Project p = generated_project();
  return p;
}

std::string save_text(const Project& p) { return project_file_text(p); }

// The one text that both parsers read and that the save is checked against.
const std::string& text() {
  static const std::string t = save_text(project());
  return t;
}

// The project and its text are made before any benchmark runs, not inside the first one.
const bool k_made = !text().empty();

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->MinTime(2);

// The parse belongs inside the loop: loading takes the tree by move, so each pass needs a fresh
// one.
void BM_LoadProject(benchmark::State& state) {
  for (auto _ : state) {
    Result<json::Value> root = json::parse(text());
    Result<Project> p = load_project_json(catalogue(), std::move(*root));
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->MinTime(2);

// The tree is parsed before the loop, so only the dump is timed.
void BM_NlohmannDump(benchmark::State& state) {
  const nlohmann::json tree = nlohmann::json::parse(text());
  for (auto _ : state) {
    std::string out = tree.dump(2);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SaveProject(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = save_text(project());
    // Comparing lengths costs next to nothing within the timed loop.
    if (out.size() != text().size()) state.SkipWithError("the text differs between runs");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->MinTime(2);

// MinTime(2) adds "/min_time:2.000" to a benchmark's name, so changing it above means changing
// these strings too.
QV_RATIO("BM_LoadProject/min_time:2.000", "BM_NlohmannParse/min_time:2.000", 3.0);
QV_RATIO("BM_SaveProject/min_time:2.000", "BM_NlohmannDump/min_time:2.000", 3.0);

}  // namespace

QV_BENCH_MAIN()
