// The "App Settings" window: the tab strip, the framed body with its saving step, and
// the Canvas and Compiler tabs.
#include "view/settings_dialog.h"

#include <cstdio>
#include <system_error>

#include <imgui.h>
#include <imgui_internal.h>

#include "base/platform.h"
#include "base/text.h"
#include "control/analysis_results.h"
#include "control/action_handler/hardware_actions.h"  // project_rust_minimum
#include "control/toolchain_check.h"
#include "service/toolchain.h"
#include "view/app.h"
#include "view/dialog.h"
#include "view/theme.h"
#include "view/widgets.h"

namespace qv {
namespace {

// Text colours of the Compiler tab: green for a toolchain that is ready or a component that was
// found, red for the opposite.
constexpr ImU32 k_ok_green = IM_COL32(0, 100, 0, 255);
constexpr ImU32 k_settings_red = IM_COL32(255, 0, 0, 255);
// The first text is what a click opens, the second is what the link shows; the two must keep
// naming the same host.
constexpr const char* k_installer_url = "https://rustup.rs";
constexpr const char* k_installer_host = "rustup.rs";

// Headings go through here, drawn in the current font and colour. TextUnformatted takes the text
// as it stands, so a percent sign in it is not read as a format.
void strong(const char* text) { ImGui::TextUnformatted(text); }

// Returns true only in the frame in which a different choice is clicked, with `value` already
// changed. A value that is not among `choices` leaves the closed box blank, and a width of 0 means
// 200.
template <class E, std::size_t N>
bool enum_combo(const char* id, E& value, const std::array<std::pair<E, const char*>, N>& choices, float width = 0) {
  const char* current = "";
  for (const auto& [v, name] : choices)
    if (v == value) current = name;
  bool changed = false;
  ImGui::SetNextItemWidth(width > 0 ? width : 200);
  if (ImGui::BeginCombo(id, current)) {
    // The `v != value` test makes a click on the current choice count as no change, so the caller
    // has nothing to save.
    for (const auto& [v, name] : choices)
      if (ImGui::Selectable(name, v == value) && v != value) {
        value = v;
        changed = true;
      }
    ImGui::EndCombo();
  }
  return changed;
}


// Edits the 8-bit colour through the 0 to 1 floats that ImGui works on. `popup_open` is only ever
// switched on here, so one flag can be passed through a whole row of buttons; the caller has to
// start it at false.
bool color_button(const char* id, Rgb& c, bool& popup_open) {
  float rgb[3] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
  const bool changed = ImGui::ColorEdit3(id, rgb, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                                                      ImGuiColorEditFlags_PickerHueBar | ImGuiColorEditFlags_Uint8);
  // A colour edit opens its pop-up as "picker" under its own label's id.
  ImGui::PushID(id);
  popup_open |= ImGui::IsPopupOpen("picker");
  ImGui::PopID();
  if (changed) {
    // Adding 0.5 before the cast rounds to the nearest step. A channel of 128 becomes 0.50196,
    // comes back as about 128 and is stored as 128; without the 0.5, a float error just below 128
    // would be cut to 127. The clamp keeps the result within the byte.
    auto to8 = [](float f) { return static_cast<std::uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
    c = {to8(rgb[0]), to8(rgb[1]), to8(rgb[2])};
  }
  return changed;
}

// The controls write straight into `app.settings`; the returned flag is what makes
// show_settings_body save them in the same frame.
bool canvas_tab(App& app) {
  AppSettings& s = app.settings;
  bool changed = false;
  strong("Canvas Appearance");
  if (begin_grid("canvas", 2, ImVec2(15, 10), false)) {
    grid_row("Theme:");
    changed |= enum_combo("##theme", s.canvas_theme,
                          std::array<std::pair<CanvasTheme, const char*>, 3>{
                              {{CanvasTheme::System, "System"}, {CanvasTheme::Dark, "Dark"}, {CanvasTheme::Light, "Light"}}});
    grid_row("Grid Style:");
    changed |= enum_combo("##grid", s.grid_style,
                          std::array<std::pair<GridStyle, const char*>, 3>{
                              {{GridStyle::Dots, "Dots"}, {GridStyle::Lines, "Lines"}, {GridStyle::None, "None"}}});
    grid_row("Output Timing (new projects):");
    // The setting is stored as the very text of the choice, so the two strings below are saved
    // values as well as labels. A stored text that matches neither is still shown in the closed
    // box, with no entry marked.
    std::string& timing = s.codegen_defaults.output_timing;
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##timing", timing.c_str())) {
      for (const char* choice : {"Immediate", "Deferred (shadow buffer)"})
        if (ImGui::Selectable(choice, timing == choice) && timing != choice) {
          timing = choice;
          changed = true;
        }
      ImGui::EndCombo();
    }
    end_grid();
  }
  space(10);
  strong("Theme Colors");
  ImGui::SameLine();
  // Besides both colour sets this puts the grid style back to Lines. The grid combo above has
  // already been drawn, so it shows the new style from the next frame on. A click counts as a
  // change even when everything already stood at its default.
  if (ImGui::Button("Reset Colors")) {
    s.light_theme = CanvasColorSettings::light_default();
    s.dark_theme = CanvasColorSettings::dark_default();
    s.grid_style = GridStyle::Lines;
    changed = true;
  }
  bool popup_open = false;
  if (begin_grid("colors", 3, ImVec2(15, 10), true)) {
    ImGui::TableNextRow();
    for (const char* h : {"Property", "Light Mode", "Dark Mode"}) {
      ImGui::TableNextColumn();
      strong(h);
      // The rectangle is that of the heading just drawn, so it must be read before another item is
      // added; its lower edge becomes the underline.
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(ImGuiCol_Text));
    }
    // Pointers to members let one row serve both themes: the same `member` is applied to the light
    // set and then to the dark set.
    const std::pair<const char*, Rgb CanvasColorSettings::*> rows[] = {
        {"Line Color:", &CanvasColorSettings::line_color},
        {"Selected Element:", &CanvasColorSettings::selected_color},
        {"Background Color:", &CanvasColorSettings::background_color},
        {"Grid Color:", &CanvasColorSettings::grid_color},
        {"Error Element:", &CanvasColorSettings::error_color},
        {"Annotation Text:", &CanvasColorSettings::annotation_color}};
    for (const auto& [label, member] : rows) {
      grid_row(label);
      // The ids "##light" and "##dark" recur in each row; the label on the id stack keeps the
      // buttons of different rows apart, as well as their pop-ups.
      ImGui::PushID(label);
      changed |= color_button("##light", s.light_theme.*member, popup_open);
      ImGui::TableNextColumn();
      changed |= color_button("##dark", s.dark_theme.*member, popup_open);
      ImGui::PopID();
    }
    end_grid();
  }
  // Assigned whether or not a colour changed, so the flag falls back to false in the first frame
  // of this tab that finds no picker open.
  app.color_popup_open = popup_open;
  return changed;
}

// The text serves both as an entry of the mode list and as the preview of the closed box. The
// return after the switch covers a value outside the three enumerators.
const char* mode_name(ToolchainMode m) {
  switch (m) {
    case ToolchainMode::Auto: return "Auto (Recommended)";
    case ToolchainMode::System: return "System Toolchain";
    case ToolchainMode::Portable: return "Portable (Download)";
  }
  return "";
}

// Shown twice by compiler_tab: as hover text of each entry in the list and as the grey line under
// the closed box.
const char* mode_description(ToolchainMode m) {
  switch (m) {
    case ToolchainMode::Auto: return "Automatically detect system Rust; otherwise download portable toolchain.";
    case ToolchainMode::System: return "Use only the system Rust installation (rustc/cargo must be in PATH).";
    case ToolchainMode::Portable: return "Always download and use the managed, portable toolchain.";
  }
  return "";
}

// A line of `text` in `color`, wrapped at the edge of its cell.
void wrapped_text(const char* text, ImU32 color) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  // A wrap position of 0 stands for the right edge of the current content region, which inside a
  // table is that of the column; a positive number would be a fixed x position.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The rows name whose programs they describe: the system's on PATH, or the portable
// toolchain's in its own folder (which say nothing of what PATH holds).
std::string component_row_name(const ToolchainStatus& status, const ToolchainComponent& c) {
  // The prefix is added for display only: `c.name` itself stays bare, and compiler_tab relies on
  // that when it looks for "Rust Compiler".
  return (status.system ? "System " : "Portable ") + c.name;
}

void show_toolchain_components(const ToolchainStatus& status) {
  // The status column takes the width left and wraps what a component lacks.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(10, 5));
  // When BeginTable returns false, EndTable must not be called, but the padding pushed above still
  // has to be popped before leaving.
  if (!ImGui::BeginTable("components", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit,
                         ImVec2(ImGui::GetContentRegionAvail().x, 0))) {
    ImGui::PopStyleVar();
    return;
  }
  ImGui::TableSetupColumn("component", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("status", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("location", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("open", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableNextRow();
  for (const char* h : {"Component", "Status / Version", "Location"}) {
    ImGui::TableNextColumn();
    strong(h);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(ImGuiCol_Text));
  }
  // Three headings are drawn for four columns; this step leaves the heading of the button column
  // empty.
  ImGui::TableNextColumn();
  int index = 0;
  for (const ToolchainComponent& c : status.components) {
    // The buttons are all labelled "Open", so the row number is needed to give each its own id.
    ImGui::PushID(index++);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(component_row_name(status, c).c_str());
    if (c.hint) hover_text(c.hint->c_str());
    ImGui::TableNextColumn();
    if (c.found)
      wrapped_text(component_version_text(c.version).c_str(), k_ok_green);
    else
      wrapped_text(c.problem ? c.problem->c_str() : "Missing [x]", k_settings_red);
    ImGui::TableNextColumn();
    if (c.location) {
      ImGui::TextUnformatted(shorten_location(*c.location).c_str());
      // The cell shows at most "..." and 15 bytes of a long location; the whole of it is available
      // on hover.
      hover_text(c.location->c_str());
    }
    ImGui::TableNextColumn();
    // "Global PATH" and "Not Installed" are notes in place of a folder, so they get no button. The
    // button stands last in the chain because calling it draws it: the tests before it decide
    // whether it appears.
    if (c.location && *c.location != "Global PATH" && *c.location != "Not Installed" && ImGui::Button("Open")) {
      std::error_code ec;
      // The folder may not exist yet, so it is made before it is opened; one that is already there
      // is no error. If making it fails, that message is reported and no opening is tried.
      std::filesystem::create_directories(*c.location, ec);
      Status opened = ec ? Status(fail(ec.message())) : platform::open_externally(*c.location);
      if (!opened) std::fprintf(stderr, "Failed to open folder: %s\n", opened.error().c_str());
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

// "Remove portable toolchain" (mode Portable), beside the status where it fits, else
// under it.
void remove_portable_button(App& app) {
  constexpr const char* k_label = "Remove portable toolchain";
  const ImGuiStyle& style = ImGui::GetStyle();
  // The width is worked out before the button is drawn: its text plus the frame padding on both
  // sides. The next line reads the last item drawn, so this function must be called straight after
  // the status text. If the status ends at x = 300, with a spacing of 8 and a button of 180, the
  // button would end at 488 and shares the line only if the content reaches that far.
  const float button = ImGui::CalcTextSize(k_label).x + 2 * style.FramePadding.x;
  const float after_status = ImGui::GetItemRectMax().x + style.ItemSpacing.x;
  if (after_status + button <= ImGui::GetContentRegionMaxAbs().x) ImGui::SameLine();
  if (ImGui::Button(k_label)) {
    auto dir = tools_dir();
    std::error_code ec;
    if (!dir) {
      std::fprintf(stderr, "Failed to clear cache: %s\n", dir.error().c_str());
    } else if (std::filesystem::remove_all(*dir, ec); ec) {
      std::fprintf(stderr, "Failed to clear cache: %s\n", ec.message().c_str());
    } else {
      // Reached only when the removal reported no error, which includes a folder that was not
      // there to begin with. After a failure the message goes to stderr and the check is not
      // reset.
      reset_toolchain_check(app, project_rust_minimum(app));
    }
  }
  hover_text("Delete downloaded toolchain files to force a fresh install.");
}

// Works on a copy of the mode while drawing and writes it back at the end. In the frame of a
// change, the description and the hints already follow the new mode, while the status still comes
// from the earlier check.
bool compiler_tab(App& app) {
  bool mode_changed = false;
  ToolchainMode mode = app.settings.toolchain_mode;
  // The second column takes the width left, so that the mode's description and the
  // status wrap at the frame's edge.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7.5f, 5));
  if (ImGui::BeginTable("compiler", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit,
                        ImVec2(ImGui::GetContentRegionAvail().x, 0))) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    grid_row("Toolchain Mode:");
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##mode", mode_name(mode))) {
      for (ToolchainMode m : {ToolchainMode::Auto, ToolchainMode::System, ToolchainMode::Portable}) {
        if (ImGui::Selectable(mode_name(m), m == mode) && m != mode) {
          mode = m;
          mode_changed = true;
        }
        hover_text(mode_description(m));
      }
      ImGui::EndCombo();
    }
    wrapped_text(mode_description(mode), ImGui::GetColorU32(ImGuiCol_TextDisabled));
    grid_row("Status:");
    // Without a status there is no result to show yet, so a spinner takes its place and the
    // component table further down is left out.
    if (!app.toolchain_status) {
      spinner();
      ImGui::SameLine();
      ImGui::TextDisabled("Checking environment\xE2\x80\xA6");
    } else {
      const ToolchainStatus& st = *app.toolchain_status;
      wrapped_text(st.summary.c_str(), st.ready ? k_ok_green : k_settings_red);
      if (mode == ToolchainMode::Portable) remove_portable_button(app);
      // A managed toolchain cut short, which the build passes over: said as Program says it.
      if (st.incomplete_portable) wrapped_text(st.incomplete_portable->c_str(), ImGui::GetColorU32(ImGuiCol_TextDisabled));
      // Only the System and Portable modes offer help here; in Auto mode the summary and the
      // component table have to suffice.
      if (!st.ready) {
        space(4);
        if (mode == ToolchainMode::System) {
          bool rustc_found = false;
          // The hint to install Rust appears only if the compiler itself is missing. When it is
          // found and something else is lacking, the component table names what that is.
          for (const auto& c : st.components) rustc_found |= c.name == "Rust Compiler" && c.found;
          if (!rustc_found) {
            ImGui::TextDisabled("Hint: Please install the Rust toolchain globally");
            const std::string link = std::string("Visit ") + k_installer_host;
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 119, 204, 255));
            // The link is ordinary text coloured blue. The hover and click tests below refer to
            // the last item drawn, so no other item may come between them and this line.
            ImGui::TextUnformatted(link.c_str());
            ImGui::PopStyleColor();
            if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (ImGui::IsItemClicked(ImGuiMouseButton_Left) || ImGui::IsItemClicked(ImGuiMouseButton_Middle))
              if (Status opened = platform::open_externally(k_installer_url); !opened)
                std::fprintf(stderr, "Failed to open %s: %s\n", k_installer_url, opened.error().c_str());
          }
        } else if (mode == ToolchainMode::Portable) {
          // The click only queues an action; nothing is downloaded while the window is being
          // drawn.
          if (ImGui::Button("Download Now")) app.push_action({HardwareAction{HardwareAction::InstallToolchain{ToolchainMode::Portable}}});
          hover_text("Download the portable toolchain immediately");
        }
      }
    }
    ImGui::EndTable();
  }
  // Popped outside the `if`, because the padding was pushed before BeginTable whatever that
  // returned.
  ImGui::PopStyleVar();
  if (app.toolchain_status) {
    space(10);
    strong("Detailed Components");
    space(5);
    show_toolchain_components(*app.toolchain_status);
  }
  if (mode_changed) {
    // The mode is stored before the check is reset, and the returned true lets show_settings_body
    // save it.
    app.settings.toolchain_mode = mode;
    reset_toolchain_check(app, project_rust_minimum(app));
  }
  return mode_changed;
}

// Draws the one tab selected. Canvas, Compiler and Shortcuts report whether a saved setting
// changed; Analysis reports which computed results no longer hold and leaves `changed` false, so
// it never causes a save.
void show_settings_body(App& app, const FrameInput& input) {
  bool changed = false;
  switch (app.settings_tab) {
    case SettingsTab::Canvas: changed = canvas_tab(app); break;
    case SettingsTab::Compiler: changed = compiler_tab(app); break;
    case SettingsTab::Analysis: {
      const AnalysisTabChanges discard = show_analysis_tab(app.analysis);
      if (discard.discard_pole_results) discard_pole_results(app);
      if (discard.discard_bode_response) discard_bode_response(app);
      break;
    }
    case SettingsTab::Shortcuts: changed = show_shortcuts_tab(app.settings.shortcuts, input); break;
  }
  // One save per frame with a change, so dragging in a colour picker writes the settings
  // repeatedly. If saving fails, the error is reported and the new values stay in effect in
  // memory.
  if (changed)
    if (Status saved = save_settings(app.settings); !saved)
      app.report_file({"Failed to save settings: " + saved.error(), true});
}

}  // namespace

std::string shorten_location(std::string_view location) {
  if (location.size() < 16) return std::string(location);
  // The size is at least 16 here, so the subtraction cannot wrap below zero. For 20 bytes the cut
  // is at 5 and bytes 5 to 19 are kept; if byte 5 continues a UTF-8 character, the cut moves on to
  // 6 and 14 bytes remain.
  std::size_t cut = location.size() - 15;
  while (cut < location.size() && (static_cast<unsigned char>(location[cut]) & 0xC0) == 0x80) ++cut;
  return "..." + std::string(location.substr(cut));
}

std::string component_version_text(const std::optional<std::string>& version) {
  if (!version) return "OK";
  if (version->starts_with("rustc ")) {
    // Only a text with a second word can be shortened; "rustc " with nothing after it falls
    // through and is returned whole.
    const auto words = split_whitespace(*version);
    if (words.size() > 1) return std::string(words[1]);
  }
  return *version;
}

// The tab strip comes before the body, so a click on a tab shows its contents in the same frame.
bool show_settings_window(App& app, const FrameInput& input) {
  // No horizontal spacing, so that the tab buttons touch; the vertical spacing keeps its value.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
  const std::pair<SettingsTab, const char*> tabs[] = {{SettingsTab::Canvas, "Canvas"},
                                                      {SettingsTab::Compiler, "Compiler"},
                                                      {SettingsTab::Analysis, "Analysis"},
                                                      {SettingsTab::Shortcuts, "Shortcuts"}};
  for (std::size_t i = 0; i < 4; ++i) {
    if (i) ImGui::SameLine();
    if (tab_button(tabs[i].second, app.settings_tab == tabs[i].first, 13)) app.settings_tab = tabs[i].first;
  }
  ImGui::PopStyleVar();

  bool close = false;
  const bool dark = visuals_are_dark(ImGui::GetStyle());
  ImGui::PushStyleColor(ImGuiCol_ChildBg, dark ? IM_COL32(45, 45, 45, 255) : IM_COL32(255, 255, 255, 255));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6);
  // Pushed last so that it can be popped first: the frame takes this padding when it begins, and
  // the rounding beneath it on the stack stays until the end.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
  // Padding, body, space, separator, space, buttons, space, padding, and the gaps between them.
  const float frame_height = 10 + 390 + 10 + 1 + 10 + 32 + 10 + 10 + 5 * ImGui::GetStyle().ItemSpacing.y;
  if (ImGui::BeginChild("##settings_frame", ImVec2(std::max(560.0f, ImGui::GetContentRegionAvail().x), frame_height),
                        false, ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar)) {
    ImGui::PopStyleVar();  // window padding applies to the frame only
    // 540 is the frame's least width of 560 less its padding of 10 on either side.
    if (ImGui::BeginChild("##settings_body", ImVec2(std::max(540.0f, ImGui::GetContentRegionAvail().x), 390))) {
      show_settings_body(app, input);
    }
    // A child window must be ended whatever BeginChild returned, unlike a combo or a table, which
    // are ended only when they were begun.
    ImGui::EndChild();
    space(10);
    ImGui::Separator();
    space(10);
    // The button reports through the pointer to `close`, which becomes this function's result.
    const DialogButton buttons[] = {{"Close", &close, DialogButtonStyle::Secondary}};
    show_dialog_buttons(buttons);
    space(10);
  } else {
    // The skipped frame needs the same pop as the drawn one, or the padding would stay on ImGui's
    // style stack.
    ImGui::PopStyleVar();
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return close;
}

}  // namespace qv
