// The Shortcuts tab: fixed menu shortcuts shown, four canvas shortcuts rebindable by
// pressing the new combination.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "control/key_input.h"
#include "view/settings_dialog.h"
#include "view/theme.h"

namespace qv {
namespace {

const ImVec2 k_button_size(130, 22);
constexpr const char* k_clipboard_marker = "[Quorvane:ShortcutCapture]";

// The capture state lives in the settings window's ImGui storage under one fixed id:
// 0 when no field is capturing, else the 1-based index of the capturing field.
constexpr ImGuiID k_capture_id = 0x51564350;

// Each section but the first is set off by an empty row. Leaves the table in the second column,
// which stays blank beside the title.
void section_header(const char* title, bool first) {
  if (!first) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
  }
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(title);
  ImGui::TableNextColumn();
}

void fixed_row(const char* label, const std::string& shortcut) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(label);
  ImGui::TableNextColumn();
  ImGui::BeginDisabled();
  // The label serves as the id because two buttons with the same shortcut text would otherwise
  // clash.
  ImGui::PushID(label);
  ImGui::Button(shortcut.c_str(), k_button_size);
  ImGui::PopID();
  ImGui::EndDisabled();
}

// Yellow on dark visuals, amber on light ones: a capture waiting, a key held twice.
ImU32 attention_ink() {
  return visuals_are_dark(ImGui::GetStyle()) ? IM_COL32(255, 255, 0, 255) : IM_COL32(180, 140, 0, 255);
}

// Either shows the binding, where a click starts the capture, or waits for a key. `field` must be
// unique and not 0, since 0 stands for no capture. `shortcut` is a member of `shortcuts`, so the
// note about another holder already sees a key captured in the same frame.
void capture_row(bool& changed, int field, const char* label, AppShortcuts& shortcuts, Shortcut& shortcut,
                 const FrameInput& input) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(label);
  ImGui::TableNextColumn();
  ImGui::PushID(field);
  if (storage->GetInt(k_capture_id, 0) == field) {
    ImGui::PushStyleColor(ImGuiCol_Text, attention_ink());
    const bool clicked = ImGui::Button("Press a key\xE2\x80\xA6", k_button_size);
    ImGui::PopStyleColor();
    // A click on the waiting button gives up the capture and keeps the old binding.
    if (clicked) {
      storage->SetInt(k_capture_id, 0);
    } else {
      // Not reached in the frame that starts a capture, so keys pressed in that frame are not
      // taken. A result that is neither cancelled nor captured keeps the row waiting.
      const CaptureOutcome outcome = capture_from_input(input);
      if (outcome.cancelled) {
        storage->SetInt(k_capture_id, 0);
      } else if (outcome.captured) {
        shortcut = *outcome.captured;
        changed = true;
        storage->SetInt(k_capture_id, 0);
      }
    }
  } else if (ImGui::Button(shortcut.label().c_str(), k_button_size)) {
    ImGui::SetClipboardText(k_clipboard_marker);
    // There is one slot for all rows, so starting a capture here ends one waiting in another row.
    storage->SetInt(k_capture_id, field);
  }
  // Two actions on one key: only one of them runs, so the row says which other holds it.
  if (const std::optional<std::string_view> holder = other_shortcut_holder(shortcuts, label)) {
    const std::string note = "Also held by " + std::string(*holder);
    ImGui::PushStyleColor(ImGuiCol_Text, attention_ink());
    ImGui::TextUnformatted(note.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PopID();
}

}  // namespace

// Reads the current window's storage, so it must be called between Begin and End of the same
// window that shows the tab.
int shortcut_capture_field() { return ImGui::GetStateStorage()->GetInt(k_capture_id, 0); }
void set_shortcut_capture_field(int field) { ImGui::GetStateStorage()->SetInt(k_capture_id, field); }

// Escape is looked for in a pass of its own, so it cancels even when another key came before it in
// the same frame.
CaptureOutcome capture_from_input(const FrameInput& input) {
  for (const KeyEvent& e : input.presses)
    if (e.glfw_key == GLFW_KEY_ESCAPE) return {true, std::nullopt};
  for (const KeyEvent& e : input.presses) {
    // Tab and both Enter keys can't be bound; they are passed over and the next press is tried.
    if (e.glfw_key == GLFW_KEY_TAB || e.glfw_key == GLFW_KEY_ENTER || e.glfw_key == GLFW_KEY_KP_ENTER) continue;
    // The modifiers are those of the event itself. Tab followed by Ctrl and a key that has a
    // shortcut key gives that key with ctrl set.
    if (auto key = shortcut_key_of_glfw(e.glfw_key)) return {false, Shortcut{*key, e.ctrl, e.shift, e.alt}};
  }
  return {};
}

// Returns true when a key was captured, even the same one again, or when the defaults were
// restored.
bool show_shortcuts_tab(AppShortcuts& s, const FrameInput& input) {
  bool changed = false;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
  // The table has no scrolling flags, so ImGui opens no child window for it and the rows share the
  // window's storage with shortcut_capture_field.
  if (ImGui::BeginTable("shortcuts", 2, ImGuiTableFlags_SizingFixedFit)) {
    section_header("File", true);
    fixed_row("New", fixed_shortcut_label(false, 'N'));
    fixed_row("Open", fixed_shortcut_label(false, 'O'));
    fixed_row("Save", fixed_shortcut_label(false, 'S'));
    fixed_row("Save As", fixed_shortcut_label(true, 'S'));
    section_header("Edit", false);
    fixed_row("Undo", fixed_shortcut_label(false, 'Z'));
    fixed_row("Redo", fixed_shortcut_label(true, 'Z'));
    fixed_row("Cut", fixed_shortcut_label(false, 'X'));
    fixed_row("Copy", fixed_shortcut_label(false, 'C'));
    fixed_row("Paste", fixed_shortcut_label(false, 'V'));
    // The numbers 1 to 4 are the values that shortcut_capture_field returns and
    // set_shortcut_capture_field takes.
    capture_row(changed, 1, "Rotate (CW)", s, s.rotate_cw, input);
    capture_row(changed, 2, "Rotate (CCW)", s, s.rotate_ccw, input);
    section_header("Tools", false);
    capture_row(changed, 3, "Selector Mode", s, s.selector, input);
    capture_row(changed, 4, "New Label", s, s.label, input);
    fixed_row("Pan Canvas (Hold)", "Super");
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::TextDisabled("Click a rebindable shortcut to change it. System shortcuts are fixed. Press Esc to cancel.");
  ImGui::Dummy(ImVec2(0, 8));
  if (ImGui::Button("Restore Defaults")) {
    s = AppShortcuts::defaults();
    changed = true;
  }
  return changed;
}

}  // namespace qv
