// Each built-in example opened through File ▸ Open Example in a real window, saved as
// a screenshot for review.
#include <gtest/gtest.h>

#include <string>

#include "control/action_handler/file_examples.h"
#include "view/screen.h"

namespace qv {
namespace {

TEST(BuiltinExamplesScreenshot, EachExampleAsOpened) {
  test::Screen screen;
  ASSERT_TRUE(screen.app);
  for (std::uint64_t i = 0; i < k_builtin_examples.size(); ++i) {
    screen.app->push_action({FileAction{FileAction::OpenExample{i}}});
    screen.frames(1);
    screen.app->canvas_view.zoom = 0.45f;  // the whole sheet left of the property window
    screen.app->canvas_view.pan = {};
    const IconImage shot = screen.frames(2);
    EXPECT_EQ(screen.app->project.main_sheet().iso_data.title, k_builtin_examples[i].title);
    std::string name(k_builtin_examples[i].file);
    name.replace(name.find(".json"), 5, ".png");
    test::save_screenshot(shot, "example_" + name);
  }
}

}  // namespace
}  // namespace qv
