/*
 * Measures and draws the contents of the file notice strip: a sign, the wrapped report line and a
 * "Dismiss" button. The measuring and the drawing share the same helpers for the wrap width and
 * the text size, so a height asked for beforehand fits what is drawn, provided both calls get the
 * same notice and `width`.
 */
#include "view/file_notice.h"

#include <algorithm>

#include "view/fonts.h"
#include "view/update_notice.h"

namespace qv {

namespace {

constexpr ImU32 k_notice_ink = IM_COL32(255, 255, 255, 255);
constexpr float k_notice_text_size = k_gui_font_size;
constexpr float k_notice_sign_size = 16;
constexpr float k_notice_gap = 10;

// Measured in the regular font at the size the button is drawn in, with padding on both sides.
float dismiss_width() {
  return gui_font(k_notice_text_size)->CalcTextSizeA(k_notice_text_size, FLT_MAX, 0, "Dismiss").x + 2 * k_strip_button_padding_x;
}

// The width the line wraps at in a strip `width` wide.
float wrap_width(float width) {
  // A strip 600 wide with a button of 70 leaves 600 - 28 - 16 - 20 - 70 = 466. The floor of 50
  // matters in a narrow strip, as ImGui does not wrap at a width of 0 or less.
  return std::max(width - 2 * k_file_notice_margin.x - k_notice_sign_size - 2 * k_notice_gap - dismiss_width(), 50.0f);
}

ImVec2 line_size(const FileNotice& notice, float width) {
  return gui_font(k_notice_text_size, FontStyle::Strong)
      ->CalcTextSizeA(k_notice_text_size, FLT_MAX, wrap_width(width), notice.report.line.c_str());
}

// A sign k_notice_sign_size wide at `o`: a triangle with an exclamation mark for a failure, a
// tick for a success.
void draw_sign(ImDrawList& draw, ImVec2 o, bool failed, ImU32 fill) {
  const float s = k_notice_sign_size;
  // Maps 0 to 1 across the sign's square to screen points, so the shapes scale with its size.
  auto at = [&](float x, float y) { return ImVec2(o.x + x * s, o.y + y * s); };
  if (failed) {
    draw.AddTriangleFilled(at(0.5f, 0.02f), at(1.0f, 0.95f), at(0.0f, 0.95f), k_notice_ink);
    // The mark takes the strip's own colour, so it looks cut out of the white shape.
    draw.AddLine(at(0.5f, 0.35f), at(0.5f, 0.66f), fill, 0.12f * s);
    draw.AddCircleFilled(at(0.5f, 0.8f), 0.07f * s, fill);
  } else {
    draw.AddCircleFilled(at(0.5f, 0.5f), 0.5f * s, k_notice_ink);
    const ImVec2 tick[] = {at(0.27f, 0.52f), at(0.44f, 0.69f), at(0.74f, 0.34f)};
    draw.AddPolyline(tick, 3, fill, ImDrawFlags_None, 0.13f * s);
  }
}

}  // namespace

float file_notice_height(const FileNotice& notice, float width) {
  return std::max(k_update_row_height, line_size(notice, width).y);
}

bool show_file_notice(const FileNotice& notice, float width) {
  const bool failed = notice.report.failed;
  const ImU32 fill = failed ? k_file_failure_fill : k_file_success_fill;
  // Taken before anything moves the cursor; the sign, the line and the button are all placed from
  // it.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float height = file_notice_height(notice, width);
  const ImVec2 line = line_size(notice, width);

  draw_sign(*ImGui::GetWindowDrawList(), ImVec2(origin.x, origin.y + (height - k_notice_sign_size) / 2), failed, fill);
  {
    const ScopedFont font(k_notice_text_size, FontStyle::Strong);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + k_notice_sign_size + k_notice_gap, origin.y + (height - line.y) / 2));
    ImGui::PushStyleColor(ImGuiCol_Text, k_notice_ink);
    // The wrap position counts from the window's left edge, not the screen's, hence GetCursorPosX
    // after the move.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width(width));
    ImGui::TextUnformatted(notice.report.line.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }

  const ScopedFont font(k_notice_text_size);
  // `width` includes both side margins but `origin` lies at the start of the contents, so both
  // come off: 600 - 28 - 70 puts the button 502 to the right.
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - 2 * k_file_notice_margin.x - dismiss_width(),
                                   origin.y + (height - k_update_row_height) / 2));
  return strip_button("Dismiss", k_notice_ink, IM_COL32(0, 0, 0, 0), IM_COL32(255, 255, 255, 50), 1, k_notice_ink);
}

}  // namespace qv
