// The About window: its notices table (generated from the installed copyright files,
// every entry with a licence), its contents headless, and a screenshot with one entry
// opened.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "base/platform.h"
#include "view/headless_frames.h"
#include "view/screen.h"
#include "service/debian_copyright.h"
#include "test_paths.h"
#include "view/about_window.h"

namespace qv {
namespace {

// Checks the licence notices from the data up to the screen. The first tests look at titles and at
// the compiled table, which is also compared with one generated afresh from the manifest. The
// later ones draw the contents in a headless window, whose frames return the text shown, and then
// in the whole application for screenshots. Entries start closed, so tests that need one open set
// its flag in ImGui's state storage and draw again.
TEST(AboutNotices, TitlesNameTheVersionWhenThereIsOne) {
  EXPECT_EQ(notice_title({"GLFW", "3.3.8", "Zlib", "text"}), "GLFW v3.3.8");
  EXPECT_EQ(notice_title({"rtic", "", "MIT OR Apache-2.0", "text"}), "rtic");
}

TEST(AboutNotices, TheGroupsInOrderAndEveryEntryWithItsLicence) {
  std::vector<std::string_view> headings;
  std::size_t entries = 0;
  for (const NoticeGroup& group : licence_notices()) {
    headings.push_back(group.heading);
    for (const LicenceNotice& notice : group.entries) {
      ++entries;
      EXPECT_FALSE(notice.licence.empty()) << notice.name;
      // A minimum length catches an entry that carries only a licence's name or a stub in place of
      // its text.
      EXPECT_GT(notice.text.size(), 100u) << notice.name;
    }
  }
  // The whole list is compared, so a heading that is added, renamed or moved has to be changed
  // here too.
  EXPECT_EQ(headings, (std::vector<std::string_view>{
                          "GUI and rendering", "Simulation and analysis", "Serialisation and data", "PDF and export",
                          "Networking", "Hardware and toolchain", "File and I/O utilities", "General utilities",
                          "Firmware and code generation", "Fonts"}));
  // Only a lower bound, so that adding a library does not break the test.
  EXPECT_GE(entries, 20u);
}

// The compiled table is what the manifest and the installed copyright files give now.
TEST(AboutNotices, TheTableIsGeneratedFromTheCopyrightFiles) {
  auto manifest = platform::read_file(std::string(QV_SOURCE_DIR) + "/resources/licence_notices.json");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  auto groups = read_licence_notices(*manifest, {});
  ASSERT_TRUE(groups.ok()) << groups.error();
  const auto compiled = licence_notices();
  // The sizes are asserted, here and for each group, because the loops index both tables by the
  // compiled one's positions.
  ASSERT_EQ(groups->size(), compiled.size());
  for (std::size_t g = 0; g < compiled.size(); ++g) {
    ASSERT_EQ((*groups)[g].entries.size(), compiled[g].entries.size()) << compiled[g].heading;
    for (std::size_t e = 0; e < compiled[g].entries.size(); ++e) {
      const LicenceNotice& c = compiled[g].entries[e];
      // The compiled fields are copied into strings so that an entry is compared whole, its full
      // text included.
      EXPECT_EQ((*groups)[g].entries[e], (NoticeEntryText{std::string(c.name), std::string(c.version),
                                                          std::string(c.licence), std::string(c.text)}));
    }
  }
  // This relies on the order of the manifest: Dear ImGui must stay the first entry of the first
  // group.
  const LicenceNotice& imgui = compiled[0].entries[0];
  EXPECT_EQ(notice_title(imgui), "Dear ImGui v1.86");
  EXPECT_EQ(imgui.licence, "Expat");
  EXPECT_TRUE(imgui.text.starts_with("Copyright:\n2014-2021 Omar Cornut")) << imgui.text.substr(0, 80);
}

TEST(AboutContents, HeaderNoticesAndClose) {
  test::HeadlessWindow gui(ImVec2(450, 700));
  bool close = false;
  gui.content = [&] { show_about_contents(close); };
  // The first frame's text is dropped; ImGui sizes windows from what it measured the frame before,
  // so the second is the settled one.
  gui.frame();
  const std::string shown = gui.frame();
  for (const char* part : {"Quorvane", "Version 0.2.2", "Quorvane is a tool for designing", "GUI and rendering",
                           "Dear ImGui v1.86", "Close"})
    EXPECT_NE(shown.find(part), std::string::npos) << part;
  EXPECT_EQ(shown.find("License:"), std::string::npos) << "sections start closed";

  // The scroll area is 400 high, so "Close" stays in view below it.
  const ImGuiWindow* notices = nullptr;
  // ImGui builds a child window's name from its parent's name, its own and an id, so it is found
  // by a part of the name.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string(w->Name).find("##notices") != std::string::npos) notices = w;
  ASSERT_NE(notices, nullptr);
  EXPECT_FLOAT_EQ(notices->Size.y, 400);
  // The last item drawn has to be the Close button; both this check and the click below depend on
  // it.
  EXPECT_GT(gui.last_item.Min.y, notices->Pos.y + 400);
  gui.click(gui.last_item.GetCenter());
  EXPECT_TRUE(close);
}

TEST(AboutContents, AnOpenedEntryShowsItsLicence) {
  test::HeadlessWindow gui(ImVec2(450, 700));
  const LicenceNotice entries[] = {{"rtic", "", "MIT OR Apache-2.0", "First paragraph.\n\nSecond paragraph."}};
  // The second group has no entries, to show that its heading is drawn all the same.
  const NoticeGroup groups[] = {{"Firmware and code generation", "A note.", entries}, {"Fonts", "", {}}};
  gui.content = [&] { show_licence_notices(groups); };
  std::string shown = gui.frame();
  EXPECT_NE(shown.find("A note."), std::string::npos);
  EXPECT_NE(shown.find("Fonts"), std::string::npos) << "an empty group keeps its heading";
  EXPECT_NE(shown.find("rtic"), std::string::npos);
  // With an empty version the title must not end in a bare "v".
  EXPECT_EQ(shown.find("rtic v"), std::string::npos);
  ImGuiWindow* window = ImGui::FindWindowByName("contents");
  // The flag is kept under the id that the window derives from the entry's title, so the label
  // must match the drawn one exactly; 1 means open.
  window->StateStorage.SetInt(window->GetID("rtic"), 1);  // as a click on it would
  // The stored flag takes effect only when the entry is drawn again.
  shown = gui.frame();
  for (const char* part : {"License:", "MIT OR Apache-2.0", "First paragraph.", "Second paragraph."})
    EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
}

TEST(AboutScreen, OneEntryOpened) {
  for (const bool dark : {false, true}) {
    test::Screen screen(dark);
    // Without an application there is nothing to draw, and the test ends here without failing.
    if (!screen.app) return;
    screen.app->show_about = true;
    // The window must have been drawn before it can be found among ImGui's windows.
    screen.frames(2);
    ImGuiWindow* notices = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::string(w->Name).find("##notices") != std::string::npos) notices = w;
    ASSERT_NE(notices, nullptr);
    // Opens the third entry of the first group; the id comes from its full title, version
    // included, and is looked up in the scroll area, not in the window around it.
    notices->StateStorage.SetInt(notices->GetID(notice_title(licence_notices()[0].entries[2]).c_str()), 1);
    test::save_screenshot(screen.frames(3), dark ? "about_window_dark.png" : "about_window_light.png");
  }
}

}  // namespace
}  // namespace qv
