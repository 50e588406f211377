// Each built-in example opened through File ▸ Open Example in a real window, and the
// window behind an open file panel, saved as screenshots for review.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "control/action_handler/file_examples.h"
#include "support/scripted_file_dialogs.h"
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

// The mean brightness of the pixels' red, green and blue.
double brightness(const IconImage& shot) {
  double sum = 0;
  for (std::size_t i = 0; i < shot.rgba.size(); i += 4) sum += shot.rgba[i] + shot.rgba[i + 1] + shot.rgba[i + 2];
  return sum / static_cast<double>(shot.rgba.size() / 4 * 3);
}

TEST(FilePanelScreenshot, TheWindowDimsUntilThePanelAnswers) {
  test::Screen screen;
  ASSERT_TRUE(screen.app);
  auto dialogs = std::make_unique<test::ScriptedFileDialogs>();
  test::ScriptedFileDialogs& panels = *dialogs;
  screen.app->file_dialogs = std::move(dialogs);
  const double before = brightness(screen.frames(2));

  screen.app->push_action({FileAction{FileAction::Open{}}});
  const IconImage waiting = screen.frames(3);  // the panel stays open: no answer is scripted
  test::save_screenshot(waiting, "file_panel_open.png");
  ASSERT_TRUE(screen.app->file_panel);
  EXPECT_LT(brightness(waiting), before * 0.6);

  ASSERT_EQ(panels.open_senders.size(), 1u);
  (void)panels.open_senders[0].send(std::nullopt);
  ::testing::internal::CaptureStdout();
  const double after = brightness(screen.frames(2));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File open dialog was cancelled.\n");
  EXPECT_FALSE(screen.app->file_panel);
  EXPECT_NEAR(after, before, before * 0.05);
}

}  // namespace
}  // namespace qv
