// Draws the port-synchronisation fixture's sheets after a run, in the light and dark
// canvas themes, and saves them as PNG for review of the computed symbols.
#include <gtest/gtest.h>

#include <memory>

#include <imgui.h>

#include "model/port_sync/fixture_project.h"
#include "model/port_sync/port_sync.h"
#include "model/render/sheet_renderer.h"
#include "model/topology/sheet_analysis.h"
#include "service/app_settings.h"
#include "view/canvas_painter.h"
#include "view/window.h"
#include "view/screen.h"

namespace qv {
namespace {

// Each theme gets its own copy of the fixture project, whose ports are synchronised in full before
// any of its sheets is drawn. One window serves both themes, and each sheet is painted straight
// onto ImGui's background list with that theme's colours, read back as pixels and saved under the
// sheet's and theme's names.
PainterColors colors_of(const CanvasColorSettings& c) {
  return {c.line_color.opaque(), c.selected_color.opaque(), c.background_color.opaque(),
          c.grid_color.opaque(), c.error_color.opaque(),    c.annotation_color.opaque()};
}

TEST(PortSyncSheets, FixtureInBothThemes) {
  const BlockRegistry catalogue = load_block_registry();
  const HardwareRegistry hardware;
  // At 3.5 the 1300 by 960 window spans about 371 by 274 mm of sheet.
  const float scale = 3.5f;  // points per millimetre
  auto opened = Window::open({.title = "port sync", .width = 1300, .height = 960, .visible = true});
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Open yields a raw pointer; the unique_ptr takes ownership, so the window is destroyed however
  // the test ends.
  std::unique_ptr<Window> w(*opened);

  const std::pair<const char*, CanvasColorSettings> themes[] = {{"light", CanvasColorSettings::light_default()},
                                                                 {"dark", CanvasColorSettings::dark_default()}};
  for (const auto& [theme_name, theme] : themes) {
    // Loaded anew so the dark pass starts from the fixture, not from ports already synchronised
    // with the light theme's error colour.
    Project project = test::load_port_sync_fixture(catalogue);
    // Twice, with the analysis between: the second run links the selector to its machine.
    for (int run = 0; run < 2; ++run) {
      for (auto& [id, sheet] : project.sheets) refresh_sheet_analysis(sheet, catalogue, hardware);
      sync_all_ports(project, catalogue, theme.error_color.opaque());
    }
    const Selection selection;
    const std::set<ObjectId> highlights;
    const RenderContext context{catalogue, hardware, selection, highlights, std::nullopt};
    for (const char* name : {"Main", "Chart", "B"}) {
      Sheet& sheet = find_sheet_by_name(project, name)->sheet;
      IconImage shot;
      // Each pass overwrites the shot, so the saved image is the second frame's.
      for (int frame = 0; frame < 2; ++frame) {
        w->begin_frame();
        ImDrawList* dl = ImGui::GetBackgroundDrawList();
        // ImGui draws in the order of adding, so the fill must precede the sheet or it would cover
        // it.
        dl->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, to_imgui(theme.background_color.opaque()));
        CanvasPainter painter(dl, colors_of(theme), GridStyle::None, scale);
        render_sheet(painter, sheet, context, {}, OutputTiming::Immediate, {{-20, -60}, scale, 1 / scale});
        w->render();
        // Read after render has drawn the frame and before present gives it up.
        shot = w->read_pixels();
        w->present();
      }
      test::save_screenshot(shot, "port_sync_" + std::string(name) + "_" + theme_name + ".png");
    }
  }
}

}  // namespace
}  // namespace qv
