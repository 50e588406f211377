// Inputs that nothing drives on the sheets a run is made of: which ones count, in what
// order, and the warning each one gives.
#include <gtest/gtest.h>

#include "model/port_sync/port_sync_fixture.h"
#include "model/ports.h"
#include "simulation/unconnected_inputs.h"

namespace qv {
namespace {

struct Drawn : test::SyncProject {
  ObjectId add(std::string_view type, Vec2 at, SheetId on) { return block(on, type, at).id; }
  Vec2 port(SheetId on, ObjectId id, PortKind kind, std::string_view name) {
    for (const Block& b : project.sheet(on).blocks)
      if (b.id == id) return find_named_port(b, test::real_catalogue(), kind, name).value();
    ADD_FAILURE() << "no block " << format_object_id(id);
    return {};
  }
  // As the Simulate action finds them: every sheet analysed, then flattened.
  std::vector<UnconnectedInput> found() {
    sync(PortSyncForm::AllAnalysed);
    Result<FlattenedProject, FlattenError> flat = flatten_project(project, test::real_catalogue());
    EXPECT_TRUE(flat.ok()) << (flat.ok() ? "" : flat.error());
    return flat.ok() ? unconnected_inputs(project, test::real_catalogue(), flat->block_origins)
                     : std::vector<UnconnectedInput>{};
  }
};

TEST(UnconnectedInputs, EveryInputThatNothingDrivesOnTheSheetsOfTheRun) {
  Drawn d;
  const SheetId main = d.project.main_sheet_id;
  const ObjectId constant = d.add("Constant", {40, 40}, main);
  const ObjectId gain = d.add("Gain", {80, 40}, main);
  const ObjectId scope = d.add("Scope", {130, 40}, main);
  const ObjectId difference = d.add("Subtractor", {80, 100}, main);
  d.wire(main, {d.port(main, constant, PortKind::Output, "out"), d.port(main, gain, PortKind::Input, "in")});
  // Subtractor: "a" on a label that nothing drives, "b" on a wire that nothing drives.
  d.label(main, "setpoint", d.port(main, difference, PortKind::Input, "a"));
  const Vec2 b = d.port(main, difference, PortKind::Input, "b");
  d.wire(main, {b, {b.x, b.y + 10}});
  // A subsystem sheet that no block uses takes no part in the run.
  const SheetId spare = d.project.add_sheet(Sheet::new_subsystem("Spare"));
  d.add("Gain", {40, 40}, spare);

  const std::vector<UnconnectedInput> expected = {
      {main, scope, "in"}, {main, difference, "a"}, {main, difference, "b"}};
  EXPECT_EQ(d.found(), expected);
  // Named as refusals name a block, so that each of many copies can be found.
  EXPECT_EQ(unconnected_input_warning(d.project, test::real_catalogue(), expected[0]),
            "Warning: Input 'in' of Scope 'Scope_" + format_object_id(scope) + "' on Main (ID " +
                format_object_id(scope) + ") is not connected; it reads 0.");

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
