#include <gtest/gtest.h>

#include <string>

#include "control/undo_history.h"

namespace qv {
namespace {

Sheet named(const std::string& name) {
  Sheet s;
  s.sheet_name = name;
  return s;
}

TEST(UndoHistory, UndoAndRedoExchangeTheActiveSheet) {
  UndoHistory h;
  EXPECT_FALSE(h.undo(named("current")));  // nothing to undo: the copy is dropped
  EXPECT_TRUE(h.redo_stack.empty());

  h.push(named("v1"));
  h.push(named("v2"));
  auto back = h.undo(named("v3"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet_name, "v2");
  back = h.undo(named("v2"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheet_name, "v1");

  // Redo keeps the remaining redo steps.
  auto fwd = h.redo(named("v1"));
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->sheet_name, "v2");
  ASSERT_EQ(h.redo_stack.size(), 1u);
  EXPECT_EQ(h.redo_stack.back().sheet_name, "v3");

  // A new edit forgets them.
  h.push(named("v2"));
  EXPECT_TRUE(h.redo_stack.empty());
  EXPECT_FALSE(h.redo(named("x")));
}

TEST(UndoHistory, DropsTheOldestBeyondFiftySnapshots) {
  UndoHistory h;
  for (int i = 0; i < 60; ++i) h.push(named(std::to_string(i)));
  ASSERT_EQ(h.undo_stack.size(), 50u);
  EXPECT_EQ(h.undo_stack.front().sheet_name, "10");
  EXPECT_EQ(h.undo_stack.back().sheet_name, "59");
}

}  // namespace
}  // namespace qv
