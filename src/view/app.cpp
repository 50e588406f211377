#include "view/app.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

#include "model/new_objects.h"
#include "model/port_sync/port_sync.h"
#include "view/fonts.h"
#include "view/theme.h"

namespace qv {

App::App(ImGuiContext& gui) : App(gui, install_fonts(*gui.IO.Fonts)) {}

App::App(ImGuiContext& gui, CanvasFonts installed) : UiState(load_startup_state()), fonts(installed) {
  // Update check: the thread owns the sending end; nobody waits for it.
  update_receiver = start_update_check();

  // The new project (Project::new, made with the members) gets its ProjectSettings block.
  populate_new_sheet(project, project.main_sheet_id, block_registry);
  project.set_output_timing(settings.codegen_defaults.output_timing);

  // Ports of every sheet, with the error colour of the colour set in force. What the
  // passes change is no user edit, so `modified` stays false.
  const Rgba error_color = active_canvas_colors(settings, visuals_are_dark(gui.Style)).error_color.opaque();
  sync_all_ports(project, block_registry, error_color);

  active_sheet = project.main_sheet_id;
  navigation_stack = {project.main_sheet_id};

  auto [sender, receiver] = make_channel<std::string>();
  service_channel = {std::move(sender), std::move(receiver)};

  menu = build_native_menu();
}

void App::update(Window& /*window*/) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  if (ImGui::Begin("##central_panel", nullptr, flags)) {
    const Sheet* sheet = project.sheets.find(active_sheet);
    ImGui::TextUnformatted(sheet ? sheet->sheet_name.c_str() : "");
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void App::push_undo_snapshot(const Sheet& sheet) {
  undo_history.push(sheet);
  modified = true;
  ports_dirty = true;
}

}  // namespace qv
