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
  EXPECT_FALSE(h.undo(k_sheet_a, named("current")));  // nothing to undo: the copy is dropped
  EXPECT_TRUE(h.redo_stack.empty());

  h.push(k_sheet_a, named("v1"));
  h.push(k_sheet_a, named("v2"));
  auto back = h.undo(k_sheet_a, named("v3"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet_name, "v2");
  back = h.undo(k_sheet_a, named("v2"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet_name, "v1");

  // Redo keeps the remaining redo steps.
  auto fwd = h.redo(k_sheet_a, named("v1"));
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->sheet_name, "v2");
  ASSERT_EQ(h.redo_stack.size(), 1u);
  EXPECT_EQ(h.redo_stack.back().sheet.sheet_name, "v3");
  EXPECT_EQ(h.redo_stack.back().sheet_id, k_sheet_a);

  // A new edit forgets them.
  h.push(k_sheet_a, named("v2"));
  EXPECT_TRUE(h.redo_stack.empty());
  EXPECT_FALSE(h.redo(k_sheet_a, named("x")));
}

TEST(UndoHistory, DropsTheOldestBeyondFiftySnapshots) {
  UndoHistory h;
  for (int i = 0; i < 60; ++i) h.push(k_sheet_a, named(std::to_string(i)));
  ASSERT_EQ(h.undo_stack.size(), 50u);
  EXPECT_EQ(h.undo_stack.front().sheet.sheet_name, "10");
  EXPECT_EQ(h.undo_stack.back().sheet.sheet_name, "59");

  // Undoing all of them fills the redo queue to the same bound.
  for (int i = 0; i < 51; ++i) h.undo(k_sheet_a, named("current"));
  EXPECT_TRUE(h.undo_stack.empty());
  EXPECT_EQ(h.redo_stack.size(), 50u);
}

TEST(UndoHistory, StepsOnlyWhenTheNewestSnapshotIsOfTheActiveSheet) {
  UndoHistory h;
  h.push(k_sheet_a, named("a1"));
  h.push(k_b, named("b1"));

  EXPECT_FALSE(h.undo(k_sheet_a, named("a2")));  // b1 is newest: A must wait
  EXPECT_EQ(h.undo_stack.size(), 2u);
  EXPECT_TRUE(h.redo_stack.empty());

  auto back = h.undo(k_b, named("b2"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet_name, "b1");
  back = h.undo(k_sheet_a, named("a2"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet_name, "a1");

  // The redo queue is bound the same way: a2 of A is newest now.
  EXPECT_FALSE(h.redo(k_b, named("b1")));
  auto fwd = h.redo(k_sheet_a, named("a1"));
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->sheet_name, "a2");
  EXPECT_EQ(h.undo_stack.back().sheet_id, k_sheet_a);
}

TEST(UndoHistory, ForgetsADeletedSheetAndEverythingOnClear) {
  UndoHistory h;
  h.push(k_sheet_a, named("a1"));
  h.push(k_b, named("b1"));
  h.push(k_sheet_a, named("a2"));
  h.push(k_b, named("b2"));
  h.undo(k_b, named("b3"));

  h.drop_sheet(k_b);
  ASSERT_EQ(h.undo_stack.size(), 2u);
  EXPECT_EQ(h.undo_stack.front().sheet.sheet_name, "a1");
  EXPECT_EQ(h.undo_stack.back().sheet.sheet_name, "a2");
  EXPECT_TRUE(h.redo_stack.empty());
  EXPECT_FALSE(h.undo(k_b, named("b")));

  h.undo(k_sheet_a, named("a3"));
  h.clear();
  EXPECT_TRUE(h.undo_stack.empty());
  EXPECT_TRUE(h.redo_stack.empty());
}

}  // namespace
}  // namespace qv
