// The six port-synchronisation passes over an unchanged project of 50 sheets, 10,000
// blocks and 200 hierarchical blocks, against one scan of every block with one symbol
// build per hierarchical block: the least any synchronisation must do.
#include <string>

#include "model/block_registry.h"
#include "model/port_sync/port_sync.h"
#include "model/symbols.h"
#include "ratio.h"

namespace {

using namespace qv;

constexpr int k_subsystem_sheets = 40;
constexpr int k_diagrams = 9;
constexpr int k_blocks = 10000;

struct Fixture {
  BlockRegistry catalogue = load_block_registry();
  Project project;

  Block& add(SheetId sheet, std::string_view type, float x, float y, ParameterMap overrides = {}) {
    const std::size_t index = *catalogue.find_block_type(type);
    Block b = Block::new_block(project.next_object_id(), catalogue.block_types, index, x, y);
    for (auto& [name, value] : overrides) b.parameter_values.insert_or_assign(name, std::move(value));
    return project.sheet(sheet).blocks.emplace_back(std::move(b));
  }
  static ParameterMap text(const char* name, std::string value) {
    return {{name, ParameterValue::string_value(std::move(value))}};
  }

  Fixture() {
    std::vector<SheetId> sheets{project.main_sheet_id};
    for (int i = 0; i < k_subsystem_sheets; ++i) {
      const SheetId s = project.add_sheet(Sheet::new_subsystem("sub_" + std::to_string(i)));
      add(s, "InputPort", 20, 30, text("port_name", "u"));
      add(s, "InputPort", 20, 50, text("port_name", "v"));
      add(s, "OutputPort", 120, 30, text("port_name", "y"));
      sheets.push_back(s);
    }
    for (int i = 0; i < k_diagrams; ++i) {
      const SheetId s = project.add_sheet(Sheet::new_state_diagram("chart_" + std::to_string(i)));
      add(s, "InputPort", 20, 30, text("port_name", "speed"));
      for (int k = 0; k < 3; ++k)
        add(s, "State", 60.0f + 50 * k, 80,
            {{"state_id", ParameterValue::int_value(k)}, {"state_name", ParameterValue::string_value("S" + std::to_string(k))}});
      for (int k = 0; k < 2; ++k)
        add(s, "Transition", 85.0f + 50 * k, 80,
            text("conditions", R"([{"op":">","signal":"speed","type":"Float","value":1.0}])"));
      sheets.push_back(s);
    }
    // 105 Subsystems, 30 machines and 20 selectors, spread over the sheets; Gains fill up.
    for (int i = 0; i < 105; ++i)
      add(sheets[i % sheets.size()], "Subsystem", 50, 50, text("definition_sheet", "sub_" + std::to_string(i % 41)));
    for (int i = 0; i < 30; ++i)
      add(sheets[i % sheets.size()], "StateMachine", 80, 50, text("definition_sheet", "chart_" + std::to_string(i % 9)));
    for (int i = 0; i < 20; ++i)
      add(sheets[i % sheets.size()], "ModeSelector", 110, 50,
          text("subsystem_sheets", "sub_" + std::to_string(i) + ", sub_" + std::to_string(i + 20)));
    int count = 0;
    for (const auto& [id, sheet] : project.sheets) count += static_cast<int>(sheet.blocks.size());
    for (int i = 0; count < k_blocks; ++i, ++count)
      add(sheets[i % sheets.size()], "Gain", static_cast<float>(i % 97) * 4, static_cast<float>(i % 89) * 3);
    // Settle: the first runs add mode-sheet ports and fill, then clear, the message lists.
    for (int run = 0; run < 3; ++run) sync_all_ports(project, catalogue, {255, 0, 0, 255});
    // As drawn: the renderer has analysed every sheet.
    for (auto& [id, sheet] : project.sheets) sheet.needs_analysis = false;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SyncAllPorts(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const ChangedSheets changed = sync_all_ports(f.project, f.catalogue, {255, 0, 0, 255});
    if (!changed.empty()) state.SkipWithError("the project is not settled");
    benchmark::DoNotOptimize(changed);
  }
}

void BM_ScanAndBuildSymbols(benchmark::State& state) {
  Fixture& f = fixture();
  const Rgba red{255, 0, 0, 255};
  const std::vector<PrimitiveKind> subsystem = base_symbol(f.catalogue, "Subsystem");
  const std::vector<PrimitiveKind> machine = base_symbol(f.catalogue, "StateMachine");
  const std::vector<PrimitiveKind> selector = base_symbol(f.catalogue, "ModeSelector");
  const std::vector<SheetPort> ports{{"u", 0, 30, true}, {"v", 0, 50, true}, {"y", 0, 30, false}};
  const std::vector<SymbolPort> outputs{{"state", SignalType::Integer}};
  const std::vector<std::string> names{"S0", "S1", "S2"};
  const std::vector<std::int32_t> ids{0, 1, 2};
  for (auto _ : state) {
    std::size_t built = 0;
    for (const auto& [id, sheet] : f.project.sheets)
      for (const Block& b : sheet.blocks) {
        const std::string& type = b.block_type_id;
        if (type == "Subsystem" || type == "State" || type == "Transition")
          built += subsystem_block_primitives(subsystem, ports, false, "sub", red).size();
        else if (type == "StateMachine")
          built += state_machine_block_primitives(machine, {}, outputs, names, ids, false, red).size();
        else if (type == "ModeSelector")
          built += mode_selector_block_primitives(selector, ports, names, ids, false, red).size();
      }
    benchmark::DoNotOptimize(built);
  }
}

BENCHMARK(BM_SyncAllPorts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanAndBuildSymbols)->Unit(benchmark::kMicrosecond);

// The aim is what a user would notice. The synchronisation runs in the frame after an
// edit that changes ports; the reference takes about 0.2 ms here, so 10 keeps the
// 10,000-block project's synchronisation near 2 ms, an eighth of a frame (16 ms), and
// the frame after the edit does not stutter. Today's figure is near 3.5 (0.6 ms).
QV_RATIO("BM_SyncAllPorts", "BM_ScanAndBuildSymbols", 10.0);

}  // namespace

QV_BENCH_MAIN()
