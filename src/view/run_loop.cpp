#include "view/run_loop.h"

#include <imgui.h>

#include <string>

#include "service/app_settings.h"
#include "view/theme.h"

namespace qv {

namespace {

// Frames wait this long for input when nothing happens, so an idle window costs
// little while background results still show within a tenth of a second.
constexpr double k_idle_wait_seconds = 0.1;

}  // namespace

Status run_native(std::string_view app_name, const NativeOptions& options, const AppCreator& creator) {
  // ImGui reads the path when its context goes, so it lives longer than the window.
  std::string ini_path;
  if (options.persist_gui_state)
    if (auto settings = settings_path()) ini_path = (settings->parent_path() / "imgui.ini").string();

  WindowOptions window_options = options.window;
  window_options.app_name = std::string(app_name);
  auto opened = Window::open(window_options);
  if (!opened) return fail(opened.error());
  std::unique_ptr<Window> window(*opened);
  window->set_icon(options.icon);

  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = ini_path.empty() ? nullptr : ini_path.c_str();
  if (desktop_prefers_dark())
    ImGui::StyleColorsDark();
  else
    ImGui::StyleColorsLight();

  CreationContext context{ImGui::GetCurrentContext()};
  std::unique_ptr<App> app = creator(context);
  for (int frame = 1; !window->should_close(); ++frame) {
    window->begin_frame(frame == 1 ? 0 : k_idle_wait_seconds);
    app->update(*window);
    window->end_frame();
    if (options.after_frame) options.after_frame(frame);
    if (options.max_frames > 0 && frame >= options.max_frames) break;
  }
  app.reset();  // its textures need the GL context
  return ok_status();
}

}  // namespace qv
