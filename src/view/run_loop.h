// The GUI run loop: opens the one native window, lets a creator build the
// application object, then calls its per-frame update until the window closes.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "view/app.h"
#include "view/window.h"

namespace qv {

// What the creator may use: the GUI context, before its first frame.
struct CreationContext {
  ImGuiContext* gui = nullptr;
};

struct NativeOptions {
  WindowOptions window;
  IconImage icon;  // none when empty
  // ImGui's memory of window places (imgui.ini) beside settings.json, read at start
  // (a regular file of at most the small-file limit), saved when ImGui asks and at the end.
  bool persist_gui_state = true;
  // For benchmarks and tests: stop after this many frames (0: when the window closes),
  // and a call after each presented frame with its number from 1.
  int max_frames = 0;
  std::function<void(int)> after_frame;
};

using AppCreator = std::function<std::unique_ptr<App>(CreationContext&)>;

// Fails, before any frame, when the window or its GL context cannot be made.
Status run_native(std::string_view app_name, const NativeOptions& options, const AppCreator& creator);

}  // namespace qv
