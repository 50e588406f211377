// Projects for the flattening tests: sheets of the compiled-in catalogue's blocks with
// ids chosen by the test, so that flat ids can be checked against their hash texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/catalogue_fixture.h"
#include "model/block_registry.h"
#include "model/flattener/flatten.h"
#include "model/project.h"
#include "model/topology/nets.h"
#include "support/shipped_catalogue.h"

namespace qv::test {



inline ObjectId flat_id(const std::string& text) { return text_object_id(text); }

class ProjectBuilder {
 public:
  ProjectBuilder() { project.main_sheet().blocks.clear(); }

  SheetId main() const { return project.main_sheet_id; }
  SheetId sheet(std::string name, SheetType type = SheetType::Subsystem) {
    Sheet s = type == SheetType::StateDiagram ? Sheet::new_state_diagram(std::move(name))
                                              : Sheet::new_subsystem(std::move(name));
    return project.add_sheet(std::move(s));
  }

  // Appends a block of catalogue type `type` with the given id, position and parameters.
  Block& block(SheetId on, std::string_view type, std::uint64_t id, Vec2 at, ParameterMap parameters = {}) {
    const std::optional<std::size_t> index = shipped_catalogue().find_block_type(type);
    EXPECT_TRUE(index) << type;
    Block b = Block::new_block(ObjectId{id}, shipped_catalogue().block_types, index.value_or(0), at.x, at.y);
    for (auto& [name, value] : parameters) b.parameter_values.insert_or_assign(name, std::move(value));
    project.sheet(on).blocks.push_back(std::move(b));
    return project.sheet(on).blocks.back();
  }

  // An import or export named `name` at `at`.
  Block& port(SheetId on, bool input, std::uint64_t id, std::string name, Vec2 at, std::string type = "Float") {
    return block(on, input ? "InputPort" : "OutputPort", id, at,
                 {{"port_name", text(std::move(name))}, {"signal_type", text(std::move(type))}});
  }

  // A Subsystem block naming `definition`, with the given pins as its symbol.
  Block& subsystem(SheetId on, std::uint64_t id, Vec2 at, std::string definition,
                   std::vector<PrimitiveKind> pins = {}) {
    Block& b = block(on, "Subsystem", id, at, {{"definition_sheet", text(std::move(definition))}});
    b.custom_primitives = std::move(pins);
    return b;
  }

  Connection& wire(SheetId on, std::uint64_t id, std::vector<Vec2> points) {
    Connection c;
    c.id = ObjectId{id};
    c.points = std::move(points);
    project.sheet(on).connections.push_back(std::move(c));
    return project.sheet(on).connections.back();
  }

  DataLabel& label(SheetId on, std::uint64_t id, std::string name, Vec2 at) {
    DataLabel l;
    l.id = ObjectId{id};
    l.name = std::move(name);
    l.pos_mm = at;
    project.sheet(on).data_labels.push_back(std::move(l));
    return project.sheet(on).data_labels.back();
  }

  // Resolves the signal sources of every sheet, as the callers of flattening do first.
  void analyze() {
    for (auto& entry : project.sheets) analyze_sheet_topology(entry.sheet, shipped_catalogue());
  }

  FlattenedProject flatten() const {
    Result<FlattenedProject, FlattenError> flat = flatten_project(project, shipped_catalogue());
    EXPECT_TRUE(flat.ok()) << (flat.ok() ? "" : flat.error());
    return flat.ok() ? std::move(flat).value() : FlattenedProject{};
  }

  std::string flatten_error() const {
    Result<FlattenedProject, FlattenError> flat = flatten_project(project, shipped_catalogue());
    return flat.ok() ? "no error" : flat.error();
  }

  Project project;
};

inline const Block* find_block(const Sheet& sheet, ObjectId id) {
  for (const Block& b : sheet.blocks)
    if (b.id == id) return &b;
  return nullptr;
}

inline std::vector<ObjectId> block_ids(const Sheet& sheet) {
  std::vector<ObjectId> ids;
  for (const Block& b : sheet.blocks) ids.push_back(b.id);
  return ids;
}

inline std::vector<std::string> block_types(const Sheet& sheet) {
  std::vector<std::string> types;
  for (const Block& b : sheet.blocks) types.push_back(b.block_type_id);
  return types;
}

// The first block of the flat sheet of type `type`; null when there is none.
inline const Block* first_of_type(const Sheet& sheet, std::string_view type) {
  for (const Block& b : sheet.blocks)
    if (b.block_type_id == type) return &b;
  return nullptr;
}

// Whether a wire runs from `from` to `to`.
inline bool has_wire(const Sheet& sheet, Vec2 from, Vec2 to) {
  for (const Connection& c : sheet.connections)
    if (c.points.size() == 2 && c.points[0] == from && c.points[1] == to) return true;
  return false;
}

}  // namespace qv::test
