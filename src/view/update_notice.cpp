/*
 * Polls the update receiver, keeps the manifest it delivers and draws the row that announces it.
 * collect_update_check_result moves a received manifest into app.available_update, which
 * show_update_strip_contents tests: while it is set the row is drawn, and the clicked button comes
 * back as an answer that is acted on there. Dismiss empties the optional, and as the receiver is
 * dropped once it has delivered, nothing here fills it again.
 */
#include "view/update_notice.h"

#include <algorithm>
#include <numbers>
#include <string>
#include <variant>

#include "base/platform.h"
#include "view/app.h"
#include "view/fonts.h"
#include "view/frame_hooks.h"

namespace qv {

namespace {

constexpr ImU32 k_update_ink = IM_COL32(30, 22, 0, 255);
constexpr float k_message_size = 16;
constexpr float k_gap_to_download = 12;
constexpr float k_outline = 1;

// A bell k_message_size high at the cursor, in the message's ink: dome with straight
// sides, a wider lip, the clapper below. The font cannot draw U+1F514.
void bell_icon() {
  const float s = k_message_size;
  const ImVec2 o = ImGui::GetCursorScreenPos();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  auto at = [&](float x, float y) { return ImVec2(o.x + x * s, o.y + y * s); };
  draw.AddCircleFilled(at(0.5f, 0.1f), 0.08f * s, k_update_ink);
  // Screen y grows downwards, so pi to 2 pi is the upper half, run from left to right. It ends at
  // x = 0.5 + 0.27 = 0.77, straight above the next point, and filling closes the left side at
  // 0.23.
  draw.PathArcTo(at(0.5f, 0.42f), 0.27f * s, std::numbers::pi_v<float>, 2 * std::numbers::pi_v<float>);
  draw.PathLineTo(at(0.77f, 0.74f));
  draw.PathLineTo(at(0.23f, 0.74f));
  draw.PathFillConvex(k_update_ink);
  draw.AddRectFilled(at(0.1f, 0.7f), at(0.9f, 0.8f), k_update_ink, 0.05f * s);
  draw.AddCircleFilled(at(0.5f, 0.87f), 0.08f * s, k_update_ink);
  // Draw list calls leave the layout cursor alone; this reserves the square, so that SameLine
  // continues to its right.
  ImGui::Dummy(ImVec2(s, s));
}

}  // namespace

bool strip_button(const char* label, ImU32 text, ImU32 fill, ImU32 hovered, float outline, ImU32 border) {
  ImGui::PushStyleColor(ImGuiCol_Text, text);
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, hovered);
  ImGui::PushStyleColor(ImGuiCol_Border, border);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, outline);
  // With a 14 point font this is (26 - 14) / 2 = 6 above and below. Once a large font leaves less
  // than the style's padding, the style's wins and the button grows past the row height.
  const float padding_y = std::max((k_update_row_height - ImGui::GetFontSize()) / 2, ImGui::GetStyle().FramePadding.y);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(k_strip_button_padding_x, padding_y));
  const bool clicked = ImGui::Button(label);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  return clicked;
}

UpdateNoticeAnswer show_update_notice(const Manifest& notice) {
  UpdateNoticeAnswer answer = UpdateNoticeAnswer::None;
  const float top = ImGui::GetCursorPosY();
  const float row_end = ImGui::GetWindowContentRegionMax().x;

  ImGui::SetCursorPosY(top + (k_update_row_height - k_message_size) / 2);
  bell_icon();
  ImGui::SameLine(0, 0);
  {
    const ScopedFont font(k_message_size, FontStyle::Strong);
    ImGui::PushStyleColor(ImGuiCol_Text, k_update_ink);
    const std::string message = "  Version " + notice.version + " is available";
    ImGui::TextUnformatted(message.c_str());
    ImGui::PopStyleColor();
  }

  ImGui::SameLine(0, k_gap_to_download);
  // SameLine returned to the height of the bell and the message, (26 - 16) / 2 = 5 points below
  // `top`; the full-height button starts at `top` itself.
  ImGui::SetCursorPosY(top);
  if (strip_button("Download", k_update_strip_fill, k_update_ink, IM_COL32(70, 52, 0, 255), 0, k_update_ink))
    answer = UpdateNoticeAnswer::Download;

  // Laid out from the right end of the row.
  const float dismiss_width = ImGui::CalcTextSize("Dismiss").x + 2 * k_strip_button_padding_x;
  ImGui::SameLine(std::max(row_end - dismiss_width, ImGui::GetCursorPosX()));
  ImGui::SetCursorPosY(top);
  if (strip_button("Dismiss", k_update_ink, IM_COL32(0, 0, 0, 0), IM_COL32(30, 22, 0, 40), k_outline, k_update_ink))
    answer = UpdateNoticeAnswer::Dismiss;
  return answer;
}

void show_update_strip_contents(App& app) {
  if (!app.available_update) return;
  switch (show_update_notice(*app.available_update)) {
    case UpdateNoticeAnswer::None: break;
    case UpdateNoticeAnswer::Download:
      // Only a web address reaches the opener: the manifest is downloaded text.
      if (const auto address = browser_address(app.available_update->url))
        (void)platform::open_externally(*address);  // the strip stays either way
      else
        app.log("# Update link ignored: not a web address.");
      break;
    // The answer is a plain value and the row is already drawn, so nothing still refers to the
    // manifest destroyed here.
    case UpdateNoticeAnswer::Dismiss: app.available_update.reset(); break;
  }
}

void collect_update_check_result(App& app) {
  if (!app.update_receiver) return;
  auto received = app.update_receiver->try_recv();
  // Any other outcome leaves the receiver in place, to be polled again at the next call.
  if (auto* manifest = std::get_if<Manifest>(&received)) {
    app.available_update = std::move(*manifest);
    app.update_receiver.reset();  // the check sends at most once
  }
}

}  // namespace qv
