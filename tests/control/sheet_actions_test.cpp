// The sheet actions through the dispatch, with their follow-up, on the application
// with the real catalogue; and the reveal of search hits.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "control/action_handler/dispatch.h"
#include "control/project_handler/mode_sheets.h"
#include "control/project_handler/sheet_actions.h"
#include "model/mode_indices.h"
#include "control/app_state.h"

namespace qv {
namespace {

using S = SheetAction;

// The application on a bare GUI context; the project starts with its main sheet.
class Harness {
 public:
  Harness() : app_(std::make_unique<AppState>()) {}
  ~Harness() {
    app_.reset();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  AppState& app() { return *app_; }
  Project& project() { return app_->project; }
  SheetId main() { return project().main_sheet_id; }

  // Performs the action as the frame does; returns the sheet shown afterwards.
  template <class A>
  SheetId perform(A action) {
    // The action and its follow-up are complete when the call returns, so the active sheet can be
    // read at once.
    dispatch_action(app(), {SheetAction{std::move(action)}});
    return app().active_sheet;
  }
  // Adds straight to the project, past the dispatch: the shown sheet and the navigation path stay
  // as they are.
  SheetId add(const char* name, SheetType kind = SheetType::Subsystem) {
    Sheet sheet;
    sheet.sheet_name = name;
    sheet.sheet_type = kind;
    return project().add_sheet(std::move(sheet));
  }
  // The reference points into the sheet's vector and may dangle once another block is added there
  // or an action changes the sheet, so tests copy the id if they need the block later.
  Block& add_block(SheetId sheet, const char* type, Vec2 at = {}) {
    const auto index = app().block_registry.find_block_type(type);
    // A failed EXPECT doesn't stop the test; the fallback to index 0 below lets it go on with the
    // first block type.
    EXPECT_TRUE(index) << type;
    std::vector<Block>& blocks = project().sheet(sheet).blocks;
    blocks.push_back(
        Block::new_block(project().next_object_id(), app().block_registry.block_types, index.value_or(0), at.x, at.y));
    return blocks.back();
  }
  // The last log line without its "# [HH:MM:SS] " stamp; empty when nothing was logged.
  std::string last_log() {
    // Fits only messages that begin with "# ": without the hash the stamp is 11 characters long,
    // and the cut would take two characters of the message.
    return app().log_entries.empty() ? std::string() : app().log_entries.back().text.substr(13);
  }

 private:
  std::unique_ptr<AppState> app_;
};

// "(none)" tells a missing parameter from one that is there but empty, a difference the deletion
// test relies on.
std::string text_of(const Block& block, const char* name) {
  const auto found = block.parameter_values.find(name);
  return found == block.parameter_values.end() ? "(none)" : found->second.fmt();
}

TEST(SheetActions, DeletingOrDemotingTheLastMainSheetIsRefused) {
  const struct {
    const char* label;
    bool second_main;
    bool demote;
    const char* refusal;  // empty: done
  } cases[] = {
      {"delete, one main", false, false, "Cannot delete the last top-level (Main) sheet."},
      {"demote, one main", false, true, "Cannot demote the only top-level (Main) sheet."},
      {"delete, two mains", true, false, ""},
      {"demote, two mains", true, true, ""},
  };
  for (const auto& c : cases) {
    Harness h;
    // The project has one Main sheet of its own, so the type of this second sheet decides whether
    // one or two exist.
    const SheetId other = h.add("Other", c.second_main ? SheetType::Main : SheetType::Subsystem);
    const SheetId target = c.second_main ? other : h.main();
    // A full copy, so that a refusal can be shown to leave nothing half done: the project must
    // equal it exactly when a refusal is expected.
    const Project before = h.project();
    if (c.demote)
      h.perform(S::SetSheetKind{true, target});
    else
      h.perform(S::DeleteSheet{target});
    EXPECT_EQ(h.last_log(), c.refusal) << c.label;
    EXPECT_EQ(h.project() == before, *c.refusal != '\0') << c.label;
    EXPECT_EQ(h.app().modified, *c.refusal == '\0') << c.label;
  }
}

TEST(SheetActions, DeletingASheetForgetsItEverywhere) {
  Harness h;
  AppState& app = h.app();
  const SheetId a = h.add("A"), b = h.add("B");
  // One block refers to the sheet to be deleted and one to a sheet that stays, so the test sees
  // both that the first reference is emptied and that the second is left alone.
  h.add_block(h.main(), "Subsystem").parameter_values["definition_sheet"] = ParameterValue::string_value("B");
  h.add_block(a, "Subsystem").parameter_values["definition_sheet"] = ParameterValue::string_value("A");
  h.perform(S::OpenSheetByName{"A"});
  h.perform(S::OpenSheetByName{"B"});
  // Gives the sheet an undo step of its own, which must go with it; otherwise an undo could refer
  // to a sheet that no longer exists.
  app.undo_history.push(b, h.project().sheet(b));
  app.usage_results = {{"x (label)", "B", ObjectId{7}, b, SearchResultKind::Label},
                       {"y (label)", "A", ObjectId{8}, a, SearchResultKind::Label}};
  app.usages_selected = 1;

  // B was shown, so the view goes to the main sheet, while the path loses only B and keeps main
  // and A.
  EXPECT_EQ(h.perform(S::DeleteSheet{b}), h.main());  // it was shown
  EXPECT_FALSE(h.project().sheets.contains(b));
  EXPECT_EQ(text_of(h.project().main_sheet().blocks.back(), "definition_sheet"), "");
  EXPECT_EQ(text_of(h.project().sheet(a).blocks.back(), "definition_sheet"), "A");
  EXPECT_EQ(app.navigation_stack, (std::vector<SheetId>{h.main(), a}));
  ASSERT_EQ(app.usage_results.size(), 1u);
  EXPECT_EQ(app.usage_results[0].sheet, a);
  EXPECT_TRUE(app.undo_history.undo_stack.empty());

  // Another sheet keeps the shown one; a path of deleted sheets only falls back to main.
  app.navigation_stack = {a};
  // The path held nothing but A. Removing A would leave it empty, so it is filled with the main
  // sheet.
  EXPECT_EQ(h.perform(S::DeleteSheet{a}), h.main());
  EXPECT_EQ(app.navigation_stack, std::vector<SheetId>{h.main()});
  const SheetId c = h.add("C");
  h.perform(S::OpenSheet{c});
  // D is added but never opened; deleting it must leave C in view.
  EXPECT_EQ(h.perform(S::DeleteSheet{h.add("D")}), c);
}

TEST(SheetActions, OpenSheetAlongThePath) {
  Harness h;
  AppState& app = h.app();
  const SheetId a = h.add("A"), b = h.add("B"), c = h.add("C");
  // The id need not belong to a block: it only makes the selection non-empty, so that the clearing
  // on opening a sheet can be seen.
  app.selection.blocks.insert(ObjectId{5});
  EXPECT_EQ(h.perform(S::OpenSheetByName{"A"}), a);
  EXPECT_TRUE(app.selection.empty());
  EXPECT_TRUE(app.ports_dirty);
  // Opening by name appends to the path, here main, A, B.
  h.perform(S::OpenSheetByName{"B"});
  EXPECT_EQ(app.navigation_stack, (std::vector<SheetId>{h.main(), a, b}));
  // A is already on the path, so the path is cut back to it and B drops off. C, opened next, isn't
  // on the path and starts a new one that holds only C.
  h.perform(S::OpenSheet{a});
  EXPECT_EQ(app.navigation_stack, (std::vector<SheetId>{h.main(), a}));
  EXPECT_EQ(h.perform(S::OpenSheet{c}), c);
  EXPECT_EQ(app.navigation_stack, std::vector<SheetId>{c});

  // Targets that do not exist change nothing and report nothing.
  app.selection.blocks.insert(ObjectId{5});
  // Reset so that a needless refresh by the failing actions below would show.
  app.ports_dirty = false;
  EXPECT_EQ(h.perform(S::OpenSheet{SheetId{99}}), c);
  // Names are matched with their case: "a" doesn't find the sheet "A".
  EXPECT_EQ(h.perform(S::OpenSheetByName{"a"}), c);
  EXPECT_EQ(h.perform(S::GoToSource{ObjectId{4242}}), c);
  EXPECT_EQ(app.navigation_stack, std::vector<SheetId>{c});
  EXPECT_FALSE(app.selection.empty());
  EXPECT_FALSE(app.ports_dirty);
  EXPECT_TRUE(app.log_entries.empty());
}

TEST(SheetActions, AddSheetTakesTheIdTheProjectGives) {
  Harness h;
  AppState& app = h.app();
  // Takes the wanted name in advance, so the new sheet has to become "sheet_1", in its title as
  // well.
  h.project().sheet(h.main()).sheet_name = "sheet";
  h.project().next_sheet_id_counter = 0;  // a loaded project whose counter lies below its ids
  const SheetId added = h.perform(S::AddSheet{false, "sheet"});
  // With the counter at 0, an id taken from it unchecked could be the main sheet's, and the new
  // sheet would replace it.
  EXPECT_NE(added, h.main());
  const Sheet& sheet = h.project().sheet(added);
  EXPECT_EQ(sheet.sheet_name, "sheet_1");
  EXPECT_EQ(sheet.iso_data.supplementary_title, "sheet_1");
  EXPECT_EQ(sheet.sheet_type, SheetType::Main);
  // A new Main sheet starts with its ProjectSettings block. The false in AddSheet asks for a Main
  // sheet; the true further down asks for a subsystem.
  ASSERT_EQ(sheet.blocks.size(), 1u);
  EXPECT_EQ(sheet.blocks[0].block_type_id, "ProjectSettings");
  EXPECT_EQ(app.navigation_stack, std::vector<SheetId>{added});
  EXPECT_TRUE(app.modified);

  const SheetId diagram = h.perform(S::AddStateDiagram{"Modes"});
  EXPECT_EQ(h.project().sheet(diagram).sheet_type, SheetType::StateDiagram);
  // The ids go on without a gap from the last sheet added, whatever its type.
  EXPECT_EQ(h.perform(S::AddSheet{true, "subsystem"}), SheetId{diagram.value + 1});
  EXPECT_EQ(h.project().sheet(app.active_sheet).sheet_type, SheetType::Subsystem);
}

TEST(SheetActions, RenameAndConvert) {
  Harness h;
  const SheetId motor = h.add("Motor");
  h.add("Pump");
  Block& user = h.add_block(h.main(), "Subsystem");
  user.parameter_values["definition_sheet"] = ParameterValue::string_value("Motor");
  const ObjectId user_id = user.id;
  // Looks the block up by id on each call, since a reference kept from before might not survive
  // the actions.
  auto definition = [&] {
    for (const Block& b : h.project().main_sheet().blocks)
      if (b.id == user_id) return text_of(b, "definition_sheet");
    return std::string("(gone)");
  };

  const struct {
    const char* label;
    const char* wanted;
    const char* name;
  } cases[] = {
      {"another sheet's name", "Pump", "Pump_1"},
      {"its own name", "Pump_1", "Pump_1"},
      {"a free name", "Drive", "Drive"},
  };
  // The cases share one project and build on each other: "Pump" is taken by the other sheet, so
  // Motor becomes "Pump_1"; asking for "Pump_1" again doesn't clash with the sheet's own name, so
  // no further number is added.
  for (const auto& c : cases) {
    EXPECT_EQ(h.perform(S::RenameSheet{motor, c.wanted}), h.main()) << c.label;
    EXPECT_EQ(h.project().sheet(motor).sheet_name, c.name) << c.label;
    EXPECT_EQ(h.project().sheet(motor).iso_data.supplementary_title, c.name) << c.label;
    // The block that uses the sheet refers to it by name, so the rename must carry over, with the
    // final name and not the wanted one.
    EXPECT_EQ(definition(), c.name) << c.label;
  }

  // Turning a subsystem into a Main sheet also gives it a ProjectSettings block, placed last.
  h.perform(S::SetSheetKind{false, motor});
  EXPECT_EQ(h.project().sheet(motor).sheet_type, SheetType::Main);
  EXPECT_EQ(h.project().sheet(motor).blocks.back().block_type_id, "ProjectSettings");
  // The first main sheet can be demoted only because Motor was promoted just before; in the other
  // order this would be refused.
  h.perform(S::SetSheetKind{true, h.main()});  // motor is Main now
  EXPECT_EQ(h.project().main_sheet().sheet_type, SheetType::Subsystem);
}

TEST(ModeSheets, NamesWithoutSeparator) {
  const std::set<std::string, std::less<>> taken{"Main", "Mode", "Subsystem4", "Mode1"};
  const struct {
    const char* label;
    std::optional<std::string> name;
    const char* expected;
  } cases[] = {
      {"no name: from the number of names + 1", std::nullopt, "Subsystem5"},
      {"free", " Fast ", "Fast"},
      {"taken", "Mode", "Mode2"},
      {"blank", "  ", "Subsystem1"},
  };
  // Four names are taken, so no name gives 4 + 1 = "Subsystem5". "Mode" and "Mode1" are both
  // taken, which leads to "Mode2". Blanks around a name are trimmed, and a name of blanks alone
  // ends as "Subsystem1".
  for (const auto& c : cases) EXPECT_EQ(new_mode_sheet_name(taken, c.name), c.expected) << c.label;
  EXPECT_EQ(smallest_free_mode_index({0, 2}), 1);
  // Negative indices don't count as a start: with -1 and 1 in use, the smallest free index is 0.
  EXPECT_EQ(smallest_free_mode_index({-1, 1}), 0);
}

TEST(ModeSheets, NewSheetCopiesThePortsOfTheFirstModeSheet) {
  Harness h;
  const SheetId first = h.add("Idle");
  h.add("Mode");
  // The output stands between the inputs on purpose, to show that the copy keeps the order of the
  // ports but places inputs and outputs in separate columns.
  for (const auto& [type, name, signal] : {std::tuple{"InputPort", "u", "Float"}, {"OutputPort", "y", "Logic"},
                                           {"InputPort", "v", "Int"}, {"InputPort", "state_active", "Logic"}}) {
    Block& port = h.add_block(first, type);
    port.parameter_values["port_name"] = ParameterValue::string_value(name);
    port.parameter_values["signal_type"] = ParameterValue::string_value(signal);
  }
  Block& selector = h.add_block(h.main(), "ModeSelector");
  // The list begins with a blank name, so the first sheet that can lend its ports is Idle, the
  // second entry.
  selector.parameter_values["subsystem_sheets"] = ParameterValue::string_value(" , Idle, Mode ");
  // The "x" is no number and is dropped when the list is written back: 0 and 2 remain, and the new
  // sheet gets the smallest free index, 1.
  selector.parameter_values["mode_indices"] = ParameterValue::string_value("0, x, 2");
  const ObjectId selector_id = selector.id;

  EXPECT_EQ(h.perform(S::AddModeSheet{selector_id, std::nullopt}), h.main());
  // Main, Idle and Mode are three names, so the unnamed sheet is number 3 + 1.
  const SheetMap::Entry* added = find_sheet_by_name(h.project(), "Subsystem4");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->sheet.sheet_type, SheetType::Subsystem);
  std::vector<std::string> ports;
  for (const Block& b : added->sheet.blocks)
    ports.push_back(b.block_type_id + " " + text_of(b, "port_name") + ":" + text_of(b, "signal_type") + " (" +
                    std::to_string(int(b.pos_mm.x)) + ", " + std::to_string(int(b.pos_mm.y)) + ")");
  // Inputs and outputs each count their own rows, from y = 30 in steps of 20: u, v and
  // state_active stand at 30, 50 and 70, while the output y starts at 30 again. The state_active
  // input is set in to x = 35.
  EXPECT_EQ(ports, (std::vector<std::string>{"InputPort u:Float (20, 30)", "OutputPort y:Logic (200, 30)",
                                             "InputPort v:Int (20, 50)", "InputPort state_active:Logic (35, 70)"}));
  const Block& updated = h.project().main_sheet().blocks.back();
  // The blank first entry survives as an empty one, so the names keep their places in the list;
  // only the blanks around them are tidied.
  EXPECT_EQ(text_of(updated, "subsystem_sheets"), ", Idle, Mode, Subsystem4");
  EXPECT_EQ(text_of(updated, "mode_indices"), "0, 2, 1");
  EXPECT_TRUE(h.app().modified);

  // "Mode" is taken and becomes "Mode1"; with 0, 2 and 1 in use, its index is 3.
  h.perform(S::AddModeSheet{selector_id, "Mode"});
  EXPECT_TRUE(find_sheet_by_name(h.project(), "Mode1"));
  EXPECT_EQ(text_of(h.project().main_sheet().blocks.back(), "mode_indices"), "0, 2, 1, 3");

  h.perform(S::AddModeSheet{ObjectId{4242}, std::nullopt});
  EXPECT_EQ(h.last_log(), "ModeSelector block not found.");
}

// Two sheets: main with a gain G driving a scope; "Sub" with a consumer of G.
struct UsageProject : Harness {
  UsageProject() {
    sub = add("Sub");
    // Only the id is kept, because adding the scope to the same sheet may move the gain in memory.
    g = add_block(main(), "Gain", {40, 50}).id;
    Block& scope = add_block(main(), "Scope");
    scope.input_sources["in"] = SignalSource::driven("out", g);
    scope_id = scope.id;
    Block& far = add_block(sub, "Gain", {10, 20});
    // The source is named by block id, so a consumer on another sheet can refer to G just as the
    // scope does.
    far.input_sources["in"] = SignalSource::driven("out", g);
    far_id = far.id;
  }
  SheetId sub;
  ObjectId g, scope_id, far_id;
};

TEST(FindAllUsages, ListsHighlightsAndOpensTheWindow) {
  UsageProject h;
  AppState& app = h.app();
  app.selection.blocks = {h.g};
  EXPECT_EQ(h.perform(S::FindAllUsages{}), h.main());
  ASSERT_EQ(app.usage_results.size(), 2u);
  EXPECT_EQ(app.usage_results[0].id, h.scope_id);  // the active sheet first
  EXPECT_EQ(app.usage_results[1].id, h.far_id);
  // The source itself is highlighted together with its consumers, though it isn't in the result
  // list.
  EXPECT_EQ(app.usage_highlights, (std::set<ObjectId>{h.g, h.scope_id, h.far_id}));
  EXPECT_TRUE(app.show_find_usages);
  EXPECT_FALSE(app.modified);

  // With two blocks selected there is no single source to search for: the old results are cleared,
  // yet the window stays open.
  app.selection.blocks.insert(h.scope_id);
  h.perform(S::FindAllUsages{});
  EXPECT_TRUE(app.usage_results.empty());
  EXPECT_TRUE(app.show_find_usages);
}

TEST(GoToSource, OpensTheSheetSelectsCentresAndFlashesTheBlock) {
  UsageProject h;
  AppState& app = h.app();
  const SheetId far_sheet = h.add("Far");
  const Block& source = h.add_block(far_sheet, "Gain", {70, 80});
  const ObjectId source_id = source.id;
  app.selection.blocks = {h.g};
  // A selected label shows that the jump replaces the whole selection and not just the blocks.
  app.selection.data_labels = {ObjectId{3}};
  // Taken before the action, so the expiry must lie at least one flash length after it however
  // long the action takes.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(h.perform(S::GoToSource{source_id}), far_sheet);
  EXPECT_EQ(app.selection.blocks, std::set<ObjectId>{source_id});
  EXPECT_TRUE(app.selection.data_labels.empty());
  EXPECT_EQ(app.selection.sheet, h.project().sheet(far_sheet).file_path);
  EXPECT_TRUE(app.centre_request);
  EXPECT_EQ(app.centre_point, (Vec2{70, 80}));
  EXPECT_EQ(app.usage_highlights, std::set<ObjectId>{source_id});
  ASSERT_TRUE(app.highlight_expiry);
  EXPECT_GE(*app.highlight_expiry, before + k_highlight_flash);
  EXPECT_EQ(app.focus_block_request, ObjectId{});
  // The sheet wasn't on the path, so the path starts anew with it.
  EXPECT_EQ(app.navigation_stack, std::vector<SheetId>{far_sheet});
}

TEST(NavigateToHit, OnTheActiveSheetReplacesTheSelection) {
  UsageProject h;
  AppState& app = h.app();
  app.selection.blocks = {h.g};
  app.selection.connections = {ObjectId{77}};
  // The hit lies on the sheet already shown, so it is revealed within the call and no opening is
  // queued.
  navigate_to_hit(app, {"Scope (consumer)", "Main", h.scope_id, h.main(), SearchResultKind::Block});
  EXPECT_EQ(app.selection.blocks, std::set<ObjectId>{h.scope_id});
  EXPECT_TRUE(app.selection.connections.empty());
  EXPECT_TRUE(app.action_queue.empty());
  EXPECT_EQ(app.usage_highlights, std::set<ObjectId>{h.scope_id});
}

TEST(NavigateToHit, OnAnotherSheetOpensItAndRevealsAfterwards) {
  UsageProject h;
  AppState& app = h.app();
  app.selection.blocks = {h.g};
  navigate_to_hit(app, {"Gain (consumer)", "Sub", h.far_id, h.sub, SearchResultKind::Block});
  // Opening a sheet clears the selection, so selecting the hit now would be lost; it waits as a
  // pending reveal until the sheet is open.
  EXPECT_EQ(app.selection.blocks, std::set<ObjectId>{h.g});  // untouched in this frame
  EXPECT_TRUE(app.centre_request);
  EXPECT_EQ(app.centre_point, (Vec2{10, 20}));  // taken from the hit's sheet
  ASSERT_EQ(app.action_queue.size(), 1u);
  // Runs the queued opening and then its follow-up, which applies the reveal and empties
  // pending_reveal.
  perform_frame_actions(app);
  EXPECT_EQ(app.active_sheet, h.sub);
  EXPECT_EQ(app.selection.blocks, std::set<ObjectId>{h.far_id});  // the opening cleared the rest
  EXPECT_FALSE(app.pending_reveal);

  // A reveal kept over the opening adds to the selection.
  app.selection.blocks = {ObjectId{5}};
  app.pending_reveal = PendingReveal{ObjectId{6}, SearchResultKind::Label, h.sub};
  // Any action will do here, as the reveal is part of the follow-up. No sheet is opened, so block
  // 5 stays selected, and a hit of the Label kind goes to data_labels.
  h.perform(S::FindAllUsages{});
  EXPECT_EQ(app.selection.blocks, std::set<ObjectId>{ObjectId{5}});
  EXPECT_EQ(app.selection.data_labels, std::set<ObjectId>{ObjectId{6}});
}

TEST(NavigateToHit, GoneItemsAndSheetsAreHandledQuietly) {
  UsageProject h;
  AppState& app = h.app();
  // The sheet exists but the item doesn't: the opening is still queued, only the centring is left
  // out.
  navigate_to_hit(app, {"gone", "Sub", ObjectId{999}, h.sub, SearchResultKind::Label});
  EXPECT_FALSE(app.centre_request);  // no position to centre on
  EXPECT_EQ(app.action_queue.size(), 1u);
  app.action_queue.clear();
  app.pending_reveal.reset();

  const Selection before = app.selection;
  // G does exist, but the hit names a sheet that doesn't, and that alone is enough to leave queue
  // and selection untouched.
  navigate_to_hit(app, {"gone", "Old", h.g, SheetId{99}, SearchResultKind::Block});
  EXPECT_TRUE(app.action_queue.empty());
  EXPECT_EQ(app.selection, before);
  // A reveal of a sheet deleted meanwhile is dropped.
  app.pending_reveal = PendingReveal{h.g, SearchResultKind::Block, SheetId{99}};
  // G lies on the sheet being opened, yet it isn't selected, because the reveal was meant for
  // sheet 99; the opening clears the selection and the reveal is discarded.
  h.perform(S::OpenSheet{h.main()});
  EXPECT_TRUE(app.selection.empty());
  EXPECT_FALSE(app.pending_reveal);
}

}  // namespace
}  // namespace qv
