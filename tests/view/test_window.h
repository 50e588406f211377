// Windows for screenshot tests that draw without the App: the fonts are the
// application's own (install_fonts), so that every screenshot shows what a user sees.
#pragma once

#include <imgui.h>

#include <memory>

#include "base/result.h"
#include "service/app_settings.h"
#include "view/clipboard_guard.h"
#include "view/fonts.h"
#include "view/window.h"

namespace qv::test {

struct TestWindow {
  std::unique_ptr<Window> window;
  CanvasFonts fonts;
};

inline Result<TestWindow> open_test_window(const WindowOptions& options) {
  auto opened = Window::open(options);
  if (!opened) return fail(opened.error());
  TestWindow w{std::unique_ptr<Window>(*opened), {}};
  w.fonts = install_fonts(*ImGui::GetIO().Fonts);
  guard_desktop_clipboard(nullptr);
  return w;
}

}  // namespace qv::test
