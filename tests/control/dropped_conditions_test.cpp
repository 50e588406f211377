// A Transition's condition whose signal leaves its sheet, on the application: the
// InputPort it tests deleted through the Delete command, or renamed as the property
// editor writes the name. The next synchronisation drops the condition and says so in
// the log and in the notice strip; Undo brings it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "control/action_handler/dispatch.h"
#include "control/app_state.h"
#include "model/block_properties.h"

namespace qv {
namespace {

constexpr const char* k_condition = R"([{"op":">","signal":"enable","type":"Float","value":0.5}])";
constexpr const char* k_line = "Condition enable > 0.5 of T1 dropped: no signal enable enters the sheet";

class DroppedConditions : public ::testing::Test {
 protected:
  AppState app;
  SheetId chart;
  ObjectId port;
  ObjectId transition;

  DroppedConditions() {
    chart = app.project.add_sheet(Sheet::new_state_diagram("Chart"));
    port = add("InputPort", {40, 60}, {{"port_name", ParameterValue::string_value("enable")}}).id;
    Block& t = add("Transition", {120, 60}, {{"conditions", ParameterValue::string_value(k_condition)}});
    t.display_name = "T1";
    transition = t.id;
    app.active_sheet = chart;
    app.navigation_stack = {chart};
    app.ports_dirty = true;
    synchronise_ports_if_requested(app);
    app.log_entries.clear();
  }

  Sheet& sheet() { return app.project.sheet(chart); }
  Block& add(const char* type, Vec2 at, const ParameterMap& changes) {
    Block b = Block::new_block(app.project.next_object_id(), app.block_registry.block_types,
                               app.block_registry.find_block_type(type).value(), at.x, at.y);
    for (const auto& [name, value] : changes) b.parameter_values.insert_or_assign(name, value);
    sheet().blocks.push_back(std::move(b));
    return sheet().blocks.back();
  }
  std::string conditions() {
    const auto t = std::find_if(sheet().blocks.begin(), sheet().blocks.end(),
                                [&](const Block& b) { return b.id == transition; });
    return t == sheet().blocks.end() ? "(no transition)" : *t->string_parameter("conditions");
  }
  // The log's lines without their "[HH:MM:SS] " stamps.
  std::vector<std::string> logged() {
    std::vector<std::string> lines;
    for (const LogEntry& e : app.log_entries) lines.push_back(e.text.substr(e.text.find("] ") + 2));
    return lines;
  }

  // After the edit: the next synchronisation drops the condition and says so in the log
  // and in the strip; Undo brings it back, and nothing more is said.
  void expect_said_then_undone() {
    synchronise_ports_if_requested(app);
    EXPECT_EQ(conditions(), "[]");
    EXPECT_EQ(logged(), std::vector<std::string>{k_line});
    ASSERT_TRUE(app.file_notice);
    EXPECT_EQ(app.file_notice->report.line, k_line);

    dispatch_action(app, {EditCommand::Undo});
    synchronise_ports_if_requested(app);
    EXPECT_EQ(conditions(), k_condition);
    EXPECT_EQ(logged().size(), 1u) << "nothing more dropped";
    EXPECT_FALSE(app.file_notice) << "the strip goes with the condition back";
  }
};

TEST_F(DroppedConditions, DeletingThePortSaysSoAndUndoBringsItBack) {
  ASSERT_EQ(conditions(), k_condition);
  EXPECT_FALSE(app.file_notice);

  app.selection.sheet = sheet().file_path;
  app.selection.blocks = {port};
  dispatch_action(app, {EditCommand::Delete});
  expect_said_then_undone();
}

TEST_F(DroppedConditions, RenamingThePortSaysSoAndUndoBringsItBack) {
  const auto at = std::find_if(sheet().blocks.begin(), sheet().blocks.end(), [&](const Block& b) { return b.id == port; });
  const std::size_t index = static_cast<std::size_t>(at - sheet().blocks.begin());
  const BlockType& type = app.block_registry.block_types[at->block_type_index];
  const Parameter& name = *std::find_if(type.parameters.begin(), type.parameters.end(),
                                        [](const Parameter& p) { return p.name == "port_name"; });

  // As the text field does: a snapshot at the edit's first change, then the value.
  app.push_undo_snapshot(sheet());
  ParameterWrites pending;
  ASSERT_TRUE(write_row_value(sheet(), index, name, ParameterValue::string_value("enabled"), pending).ports_dirty);
  expect_said_then_undone();
}

// The strip goes only while it still tells of the dropped conditions: one that says
// something else by the time Undo brings them back stays.
TEST_F(DroppedConditions, AStripThatSaysSomethingElseStays) {
  app.selection.sheet = sheet().file_path;
  app.selection.blocks = {port};
  dispatch_action(app, {EditCommand::Delete});
  synchronise_ports_if_requested(app);
  ASSERT_TRUE(app.file_notice);
  app.file_notice = FileNotice{{"Saved chart.json", false}, std::nullopt};
  dispatch_action(app, {EditCommand::Undo});
  synchronise_ports_if_requested(app);
  EXPECT_EQ(conditions(), k_condition);
  ASSERT_TRUE(app.file_notice);
  EXPECT_EQ(app.file_notice->report.line, "Saved chart.json");
}

}  // namespace
}  // namespace qv
