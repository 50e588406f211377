#include "view/run_loop.h"

#include <imgui.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/platform.h"
#include "service/app_settings.h"
#include "view/theme.h"

namespace qv {

namespace {

// Frames wait this long for input when nothing happens, so an idle window costs
// little while background results still show within a tenth of a second.
constexpr double k_idle_wait_seconds = 0.1;

// ImGui's memory of window places goes through the program's own reader and writer,
// not ImGui's: only a regular file under the size limit is read, and the file is
// replaced whole (never written into a FIFO or a device).
void load_gui_state(const std::string& path) {
  const Result<std::string> text = platform::read_file(path);
  if (text)
    ImGui::LoadIniSettingsFromMemory(text->data(), text->size());
  else if (text.error() != platform::error_text(ENOENT))
    std::fprintf(stderr, "Window layout not read from %s: %s\n", path.c_str(), text.error().c_str());
}

void save_gui_state(const std::string& path) {
  std::size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  ImGui::GetIO().WantSaveIniSettings = false;
  if (const Status saved = platform::write_file_atomically(path, std::string_view(text, size)); !saved)
    std::fprintf(stderr, "Window layout not saved to %s: %s\n", path.c_str(), saved.error().c_str());
}

}  // namespace

Status run_native(std::string_view app_name, const NativeOptions& options, const AppCreator& creator) {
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
  if (!ini_path.empty()) load_gui_state(ini_path);  // ImGui's own file access stays off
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
    if (io.WantSaveIniSettings && !ini_path.empty()) save_gui_state(ini_path);
    if (options.max_frames > 0 && frame >= options.max_frames) break;
  }
  if (!ini_path.empty()) save_gui_state(ini_path);
  app.reset();  // its textures need the GL context
  return ok_status();
}

}  // namespace qv
