/*
 * Draws the contents of the About window, with the licence notices in a child area that is as high
 * as its contents up to a limit. Long licence texts are culled at two levels, the whole text and
 * then each paragraph. Heights measured in one frame are kept in ImGui's window storage and used
 * in later ones, so the first frame lays out more than those that follow.
 */
#include "view/about_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "service/update_check.h"  // k_app_version
#include "view/dialog.h"
#include "view/fonts.h"
#include "view/widgets.h"

namespace qv {

namespace {

constexpr float k_heading_size = 16;
// Both the upper limit and the height assumed before the notices have been measured.
constexpr float k_notices_max_height = 400;


void strong(std::string_view s) {
  ScopedFont font(k_gui_font_size, FontStyle::Strong);
  unformatted_text(s);
}

// The height laid out last for `id` at the current wrap width (negative: none), kept
// in the window's state storage.
ImGuiID height_key(ImGuiID id, float width) { return ImHashData(&width, sizeof width, id); }

// Lays out `draw` unless its height at `width` is known and it is out of view.
template <class Draw>
void culled(ImGuiID id, float width, Draw&& draw) {
  // The storage belongs to the current window, so heights measured in the notices area stay with
  // it. The width is part of the key: after a resize nothing is known and the text is laid out and
  // measured afresh.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = height_key(id, width);
  const float known = storage->GetFloat(key, -1.0f);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  if (known >= 0 && !ImGui::IsRectVisible(top, ImVec2(top.x + width, top.y + known))) {
    // Takes up the same space as the skipped text, so the scroll range and what follows do not
    // move.
    ImGui::Dummy(ImVec2(width, known));
    return;
  }
  // The group makes everything drawn one item, whose size can be read after EndGroup.
  ImGui::BeginGroup();
  draw();
  ImGui::EndGroup();
  storage->SetFloat(key, ImGui::GetItemRectSize().y);
}

// The licence text, paragraph by paragraph, wrapped at the right edge.
void licence_text(std::string_view licence) {
  const float width = ImGui::GetContentRegionAvail().x;
  const float gap = ImGui::GetTextLineHeight() / 2;
  ImGui::PushTextWrapPos(0);
  // The outer level saves splitting the text when all of it is out of view; the inner one skips
  // single paragraphs of a text partly in view.
  culled(ImGui::GetID("##text"), width, [&] {
    bool first = true;
    for (std::string_view part : split_on(licence, "\n\n")) {
      if (!std::exchange(first, false)) space(gap);
      culled(ImGui::GetID(part.data()), width, [&] { unformatted_text(part); });
    }
  });
  ImGui::PopTextWrapPos();
}

void show_entry(const LicenceNotice& notice) {
  const std::string title = notice_title(notice);
  // Returns before the ID is pushed, so a closed entry costs only its header and the ID stack
  // stays balanced.
  if (!ImGui::CollapsingHeader(title.c_str())) return;
  // Keeps the "##text" heights of different entries apart.
  ImGui::PushID(title.c_str());
  unformatted_text("License:");
  ImGui::SameLine();
  strong(notice.licence);
  space(5);
  licence_text(notice.text);
  ImGui::PopID();
}

}  // namespace

std::string notice_title(const LicenceNotice& notice) {
  std::string title(notice.name);
  if (!notice.version.empty()) title += " v" + std::string(notice.version);
  return title;
}

void show_licence_notices(std::span<const NoticeGroup> groups) {
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const NoticeGroup& group = groups[g];
    if (g > 0) space(10);
    strong(group.heading);
    if (!group.note.empty()) {
      ImGui::PushTextWrapPos(0);
      unformatted_text(group.note);
      ImGui::PopTextWrapPos();
    }
    space(5);
    for (const LicenceNotice& notice : group.entries) show_entry(notice);
  }
}

void show_about_contents(bool& close) {
  {
    ScopedFont font(k_heading_size);
    centred_text("Quorvane");
  }
  centred_text("Version " + std::string(k_app_version));
  ImGui::Separator();
  ImGui::PushTextWrapPos(0);
  unformatted_text("Quorvane is a tool for designing and simulating block-based control systems for embedded hardware.");
  ImGui::PopTextWrapPos();
  space(10);

  // As high as the notices were last time, at most 400 points.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID used_key = ImGui::GetID("##notices_height");
  // Contents 150 high give an area 150 high in the next frame; contents 900 high give 400 and
  // scroll.
  const float height = std::min(storage->GetFloat(used_key, k_notices_max_height), k_notices_max_height);
  std::optional<float> used;
  // If the child is not drawn, used stays empty and the last measured height is kept. EndChild is
  // needed either way.
  if (ImGui::BeginChild("##notices", ImVec2(0, height))) {
    show_licence_notices(licence_notices());
    // The cursor stands one item spacing below the last item, which is not part of the contents.
    used = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;  // scrolled-out part included
  }
  ImGui::EndChild();
  if (used) storage->SetFloat(used_key, *used);

  space(15);
  const DialogButton buttons[] = {{"Close", &close, DialogButtonStyle::Secondary}};
  show_dialog_buttons(buttons);
}

}  // namespace qv
