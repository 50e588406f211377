#include "view/canvas_painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/pdf/sheet_fonts.h"  // for_each_text_line

namespace qv {
namespace {

enum Channel { k_main = 0, k_overlay = 1 };

float screen_radius(float r) { return std::clamp(std::round(r), 0.0f, 255.0f); }

std::vector<ImVec2> to_imgui(std::span<const Vec2> points) {
  std::vector<ImVec2> out;
  out.reserve(points.size());
  for (Vec2 p : points) out.push_back(to_imgui(p));
  return out;
}

}  // namespace

CanvasPainter::CanvasPainter(ImDrawList* list, const PainterColors& colors, GridStyle grid, float scale,
                             CanvasFonts fonts)
    : list_(list), colors_(colors), grid_(grid), scale_(scale), fonts_(fonts) {
  splitter_.Split(list_, 2);
  splitter_.SetCurrentChannel(list_, k_main);
}

CanvasPainter::~CanvasPainter() { splitter_.Merge(list_); }

Rect CanvasPainter::clip_rect() const {
  const ImVec2 a = list_->GetClipRectMin(), b = list_->GetClipRectMax();
  return {{a.x, a.y}, {b.x, b.y}};
}

ImFont* CanvasPainter::font_of(const FontKind& font) const {
  ImFont* f = font.family == FontFamily::Monospace ? fonts_.monospace : fonts_.proportional;
  return f ? f : ImGui::GetFont();
}

void CanvasPainter::fill_page(const Rect& page, float corner_radius) {
  rect_filled(page, corner_radius, colors_.background);
}

void CanvasPainter::rect_filled(const Rect& r, float corner_radius, Rgba color) {
  if (color.a == 0) return;
  list_->AddRectFilled(to_imgui(r.min), to_imgui(r.max), to_imgui(color), screen_radius(corner_radius));
}

void CanvasPainter::rect_stroke(const Rect& r, float corner_radius, float width, Rgba color,
                                StrokePlacement placement) {
  if (color.a == 0 || width <= 0) return;
  const Rect at = stroke_path_rect(r, width, placement);
  // ImGui strokes a rectangle half a pixel inside its corners; moved by a whole pixel
  // at the far corner, the outline lies on `at` half a pixel down and right, as
  // AddLine places a line, so that outlines and lines meet as on paper.
  list_->AddRect(to_imgui(at.min), to_imgui(at.max + Vec2{1, 1}), to_imgui(color), screen_radius(corner_radius), 0,
                 width);
}

bool CanvasPainter::outside_clip(const Rect& box, float width) const {
  const ImVec2 lo = list_->GetClipRectMin(), hi = list_->GetClipRectMax();
  // Half the width, and as much again for the reach of a mitred corner.
  const float pad = width + 1;
  return box.max.x + pad < lo.x || box.min.x - pad > hi.x || box.max.y + pad < lo.y || box.min.y - pad > hi.y;
}

void CanvasPainter::line_segment(Vec2 a, Vec2 b, float width, Rgba color) {
  if (color.a == 0 || width <= 0) return;
  // Wires are drawn whole; the parts outside the canvas need no tessellation.
  if (outside_clip(Rect::from_points(a, b), width)) return;
  list_->AddLine(to_imgui(a), to_imgui(b), to_imgui(color), width);
}

void CanvasPainter::polyline(std::span<const Vec2> points, float width, Rgba color) {
  if (color.a == 0 || width <= 0 || points.size() < 2) return;
  Rect box = Rect::empty();
  for (Vec2 p : points) box.include(p);
  if (outside_clip(box, width)) return;
  // Half a pixel down and right, as AddLine places a line, so that a wire meets the
  // stubs of the ports it joins. ImGui mitres the corners of an open polyline.
  std::vector<ImVec2> pts = to_imgui(points);
  for (ImVec2& p : pts) p = ImVec2(p.x + 0.5f, p.y + 0.5f);
  list_->AddPolyline(pts.data(), static_cast<int>(pts.size()), to_imgui(color), ImDrawFlags_None, width);
}

void CanvasPainter::dashed_line_segment(Vec2 a, Vec2 b, float width, Rgba color) {
  if (color.a == 0 || width <= 0) return;
  const float len = distance(a, b);
  const float dash = std::max(scale_, 0.5f);
  if (len <= 0) return;
  const Vec2 dir = (b - a) / len;
  for (float t = 0; t < len; t += 2 * dash)
    list_->AddLine(to_imgui(a + t * dir), to_imgui(a + std::min(t + dash, len) * dir), to_imgui(color), width);
}

void CanvasPainter::circle_filled(Vec2 center, float radius, Rgba color) {
  if (color.a == 0) return;
  list_->AddCircleFilled(to_imgui(center), radius, to_imgui(color));
}

void CanvasPainter::convex_polygon(std::span<const Vec2> points, Rgba color) {
  if (color.a == 0 || points.size() < 3) return;
  const std::vector<ImVec2> pts = to_imgui(points);
  list_->AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), to_imgui(color));
}

Vec2 CanvasPainter::text_size(std::string_view text, FontKind font) {
  if (const SheetGlyphs* glyphs = this->glyphs()) return glyphs->fonts().text_size(text, font);
  const ImVec2 s = font_of(font)->CalcTextSizeA(font.size, FLT_MAX, 0, text.data(), text.data() + text.size());
  return {s.x, s.y};
}

Rect CanvasPainter::text(Vec2 pos, TextAnchor anchor, std::string_view text, FontKind font, Rgba color, float angle) {
  const Rect box = anchored_text_rect(pos, anchor, text_size(text, font));
  if (color.a == 0 || text.empty()) return box;
  const int first = list_->VtxBuffer.Size;
  if (SheetGlyphs* glyphs = this->glyphs()) {
    glyphs->draw(*list_, box, anchor.h, text, font, to_imgui(color), angle == 0);
  } else {
    // Without the window's glyphs (a bare GUI context): the atlas fonts. Lines are
    // aligned among themselves by the horizontal anchor.
    ImFont* f = font_of(font);
    float y = box.min.y;
    for_each_text_line(text, [&](std::string_view line) {
      const float w = text_size(line, font).x;
      float x = box.min.x;
      if (anchor.h == HAlign::Center) x = box.min.x + (box.width() - w) / 2;
      if (anchor.h == HAlign::Right) x = box.max.x - w;
      list_->AddText(f, font.size, ImVec2(x, y), to_imgui(color), line.data(), line.data() + line.size());
      y += font.size;
    });
  }
  if (angle != 0) {
    // ImGui has no rotated text: turn the vertices just added about the anchor point.
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = first; i < list_->VtxBuffer.Size; ++i) {
      ImVec2& p = list_->VtxBuffer[i].pos;
      const float dx = p.x - pos.x, dy = p.y - pos.y;
      p = ImVec2(pos.x + c * dx - s * dy, pos.y + s * dx + c * dy);
    }
  }
  return box;
}

void CanvasPainter::begin_clip(const Rect& r) { list_->PushClipRect(to_imgui(r.min), to_imgui(r.max), true); }

void CanvasPainter::end_clip() { list_->PopClipRect(); }

void CanvasPainter::issue_callout(std::string_view message, Rgba color, Vec2 target, float scale) {
  // On the overlay: later blocks and wires never cover a callout.
  splitter_.SetCurrentChannel(list_, k_overlay);
  draw_issue_callout(*this, message, color, target, scale);
  splitter_.SetCurrentChannel(list_, k_main);
}

}  // namespace qv
