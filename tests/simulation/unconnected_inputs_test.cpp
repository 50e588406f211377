// Inputs that nothing drives on the sheets a run is made of: which ones count, in what
// order, and the warning each one gives.
#include <gtest/gtest.h>

#include "model/port_sync/port_sync.h"
#include "model/ports.h"
#include "simulation/unconnected_inputs.h"

namespace qv {
namespace {

struct Drawn {
  BlockRegistry catalogue = load_block_registry();
  Project project;

  ObjectId block(std::string_view type, Vec2 at, SheetId sheet) {
    Block b = Block::new_block(project.next_object_id(), catalogue.block_types, *catalogue.find_block_type(type),
                               at.x, at.y);
    const ObjectId id = b.id;
    project.sheet(sheet).blocks.push_back(std::move(b));
    return id;
  }
  Vec2 port(SheetId sheet, ObjectId id, PortKind kind, std::string_view name) {
    for (const Block& b : project.sheet(sheet).blocks)
      if (b.id == id) return find_named_port(b, catalogue, kind, name).value();
    ADD_FAILURE() << "no block " << format_object_id(id);
    return {};
  }
  void wire(SheetId sheet, std::vector<Vec2> points) {
    Connection c;
    c.id = project.next_object_id();
    c.points = std::move(points);
    project.sheet(sheet).connections.push_back(std::move(c));
  }
  void label(SheetId sheet, std::string name, Vec2 at) {
    DataLabel l;
    l.id = project.next_object_id();
    l.name = std::move(name);
    l.pos_mm = at;
    project.sheet(sheet).data_labels.push_back(std::move(l));
  }
  // As the Simulate action finds them: every sheet analysed, then flattened.
  std::vector<UnconnectedInput> found() {
    sync_all_ports(project, catalogue, {255, 0, 0, 255}, PortSyncForm::AllAnalysed);
    Result<FlattenedProject, FlattenError> flat = flatten_project(project, catalogue);
    EXPECT_TRUE(flat.ok()) << (flat.ok() ? "" : flat.error());
    return flat.ok() ? unconnected_inputs(project, catalogue, flat->block_origins) : std::vector<UnconnectedInput>{};
  }
};

TEST(UnconnectedInputs, EveryInputThatNothingDrivesOnTheSheetsOfTheRun) {
  Drawn d;
  const SheetId main = d.project.main_sheet_id;
  const ObjectId constant = d.block("Constant", {40, 40}, main);
  const ObjectId gain = d.block("Gain", {80, 40}, main);
  const ObjectId scope = d.block("Scope", {130, 40}, main);
  const ObjectId difference = d.block("Subtractor", {80, 100}, main);
  d.wire(main, {d.port(main, constant, PortKind::Output, "out"), d.port(main, gain, PortKind::Input, "in")});
  // Subtractor: "a" on a label that nothing drives, "b" on a wire that nothing drives.
  d.label(main, "setpoint", d.port(main, difference, PortKind::Input, "a"));
  const Vec2 b = d.port(main, difference, PortKind::Input, "b");
  d.wire(main, {b, {b.x, b.y + 10}});
  // A subsystem sheet that no block uses takes no part in the run.
  const SheetId spare = d.project.add_sheet(Sheet::new_subsystem("Spare"));
  d.block("Gain", {40, 40}, spare);

  const std::vector<UnconnectedInput> expected = {
      {main, scope, "in"}, {main, difference, "a"}, {main, difference, "b"}};
  EXPECT_EQ(d.found(), expected);
  EXPECT_EQ(unconnected_input_warning(d.project, expected[0]),
            "Warning: Input 'in' of block 'Scope_" + format_object_id(scope) + "' on sheet 'Main' is not connected; "
            "it reads 0.");

  // Wired up, nothing is left.
  d.project.sheet(main).data_labels.clear();
  d.project.sheet(main).connections.clear();
  d.wire(main, {d.port(main, constant, PortKind::Output, "out"), d.port(main, gain, PortKind::Input, "in")});
  d.wire(main, {d.port(main, constant, PortKind::Output, "out"), d.port(main, difference, PortKind::Input, "a")});
  d.wire(main, {d.port(main, gain, PortKind::Output, "out"), d.port(main, difference, PortKind::Input, "b")});
  d.wire(main, {d.port(main, gain, PortKind::Output, "out"), d.port(main, scope, PortKind::Input, "in")});
  EXPECT_EQ(d.found(), std::vector<UnconnectedInput>{});
}

}  // namespace
}  // namespace qv
