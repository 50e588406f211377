#include <gtest/gtest.h>

#include <string>

#include "control/undo_history.h"

namespace qv {
namespace {

const SheetId k_sheet_a{1};
const SheetId k_b{2};

Sheet named(const std::string& name) {
  Sheet s;
  s.sheet_name = name;
  return s;
}

TEST(UndoHistory, UndoAndRedoExchangeTheActiveSheet) {
  UndoHistory h;
  SheetMap sheets;
  EXPECT_FALSE(h.undo(k_sheet_a, named("current"), sheets));  // nothing to undo: the copy is dropped
  EXPECT_TRUE(h.redo_stack.empty());

  h.push(k_sheet_a, named("v1"));
  h.push(k_sheet_a, named("v2"));
  auto back = h.undo(k_sheet_a, named("v3"), sheets);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet_name, "v2");
  back = h.undo(k_sheet_a, named("v2"), sheets);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet_name, "v1");

  // Redo keeps the remaining redo steps.
  auto fwd = h.redo(k_sheet_a, named("v1"), sheets);
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->sheet_name, "v2");
  ASSERT_EQ(h.redo_stack.size(), 1u);
  EXPECT_EQ(h.redo_stack.back().sheet.sheet_name, "v3");
  EXPECT_EQ(h.redo_stack.back().sheet_id, k_sheet_a);

  // A new edit forgets them.
  h.push(k_sheet_a, named("v2"));
  EXPECT_TRUE(h.redo_stack.empty());
  EXPECT_FALSE(h.redo(k_sheet_a, named("x"), sheets));
}

TEST(UndoHistory, DropsTheOldestBeyondFiftySnapshots) {
  UndoHistory h;
  SheetMap sheets;
  for (int i = 0; i < 60; ++i) h.push(k_sheet_a, named(std::to_string(i)));
  ASSERT_EQ(h.undo_stack.size(), 50u);
  EXPECT_EQ(h.undo_stack.front().sheet.sheet_name, "10");
  EXPECT_EQ(h.undo_stack.back().sheet.sheet_name, "59");

  // Undoing all of them fills the redo queue to the same bound.
  for (int i = 0; i < 51; ++i) h.undo(k_sheet_a, named("current"), sheets);
  EXPECT_TRUE(h.undo_stack.empty());
  EXPECT_EQ(h.redo_stack.size(), 50u);
}

TEST(UndoHistory, StepsOnlyWhenTheNewestSnapshotIsOfTheActiveSheet) {
  UndoHistory h;
  SheetMap sheets;
  h.push(k_sheet_a, named("a1"));
  h.push(k_b, named("b1"));

  EXPECT_FALSE(h.undo(k_sheet_a, named("a2"), sheets));  // b1 is newest: A must wait
  EXPECT_EQ(h.undo_stack.size(), 2u);
  EXPECT_TRUE(h.redo_stack.empty());

  auto back = h.undo(k_b, named("b2"), sheets);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet_name, "b1");
  back = h.undo(k_sheet_a, named("a2"), sheets);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet_name, "a1");

  // The redo queue is bound the same way: a2 of A is newest now.
  EXPECT_FALSE(h.redo(k_b, named("b1"), sheets));
  auto fwd = h.redo(k_sheet_a, named("a1"), sheets);
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->sheet_name, "a2");
  EXPECT_EQ(h.undo_stack.back().sheet_id, k_sheet_a);
}

TEST(UndoHistory, ForgetsADeletedSheetAndEverythingOnClear) {
  UndoHistory h;
  SheetMap sheets;
  h.push(k_sheet_a, named("a1"));
  h.push(k_b, named("b1"));
  h.push(k_sheet_a, named("a2"));
  h.push(k_b, named("b2"));
  h.undo(k_b, named("b3"), sheets);

  h.drop_sheet(k_b);
  ASSERT_EQ(h.undo_stack.size(), 2u);
  EXPECT_EQ(h.undo_stack.front().sheet.sheet_name, "a1");
  EXPECT_EQ(h.undo_stack.back().sheet.sheet_name, "a2");
  EXPECT_TRUE(h.redo_stack.empty());
  EXPECT_FALSE(h.undo(k_b, named("b"), sheets));

  h.undo(k_sheet_a, named("a3"), sheets);
  h.clear();
  EXPECT_TRUE(h.undo_stack.empty());
  EXPECT_TRUE(h.redo_stack.empty());
}

// An edit that added a sheet: Undo takes the sheet out of the project into the redo
// step, Redo puts it back under its id and contents; a sheet already gone is not
// brought back.
TEST(UndoHistory, AStepThatAddedASheetTakesItAwayAndBack) {
  UndoHistory h;
  SheetMap sheets;
  const SheetId added{7};
  sheets.insert_or_assign(k_sheet_a, named("a2"));
  sheets.insert_or_assign(added, named("Subsystem"));
  h.push(k_sheet_a, named("a1"), added);

  ASSERT_TRUE(h.undo(k_sheet_a, named("a2"), sheets));
  EXPECT_FALSE(sheets.contains(added));
  ASSERT_EQ(h.redo_stack.back().added.size(), 1u);
  EXPECT_EQ(h.redo_stack.back().added[0].sheet.sheet_name, "Subsystem");

  ASSERT_TRUE(h.redo(k_sheet_a, named("a1"), sheets));
  ASSERT_TRUE(sheets.contains(added));
  EXPECT_EQ(sheets.find(added)->sheet_name, "Subsystem");
  ASSERT_EQ(h.undo_stack.back().added.size(), 1u);
  EXPECT_EQ(h.undo_stack.back().added[0].id, added);

  // Deleted meanwhile: Undo has nothing to take, so Redo has nothing to bring back.
  sheets.erase(added);
  ASSERT_TRUE(h.undo(k_sheet_a, named("a2"), sheets));
  EXPECT_TRUE(h.redo_stack.back().added.empty());
  ASSERT_TRUE(h.redo(k_sheet_a, named("a1"), sheets));
  EXPECT_FALSE(sheets.contains(added));
}

// What port synchronisation changed on other sheets after an edit is part of the
// edit's step: Undo puts those sheets back as they were and Redo as they became; a
// sheet it added goes and comes with them. Only the synchronisation right after the
// edit counts, and the step's own sheet keeps its snapshot.
TEST(UndoHistory, AStepHoldsWhatSynchronisationChangedOnOtherSheets) {
  UndoHistory h;
  SheetMap sheets;
  const SheetId made{9};
  sheets.insert_or_assign(k_sheet_a, named("a1"));
  sheets.insert_or_assign(k_b, named("b1"));
  h.push(k_sheet_a, named("a1"));
  *sheets.find(k_sheet_a) = named("a2");  // the edit
  ASSERT_TRUE(h.newest_awaits_sync());
  const SheetMap before = sheets;
  *sheets.find(k_sheet_a) = named("a2 synchronised");
  *sheets.find(k_b) = named("b2");
  sheets.insert_or_assign(made, named("made"));
  h.add_sync_changes({k_sheet_a, k_b, made}, before);
  EXPECT_FALSE(h.newest_awaits_sync());
  h.add_sync_changes({k_b}, sheets);  // a later synchronisation: no part of the edit

  auto back = h.undo(k_sheet_a, *sheets.find(k_sheet_a), sheets);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet_name, "a1");
  EXPECT_EQ(sheets.find(k_b)->sheet_name, "b1");
  EXPECT_TRUE(sheets.find(k_b)->needs_analysis && sheets.find(k_b)->needs_validation);
  EXPECT_FALSE(sheets.contains(made));

  auto fwd = h.redo(k_sheet_a, named("a1"), sheets);
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->sheet_name, "a2 synchronised");
  EXPECT_EQ(sheets.find(k_b)->sheet_name, "b2");
  ASSERT_TRUE(sheets.contains(made));
  EXPECT_EQ(sheets.find(made)->sheet_name, "made");

  // B deleted: its copies go from every step; Undo still takes A back.
  sheets.erase(k_b);
  h.drop_sheet(k_b);
  ASSERT_TRUE(h.undo(k_sheet_a, named("a2 synchronised"), sheets));
  EXPECT_FALSE(sheets.contains(k_b));
}

// Undo and Redo find the state that was last saved again; an edit no step records, or
// a replaced project, leaves no state that matches the file.
TEST(UndoHistory, TheSavedStateIsFoundAgainByUndoAndRedo) {
  UndoHistory h;
  SheetMap sheets;
  EXPECT_TRUE(h.at_saved());
  h.push(k_sheet_a, named("a1"));
  EXPECT_FALSE(h.at_saved());
  h.mark_saved();
  h.push(k_sheet_a, named("a2"));
  h.undo(k_sheet_a, named("a3"), sheets);
  EXPECT_TRUE(h.at_saved());
  h.undo(k_sheet_a, named("a2"), sheets);
  EXPECT_FALSE(h.at_saved());
  h.redo(k_sheet_a, named("a1"), sheets);
  EXPECT_TRUE(h.at_saved());
  h.redo(k_sheet_a, named("a2"), sheets);
  EXPECT_FALSE(h.at_saved());

  // A new edit after an Undo to the saved state is a state of its own.
  h.undo(k_sheet_a, named("a3"), sheets);
  h.push(k_sheet_a, named("a2"));
  EXPECT_FALSE(h.at_saved());
  h.undo(k_sheet_a, named("a4"), sheets);
  EXPECT_TRUE(h.at_saved());

  h.forget_saved();
  h.redo(k_sheet_a, named("a2"), sheets);
  h.undo(k_sheet_a, named("a4"), sheets);
  EXPECT_FALSE(h.at_saved());

  h.mark_saved();
  h.clear();
  EXPECT_FALSE(h.at_saved()) << "another project";
}

}  // namespace
}  // namespace qv
