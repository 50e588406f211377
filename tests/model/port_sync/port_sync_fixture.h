// Projects for the port-synchronisation tests, built with the compiled-in catalogue.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "model/port_sync/port_sync.h"
#include "model/project_file.h"
#include "model/drawn_sheet.h"

namespace qv::test {

inline ParameterValue str(std::string s) { return ParameterValue::string_value(std::move(s)); }
inline ParameterValue int_value(std::int32_t i) { return ParameterValue::int_value(i); }
inline ParameterValue float_value(float f) { return ParameterValue::float_value(f); }

inline const Rgba k_red{255, 0, 0, 255};

// Builds a project piece by piece for a test to run a pass on. Blocks, wires and labels draw their
// ids from the project's one counter, so an id names a single object across its sheets.
class SyncProject {
 public:
  Project project;

  SheetId main() const { return project.main_sheet_id; }
  SheetId sheet(std::string name, SheetType type) {
    Sheet s = Sheet::new_subsystem(std::move(name));
    s.sheet_type = type;
    return project.add_sheet(std::move(s));
  }
  SheetId subsystem(std::string name) { return sheet(std::move(name), SheetType::Subsystem); }
  SheetId diagram(std::string name) { return sheet(std::move(name), SheetType::StateDiagram); }

  // A block of catalogue type `type` with its defaults, then `overrides`.
  Block& block(SheetId on, std::string_view type, Vec2 at, ParameterMap overrides = {}) {
    const BlockRegistry& catalogue = real_catalogue();
    const std::optional<std::size_t> index = catalogue.find_block_type(type);
    // An unknown type fails the test but does not stop it, as ASSERT cannot be used in a function
    // that returns a value. The block is then built from catalogue type 0.
    EXPECT_TRUE(index) << type;
    Block b = Block::new_block(project.next_object_id(), catalogue.block_types, index.value_or(0), at.x, at.y);
    // An override replaces the default of the same name, and a name the type lacks is added as it
    // is.
    for (auto& [name, value] : overrides) b.parameter_values.insert_or_assign(name, std::move(value));
    // The reference points into the sheet's block list, so it should not be kept beyond the next
    // block added to that sheet; keep the id instead.
    return project.sheet(on).blocks.emplace_back(std::move(b));
  }
  // Input ports stand at x = 20 and output ports at x = 120, so a test chooses just the height.
  // Expected positions in the tests rely on these columns.
  Block& input_port(SheetId on, std::string name, float y, std::string type = "Float", float order = 0) {
    return block(on, "InputPort", {20, y},
                 {{"port_name", str(std::move(name))}, {"signal_type", str(std::move(type))}, {"order", float_value(order)}});
  }
  Block& output_port(SheetId on, std::string name, float y, std::string type = "Float", float order = 0) {
    return block(on, "OutputPort", {120, y},
                 {{"port_name", str(std::move(name))}, {"signal_type", str(std::move(type))}, {"order", float_value(order)}});
  }
  // A wire holds no block ids; it connects by where its points lie. They must match the port
  // positions exactly: a Constant at (50, 100) has its output at (65, 100).
  void wire(SheetId on, std::vector<Vec2> points) {
    Connection c;
    c.id = project.next_object_id();
    c.points = std::move(points);
    project.sheet(on).connections.push_back(std::move(c));
  }
  void label(SheetId on, std::string name, Vec2 at) {
    DataLabel l;
    l.id = project.next_object_id();
    l.name = std::move(name);
    l.pos_mm = at;
    project.sheet(on).data_labels.push_back(std::move(l));
  }

  ChangedSheets sync(PortSyncForm form = PortSyncForm::All) {
    return sync_all_ports(project, real_catalogue(), k_red, form);
  }

  // The project as saved and loaded again.
  Project reloaded() const {
    Result<json::Value> root = json::parse(project_file_text(project));
    EXPECT_TRUE(root.ok());
    Result<Project> loaded = load_project_json(real_catalogue(), std::move(*root), HardwareRegistry{});
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
    // After a failed load the caller gets an empty project, so the test reports the error and goes
    // on.
    return loaded.ok() ? std::move(*loaded) : Project{};
  }
};

// Gives null for an unknown id. The pointer is as short-lived as a reference from block().
inline Block* find_block(Sheet& sheet, ObjectId id) {
  for (Block& b : sheet.blocks)
    if (b.id == id) return &b;
  return nullptr;
}

// Inputs come in drawing order, so tests may index them. A block without a custom symbol gives an
// empty list, just like a symbol without inputs; check custom_primitives where that difference
// matters.
inline std::vector<InputPrimitive> inputs_of(const Block& b) {
  std::vector<InputPrimitive> out;
  if (b.custom_primitives)
    for (const PrimitiveKind& p : *b.custom_primitives)
      if (const auto* i = std::get_if<InputPrimitive>(&p)) out.push_back(*i);
  return out;
}
inline std::vector<OutputPrimitive> outputs_of(const Block& b) {
  std::vector<OutputPrimitive> out;
  if (b.custom_primitives)
    for (const PrimitiveKind& p : *b.custom_primitives)
      if (const auto* o = std::get_if<OutputPrimitive>(&p)) out.push_back(*o);
  return out;
}
inline std::vector<std::string> texts_of(const Block& b) {
  std::vector<std::string> out;
  if (b.custom_primitives)
    for (const PrimitiveKind& p : *b.custom_primitives)
      if (const auto* t = std::get_if<TextPrimitive>(&p)) out.push_back(t->content);
  return out;
}

}  // namespace qv::test
